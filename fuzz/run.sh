#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build folder.
#   fuzz/run.sh BUILD smoke      each target over its seed corpus, then a short
#                                fixed number of runs from seed 1: fails on any finding
#   fuzz/run.sh BUILD SECONDS [TARGET...]
#                                each target (or those named, in that order) for
#                                SECONDS or FUZZ_RUNS runs (10 million), whichever
#                                ends first, at the lowest priority and on the one
#                                processor FUZZ_CPU (the last) so that the other is
#                                left to other work; growing a working corpus in
#                                BUILD/corpus/<name> (the seeds in fuzz/corpus/<name>
#                                stay as they are); findings go to BUILD/findings/, and
#                                each run's log is added to BUILD/findings/<name>.log
set -euo pipefail
build=$1 mode=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/findings"
status=0
if [ $# -gt 0 ]; then
  bins=()
  for name in "$@"; do bins+=("$build/fuzz/fuzz_$name"); done
else
  bins=("$build"/fuzz/fuzz_*)
fi
for bin in "${bins[@]}"; do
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
    # A slow input is a finding only past a minute: at the lowest priority on
    # a busy machine one can wait its turn for seconds.
    nice -n 19 taskset -c "${FUZZ_CPU:-$(($(nproc) - 1))}" "$bin" "${common[@]}" \
      -max_total_time="$mode" -runs="${FUZZ_RUNS:-10000000}" -timeout=60 \
      "$build/corpus/$name" "$seeds" >>"$build/findings/$name.log" 2>&1 || status=1
    grep -E "stat::(number_of_executed_units|average_exec_per_sec)|(DONE|pulse) +cov: " \
      "$build/findings/$name.log" | tail -3 >&2 || true
  fi
done
exit $status
