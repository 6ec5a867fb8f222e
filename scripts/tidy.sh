#!/usr/bin/env bash
# clang-tidy over every C++ source of a build, with the checks of .clang-tidy
# (all of them errors): scripts/tidy.sh [build dir]. The build must exist, so
# that its compile_commands.json and generated headers do.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
case $BUILD in /*) ;; *) BUILD=$PWD/$BUILD ;; esac
JOBS=${KDV_TIDY_JOBS:-$(nproc)}

run-clang-tidy-19 -p "$BUILD" -clang-tidy-binary clang-tidy-19 -quiet -j "$JOBS" \
  "^$ROOT/(src|tests|bench)/" >"$BUILD/tidy.log" 2>&1 || {
  grep -E 'error:|warning:' "$BUILD/tidy.log" | sort -u >&2 || true
  echo "clang-tidy: failed, the whole output is in $BUILD/tidy.log" >&2
  exit 1
}
