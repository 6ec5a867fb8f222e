#!/usr/bin/env bash
# Runs every benchmark program of a bench build on generated network days and
# prints, measured in the same run, the baselines beside them:
#   - the floor: `unzip -p DAY.zip > /dev/null` (inflating the day, nothing else);
#   - pandas: one node's confirmed share with the same confirmation rule;
#   - the whole `quality NODE --date D` command, when the binary can run it.
# Wall time, CPU time (user + system) and peak RSS come from /usr/bin/time;
# on a shared machine the CPU time is the steadier figure.
#
#   bench/run.sh <bench build dir>
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:?usage: bench/run.sh <bench build dir>}
case $BUILD in /*) ;; *) BUILD=$PWD/$BUILD ;; esac
PY=${PYTHON:-python3}
PANDAS_PY=/usr/bin/python3  # Debian's python3-pandas lives there
BIN=$BUILD/kestrel-duduzezo-dazu
DATA=$BUILD/bench-data

# Fixed dates and seed: the same days every run, generated once.
NORMAL_DATE=2026-03-03
CONTEST_DATE=2026-03-07
WEEK_FROM=2026-03-10

source "$ROOT/scripts/sim.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kdv-bench.XXXXXX")
cleanup() {
  sim_stop
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# timed LABEL CMD...: runs CMD, prints its wall time and peak RSS.
timed() {
  local label=$1
  shift
  local out=$WORK/time.txt
  if /usr/bin/time -f '%e %U %S %M' -o "$out" "$@" >"$WORK/out.txt" 2>"$WORK/err.txt"; then
    read -r secs user sys kb <"$out"
    printf '%-48s %8.2f s wall %8.2f s CPU %6d MB peak RSS   %s\n' "$label" "$secs" \
      "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" $((kb / 1024)) "$(tail -n 1 "$WORK/out.txt")"
  else
    printf '%-46s failed: %s\n' "$label" "$(tail -n 1 "$WORK/err.txt")"
    return 1
  fi
}

day_data() {  # preset date [days] -> folder with the generated days, made once
  local preset=$1 day=$2 days=${3:-1}
  local dir=$DATA/$preset-$days-${day//-/}
  if [[ ! -f $dir/truth.json ]]; then
    /usr/bin/time -f "  generated in %e s, peak RSS %M KB" bash -c \
      'source "$1"; sim_generate "$2" "$3" "$4" "$5"' _ "$ROOT/scripts/sim.sh" "$preset" "$day" "$days" "$dir" >&2
  fi
  echo "$dir"
}

busy_node() { sim_truth "$1" busy_node; }

NORMAL=$(day_data normal $NORMAL_DATE)
CONTEST=$(day_data contest $CONTEST_DATE)
export KDV_BENCH_DAY=$NORMAL/${NORMAL_DATE//-/}.zip
export KDV_BENCH_CONTEST_DAY=$CONTEST/${CONTEST_DATE//-/}.zip
# A week of normal days, for the run over a 7-day window.
export KDV_BENCH_DAYS=$(day_data normal $WEEK_FROM 7)
export KDV_BENCH_NODE=$(busy_node "$NORMAL")
export KDV_BENCH_CONTEST_NODE=$(busy_node "$CONTEST")

echo
echo "== Days"
for day in "$KDV_BENCH_DAY" "$KDV_BENCH_CONTEST_DAY"; do
  rows=$(unzip -p "$day" | wc -l)
  printf '%s: %d spots, %d MB zipped, %d MB of CSV\n' "$(basename "$day")" $((rows - 1)) \
    $(($(stat -c %s "$day") / 1048576)) $(($(unzip -l "$day" | tail -n 1 | awk '{print $1}') / 1048576))
done
echo "node scored: $KDV_BENCH_NODE (normal), $KDV_BENCH_CONTEST_NODE (contest)"

echo
echo "== Benchmark programs ($BUILD/bench)"
found=0
for prog in "$BUILD"/bench/*; do
  [[ -f $prog && -x $prog ]] || continue
  found=1
  echo "-- $(basename "$prog")"
  /usr/bin/time -f '   (wall %e s, peak RSS %M KB)' "$prog" --benchmark_counters_tabular=true || echo "   $(basename "$prog") failed"
done
[[ $found == 1 ]] || echo "none built yet"

echo
echo "== Baselines"
for preset in normal contest; do
  if [[ $preset == normal ]]; then day=$KDV_BENCH_DAY node=$KDV_BENCH_NODE; else day=$KDV_BENCH_CONTEST_DAY node=$KDV_BENCH_CONTEST_NODE; fi
  timed "floor: unzip -p ($preset) > /dev/null" sh -c 'unzip -p "$0" >/dev/null' "$day" || true
  timed "pandas: $node confirmed share ($preset)" "$PANDAS_PY" "$ROOT/bench/pandas_baseline.py" "$day" "$node" || true
done

. "$ROOT/bench/lib.sh"
LOCAL_ROUNDS=${LOCAL_ROUNDS:-5}

# local_against_archive PRESET DIR DATE NODE CMD...: the node's day as a local
# run (the run logs the simulator writes for it, one band in each log form,
# 00:15 - 23:45 so that the run's margins stay inside the published day)
# against the archive run CMD of the same day, alternately.
local_against_archive() {
  local preset=$1 dir=$2 date=$3 node=$4
  shift 4
  local logs=$WORK/logs-$preset
  "$SIM_PY" "$SIM_SCRIPT" runlogs --data "$dir" --out "$logs" --day "${date//-/}" --node "$node" \
    --start 00:15 --hours 23.5 >/dev/null
  local cmd=("$@")
  # The archive run's command less its closing "--date DATE", with the logs.
  local localcmd=("${cmd[@]:0:${#cmd[@]}-2}")
  local log
  for log in "$logs"/*.log; do localcmd+=(--log "$log"); done
  "${localcmd[@]}" >/dev/null 2>"$WORK/err" || { echo "local run ($preset): $(tail -n 1 "$WORK/err")"; return 1; }
  rm -f "$WORK/archive-$preset" "$WORK/local-$preset"
  for _ in $(seq 1 "$LOCAL_ROUNDS"); do
    timed_round "$WORK/archive-$preset" "${cmd[@]}"
    timed_round "$WORK/local-$preset" "${localcmd[@]}"
  done
  summary "archive run ($preset)" "$WORK/archive-$preset"
  summary "local run, the same spots ($preset)" "$WORK/local-$preset"
  ratio "local / archive ($preset, $LOCAL_ROUNDS rounds)" "$WORK/archive-$preset" "$WORK/local-$preset"
}

echo
echo "== The whole quality command"
if [[ ! -x $BIN ]]; then
  echo "$BIN is not built"
  exit 0
fi
for preset in normal contest; do
  if [[ $preset == normal ]]; then dir=$NORMAL date=$NORMAL_DATE node=$KDV_BENCH_NODE; else dir=$CONTEST date=$CONTEST_DATE node=$KDV_BENCH_CONTEST_NODE; fi
  # Only the scored day is published; its neighbours answer "not available yet".
  sim_serve "$dir" --published-through "$date"
  sim_home "$WORK/home-$preset"
  run=(env "${SIM_ENV[@]}" "$BIN" quality "$node" --date "$date")
  if "${run[@]}" >"$WORK/q.txt" 2>&1; then
    # The first run downloaded the day into the archive cache; time a cached run.
    timed "quality $node --date $date ($preset, cached)" "${run[@]}" || true
    local_against_archive "$preset" "$dir" "$date" "$node" "${run[@]}" || true
  else
    echo "quality ($preset): not measured: $(tail -n 1 "$WORK/q.txt")"
  fi
  sim_stop
done
