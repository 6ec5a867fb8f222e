#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build folder.
#   fuzz/run.sh BUILD smoke      each target over its seed corpus, then a short
#                                fixed number of runs from seed 1: fails on any finding
#   fuzz/run.sh BUILD SECONDS    each target for SECONDS, at low priority, growing a
#                                working corpus in BUILD/corpus/<name> (the seeds in
#                                fuzz/corpus/<name> stay as they are); findings go to
#                                BUILD/findings/
set -euo pipefail
build=$1 mode=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/findings"
status=0
for bin in "$build"/fuzz/fuzz_*; do
  name=${bin##*/fuzz_}
  seeds="$here/corpus/$name"
  common=(-artifact_prefix="$build/findings/$name-" -print_final_stats=1)
  if [ "$mode" = smoke ]; then
    echo "fuzz smoke: $name" >&2
    # New inputs go to a scratch folder: the seeds in the repository stay as they are.
    scratch="$build/smoke-corpus/$name"
    rm -rf "$scratch" && mkdir -p "$scratch"
    "$bin" "${common[@]}" -runs=2000 -seed=1 "$scratch" "$seeds" >"$build/findings/$name.smoke.log" 2>&1 \
      || { status=1; echo "fuzz smoke: $name FAILED, see $build/findings/$name.smoke.log" >&2; tail -30 "$build/findings/$name.smoke.log" >&2; }
  else
    mkdir -p "$build/corpus/$name"
    echo "fuzz: $name for $mode s" >&2
    nice -n 19 "$bin" "${common[@]}" -max_total_time="$mode" \
      "$build/corpus/$name" "$seeds" >"$build/findings/$name.log" 2>&1 || status=1
    grep -E "stat::number_of_executed_units|cov: " "$build/findings/$name.log" | tail -2 >&2 || true
  fi
done
exit $status
