#!/usr/bin/env bash
# The report view's benchmark end to end: the generated contest day (made once
# and cached with the demo's days), the largest report it gives (the busy node
# with its reference over the last archive day, written by the real binary
# against the simulated network), then bench.mjs on it in headless Chromium.
#
#   bench/page/run.sh [path/to/kestrel-duduzezo-dazu] [rounds]
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BIN=${1:-$ROOT/build/kestrel-duduzezo-dazu}
case $BIN in /*) ;; *) BIN=$PWD/$BIN ;; esac
ROUNDS=${2:-30}
DAY=$(date -u -d yesterday +%F)
STAMP=${DAY//-/}
CACHE=${KDV_DEMO_CACHE:-$ROOT/build/kestrel-sim-cache}/contest-1-$STAMP

"$ROOT/scripts/bootstrap.sh" page
if [[ ! -f $ROOT/bench/page/node_modules/.package-lock.json || $ROOT/bench/page/package-lock.json -nt $ROOT/bench/page/node_modules/.package-lock.json ]]; then
  (cd "$ROOT/bench/page" && npm ci --no-audit --no-fund --loglevel=error)
fi

. "$ROOT/scripts/sim.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kdv-page-bench.XXXXXX")
cleanup() {
  sim_stop
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

sim_generate contest "$DAY" 1 "$CACHE"
read -r NODE REF < <(sim_truth "$CACHE" busy_node reference)
sim_serve "$CACHE"
sim_home "$WORK/home"
export "${SIM_ENV[@]}"

echo "quality $NODE --last 1d --reference $REF on the contest day $DAY ..." >&2
"$BIN" quality "$NODE" --last 1d --reference "$REF" >/dev/null
REPORT=$(ls "$KESTREL_DUDE_VAZADEVORI_RESULTS"/quality-*.json)
node "$ROOT/bench/page/bench.mjs" "$REPORT" "$ROUNDS"
