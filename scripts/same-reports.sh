#!/usr/bin/env bash
# Runs the same checks with two builds of the program on generated network
# days and compares their reports, JSON and Markdown, apart from the run's
# time and the simulated network's ports: a refactor must keep them identical.
#
#   scripts/same-reports.sh OLD_BINARY NEW_BINARY [--contest]
#
# KDV_SAME_IGNORE names JSON keys (comma-separated) a change adds by design:
# they are left out of both sides before the JSON is compared, and the rest
# must still be identical, key order included.
# The cases: one normal day with its reference; a week with --reference and
# --match; a local run from generated run logs with the reference's
# Aggregator log; with --contest, the contest day too. Days are generated once
# into KDV_SAME_DATA (default build/same-reports-data).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OLD=$(realpath "${1:?usage: same-reports.sh OLD NEW [--contest]}")
NEW=$(realpath "${2:?usage: same-reports.sh OLD NEW [--contest]}")
CONTEST=${3:-}
DATA=${KDV_SAME_DATA:-$ROOT/build/same-reports-data}
PY=${PYTHON:-python3}
source "$ROOT/scripts/sim.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kdv-same.XXXXXX")
cleanup() {
  sim_stop
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failed=0

# check NAME DATA ARGS...: the same check by both builds, reports compared.
check() {
  local name=$1 data=$2
  shift 2
  local which
  for which in old new; do
    local bin=$OLD
    [[ $which == new ]] && bin=$NEW
    sim_serve "$data"
    sim_home "$WORK/$name-$which"
    if ! env "${SIM_ENV[@]}" "$bin" quality "$@" >"$WORK/$name-$which.md" 2>"$WORK/$name-$which.err"; then
      echo "$name: the $which build failed: $(tail -n 1 "$WORK/$name-$which.err")"
      failed=1
    fi
    sim_stop
  done
  if "$PY" - "$WORK/$name-old" "$WORK/$name-new" <<'PY'; then echo "$name: identical"; else echo "$name: DIFFERENT"; failed=1; fi
import glob, json, os, re, sys

def normal(text):
    text = re.sub(r"\d{8}T\d{6}Z", "WHEN", text)
    text = re.sub(r"\d{1,2} [A-Z][a-z]{2} \d{4}, \d{2}:\d{2} UTC", "WHEN", text)
    return re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:PORT", text)

IGNORED = {k for k in os.environ.get("KDV_SAME_IGNORE", "").split(",") if k}

def without(value):
    if isinstance(value, dict):
        return {k: without(v) for k, v in value.items() if k not in IGNORED}
    if isinstance(value, list):
        return [without(v) for v in value]
    return value

def reports(home):
    out = {}
    for path in sorted(glob.glob(os.path.join(home, "results", "quality-*"))):
        text = normal(open(path, encoding="utf-8", errors="replace").read())
        if IGNORED and path.endswith(".json"):
            text = json.dumps(without(json.loads(text)), indent=1, ensure_ascii=False)
        out[normal(os.path.basename(path))] = text
    return out

old, new = reports(sys.argv[1]), reports(sys.argv[2])
same = bool(old) and old == new
if not same:
    print("  old files:", sorted(old), "new files:", sorted(new))
    for name in sorted(set(old) & set(new)):
        if old[name] != new[name]:
            a, b = old[name].splitlines(), new[name].splitlines()
            for i, (x, y) in enumerate(zip(a, b)):
                if x != y:
                    print("  %s line %d:\n    old: %s\n    new: %s" % (name, i + 1, x[:200], y[:200]))
                    break
            else:
                print("  %s: %d lines against %d" % (name, len(a), len(b)))
sys.exit(0 if same else 1)
PY
}

day_data() {  # preset date days -> folder with the generated days, made once
  local dir=$DATA/$1-$3-${2//-/}
  sim_generate "$1" "$2" "$3" "$dir"
  echo "$dir"
}

NORMAL=$(day_data normal 2026-03-03 1)
WEEK=$(day_data normal 2026-03-10 7)
read -r NODE REF < <(sim_truth "$NORMAL" busy_node reference)
check day "$NORMAL" "$NODE" --date 2026-03-03 --reference "$REF"
read -r WNODE WREF < <(sim_truth "$WEEK" busy_node reference)
check week "$WEEK" "$WNODE" --date 2026-03-10 --to 2026-03-16 --reference "$WREF" --match

"$PY" "$ROOT/tools/kestrel-sim/kestrel_sim.py" runlogs --data "$NORMAL" --out "$WORK/logs" \
  --start 10:00 --hours 6 >"$WORK/logs.txt"
mapfile -t LOGS <"$WORK/logs.txt"
LOG_ARGS=()
for f in "${LOGS[@]:0:${#LOGS[@]}-1}"; do LOG_ARGS+=(--log "$f"); done
check local "$NORMAL" "$NODE" "${LOG_ARGS[@]}" --reference "$REF" --reference-log "${LOGS[-1]}"

if [[ $CONTEST == --contest ]]; then
  BUSY=$(day_data contest 2026-03-07 1)
  read -r CNODE < <(sim_truth "$BUSY" busy_node)
  check contest "$BUSY" "$CNODE" --date 2026-03-07
fi
exit $failed
