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
SIM=$ROOT/tools/kestrel-sim/kestrel_sim.py
PY=${PYTHON:-python3}
DAY=$(date -u -d yesterday +%F)
STAMP=${DAY//-/}
CACHE=${KDV_DEMO_CACHE:-$ROOT/build/kestrel-sim-cache}/contest-1-$STAMP

"$ROOT/scripts/bootstrap.sh" page
if [[ ! -f $ROOT/bench/page/node_modules/.package-lock.json || $ROOT/bench/page/package-lock.json -nt $ROOT/bench/page/node_modules/.package-lock.json ]]; then
  (cd "$ROOT/bench/page" && npm ci --no-audit --no-fund --loglevel=error)
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kdv-page-bench.XXXXXX")
SERVER_PID=
cleanup() {
  if [[ -n $SERVER_PID ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [[ ! -f $CACHE/truth.json ]]; then
  echo "generating the contest day $DAY (once; cached in $CACHE) ..." >&2
  rm -rf "$CACHE.part"
  "$PY" "$SIM" generate --preset contest --date "$DAY" --seed 1 --out "$CACHE.part" >&2
  rm -rf "$CACHE"
  mv "$CACHE.part" "$CACHE"
fi
read -r NODE REF < <("$PY" -c 'import json,sys; t=json.load(open(sys.argv[1])); print(t["busy_node"], t["reference"])' "$CACHE/truth.json")

"$PY" "$SIM" serve --data "$CACHE" >"$WORK/ready" &
SERVER_PID=$!
for _ in $(seq 1 100); do
  grep -q '^READY' "$WORK/ready" 2>/dev/null && break
  kill -0 "$SERVER_PID" 2>/dev/null || { echo "the simulated network did not start" >&2; exit 1; }
  sleep 0.1
done
read -r _ HTTP TELNET <"$WORK/ready"
URL=http://127.0.0.1:${HTTP#http=}

export HOME=$WORK/home
export KESTREL_DUDE_VAZADEVORI_RESULTS=$WORK/results KESTREL_DUDE_VAZADEVORI_ARCHIVE=$WORK/archive
export KESTREL_DUDE_VAZADEVORI_TELNET=$WORK/telnet KESTREL_DUDE_VAZADEVORI_STATE=$WORK/state
mkdir -p "$HOME/.config/kestrel-dude-vazadevori"
printf '{"archive_server": "%s", "web_server": "%s", "telnet_server": "127.0.0.1:%s"}\n' \
  "$URL" "$URL" "${TELNET#telnet=}" >"$HOME/.config/kestrel-dude-vazadevori/config.json"

echo "quality $NODE --last 1d --reference $REF on the contest day $DAY ..." >&2
"$BIN" quality "$NODE" --last 1d --reference "$REF" >/dev/null
REPORT=$(ls "$KESTREL_DUDE_VAZADEVORI_RESULTS"/quality-*.json)
node "$ROOT/bench/page/bench.mjs" "$REPORT" "$ROUNDS"
