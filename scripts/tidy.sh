#!/usr/bin/env bash
# clang-tidy over every C++ source of a build, with the checks of .clang-tidy
# (all of them errors): scripts/tidy.sh [build dir]. The build must exist, so
# that its compile_commands.json and generated headers do.
#
# A source that passed is remembered in the machine's cache folder
# (KDV_TIDY_CACHE, default ~/.cache/kestrel-dude-vazadevori-build/tidy) by a
# key of its text, its compile command with the tree's folder taken out,
# every header of the tree, .clang-tidy and the clang-tidy version: a later
# run, in this clone or another, checks only what changed (a header change
# checks everything again). KDV_TIDY_JOBS sets the parallel runs (default:
# the processors).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
case $BUILD in /*) ;; *) BUILD=$PWD/$BUILD ;; esac
JOBS=${KDV_TIDY_JOBS:-$(nproc)}
CACHE=${KDV_TIDY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrel-dude-vazadevori-build/tidy}
mkdir -p "$CACHE"

# What every source's result depends on beside its own text and command.
common=$( {
  clang-tidy-19 --version
  cat "$ROOT/.clang-tidy" "$ROOT/tests/.clang-tidy"
  find "$ROOT/src" "$ROOT/tests" "$ROOT/bench" -name '*.h' -print0 | sort -z | xargs -0 cat
} | sha256sum | cut -c1-64)

# "key file" per source of the tree in the compile database.
python3 - "$BUILD/compile_commands.json" "$ROOT" "$common" >"$BUILD/tidy-keys.txt" <<'PY'
import hashlib, json, os, re, sys
db, root, common = sys.argv[1], sys.argv[2], sys.argv[3]
pattern = re.compile("^" + re.escape(root) + "/(src|tests|bench)/")
seen = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if not pattern.match(path) or path in seen:
        continue
    seen.add(path)
    h = hashlib.sha256(common.encode())
    command = entry.get("command", " ".join(entry.get("arguments", [])))
    h.update(command.replace(root, "@").encode())
    h.update(open(path, "rb").read())
    print(h.hexdigest(), path)
PY

todo=()
while read -r key path; do
  [[ -f $CACHE/$key ]] || todo+=("$path")
done <"$BUILD/tidy-keys.txt"
total=$(wc -l <"$BUILD/tidy-keys.txt")
if [[ ${#todo[@]} -eq 0 ]]; then
  echo "clang-tidy: all $total sources unchanged since they passed"
  exit 0
fi
echo "clang-tidy: ${#todo[@]} of $total sources ($JOBS at once) ..."

# run-clang-tidy takes the files as patterns: each path whole, its dots escaped.
patterns=()
for path in "${todo[@]}"; do patterns+=("^${path//./\\.}\$"); done
run-clang-tidy-19 -p "$BUILD" -clang-tidy-binary clang-tidy-19 -quiet -j "$JOBS" \
  "${patterns[@]}" >"$BUILD/tidy.log" 2>&1 || {
  grep -E 'error:|warning:' "$BUILD/tidy.log" | sort -u >&2 || true
  echo "clang-tidy: failed, the whole output is in $BUILD/tidy.log" >&2
  exit 1
}
while read -r key path; do : >"$CACHE/$key"; done <"$BUILD/tidy-keys.txt"
echo "clang-tidy: ${#todo[@]} sources checked, no findings"
