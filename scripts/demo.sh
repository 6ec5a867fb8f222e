#!/usr/bin/env bash
# The main job end to end on the simulated Kestrel network: a generated normal
# day served on 127.0.0.1, then `quality` of a busy node over the last archive
# day with its nearby nodes and a reference, as a user would run it.
#
#   scripts/demo.sh [path/to/kestrel-duduzezo-dazu]
#
# The user's own configuration and folders are never touched: HOME and every
# folder the program uses point into a temporary folder removed on exit.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BIN=${1:-$ROOT/build/kestrel-duduzezo-dazu}
case $BIN in /*) ;; *) BIN=$PWD/$BIN ;; esac
PY=${PYTHON:-python3}
SIM=$ROOT/tools/kestrel-sim/kestrel_sim.py
source "$ROOT/scripts/sim.sh"

# The network publishes a day early the next UTC day, so the last published
# day is yesterday: generate that one (cached: the same day is generated once).
DAY=$(date -u -d yesterday +%F)
STAMP=${DAY//-/}
CACHE=${KDV_DEMO_CACHE:-$ROOT/build/kestrel-sim-cache}/normal-1-$STAMP

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kdv-demo.XXXXXX")
cleanup() {
  sim_stop
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { printf '\n== %s\n' "$*"; }

say "Simulated network: the normal day $DAY"
if [[ -f $CACHE/truth.json ]]; then echo "cached in $CACHE"; fi
sim_generate normal "$DAY" 1 "$CACHE"

read -r NODE REF ROWS FEED_NODES < <("$PY" - "$CACHE" "$STAMP" <<'EOF2'
import json, os, sys
folder, stamp = sys.argv[1], sys.argv[2]
truth = json.load(open(os.path.join(folder, "truth.json")))
feed = json.load(open(os.path.join(folder, "nodes.json")))
print(truth["busy_node"], truth["reference"], truth["rows"][stamp], len(feed))
EOF2
)
echo "$STAMP.zip: $ROWS spots, $(du -h "$CACHE/$STAMP.zip" | cut -f1)B compressed"
echo "node feed: $FEED_NODES nodes online; the node under test is $NODE, its reference $REF"

say "Starting the network on 127.0.0.1 (free ports)"
sim_serve "$CACHE" --log "$WORK/requests.jsonl"
URL=$SIM_URL
echo "archive and web site at $URL, telnet feed at 127.0.0.1:$SIM_TELNET"

say "What the network answers"
if "$PY" - "$URL" "$NODE" "$STAMP" <<'EOF'
import json, sys, urllib.request
from urllib.parse import urlencode
url, node, stamp = sys.argv[1:]
def get(path):
    # The first lookup loads the whole day into the network: give it time.
    with urllib.request.urlopen(url + path, timeout=300) as r:
        return r.headers.get("Content-Type"), r.read()
ctype, body = get("/kestrel_history/%s.zip" % stamp)
print("GET /kestrel_history/%s.zip: %s, %d bytes" % (stamp, ctype, len(body)))
feed = json.loads(get("/nodes/detail_json.php")[1])
entry = next(e for e in feed if e["call"] == node)
print("GET /nodes/detail_json.php: %d nodes; %s: grid %s, skimmer %s, aggregator %s"
      % (len(feed), node, entry["grid"], entry["sk_ver"], entry["ag_ver"]))
query = {"ma": 3600, "s": 0, "r": 100, "m": 1, "cde": node}
first = json.loads(get("/spots.php?" + urlencode(query))[1])
print("GET /spots.php (no token): %s" % json.dumps(first))
query["h"] = first["ver_h"]
spots = json.loads(get("/spots.php?" + urlencode(query))[1])["spots"]
print("GET /spots.php (token): %d spots of the last hour, newest first:" % len(spots))
for row in spots[:3]:
    print("   ", json.dumps(row))
EOF
then :; else echo "(the network did not answer as expected)"; fi

# The program's folders and configuration, all inside the temporary folder.
sim_home "$WORK/home"
export "${SIM_ENV[@]}"

if [[ ! -x $BIN ]]; then
  say "The program"
  echo "$BIN is not built yet; the network above is ready for it."
  exit 0
fi

say "$(basename "$BIN") --version"
"$BIN" --version || true

say "$(basename "$BIN") quality $NODE --last 1d --reference $REF"
set +e
"$BIN" quality "$NODE" --last 1d --reference "$REF" >"$WORK/report.md" 2>"$WORK/status.txt"
CODE=$?
set -e
cat "$WORK/status.txt" >&2
if [[ $CODE -eq 0 ]]; then
  cat "$WORK/report.md"
  echo
  echo "Report files: $(ls "$KESTREL_DUDE_VAZADEVORI_RESULTS" | grep -c '^quality-') written to the results folder"
else
  cat "$WORK/report.md"
  echo "quality failed with exit $CODE" >&2
  exit "$CODE"
fi

say "A local run: $NODE's run logs of $DAY 10:00 to 16:00 UTC, with $REF's Aggregator log"
"$PY" "$SIM" runlogs --data "$CACHE" --out "$WORK/logs" --start 10:00 --hours 6 >"$WORK/logs.txt"
mapfile -t LOGS <"$WORK/logs.txt"
echo "written by the simulated station: $(for f in "${LOGS[@]}"; do basename "$f"; done | paste -sd' ')"
LOG_ARGS=()
for f in "${LOGS[@]:0:${#LOGS[@]}-1}"; do LOG_ARGS+=(--log "$f"); done
echo "$(basename "$BIN") quality $NODE ${LOG_ARGS[*]//$WORK\//} --reference $REF --reference-log AggregatorLog.txt"
set +e
"$BIN" quality "$NODE" "${LOG_ARGS[@]}" --reference "$REF" --reference-log "${LOGS[-1]}" \
  >"$WORK/local.md" 2>"$WORK/local-status.txt"
CODE=$?
set -e
cat "$WORK/local-status.txt" >&2
cat "$WORK/local.md"
if [[ $CODE -ne 0 ]]; then
  echo "the local run failed with exit $CODE" >&2
  exit "$CODE"
fi

say "Requests the program made"
"$PY" - "$WORK/requests.jsonl" <<'EOF'
import collections, json, sys
counts = collections.Counter()
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e["kind"] == "http" and "kestrel-dude-vazadevori" in e.get("agent", ""):
        counts["%s (%d)" % (e["path"], e["status"])] += 1
for what, n in sorted(counts.items()):
    print("%4d  GET %s" % (n, what))
if not counts:
    print("   none")
EOF
