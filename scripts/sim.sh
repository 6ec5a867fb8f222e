# The simulated Kestrel network for the scripts that run the program on it
# (the demo, the benchmarks). Sourced, not run:
#
#   source "$ROOT/scripts/sim.sh"
#   sim_generate normal 2026-03-03 1 "$DATA"  # the day(s) into $DATA, once
#   read -r NODE REF < <(sim_truth "$DATA" busy_node reference)
#   sim_serve "$DATA" [serve options]         # on 127.0.0.1: SIM_URL, SIM_TELNET
#   sim_home "$WORK/home"                     # configuration and folders: SIM_ENV
#   env "${SIM_ENV[@]}" "$BIN" quality "$NODE" --last 1d   # or export "${SIM_ENV[@]}"
#   sim_stop                                  # also from the caller's EXIT trap
#
# Python is $PYTHON (default python3).

SIM_SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/kestrel-sim/kestrel_sim.py
SIM_PY=${PYTHON:-python3}
SIM_PID=
SIM_READY=

# sim_generate PRESET DATE DAYS OUT: generates DAYS days from DATE (seed 1)
# into the folder OUT, unless it already holds them; a run cut short leaves
# only OUT.part behind.
sim_generate() {
  local preset=$1 date=$2 days=$3 out=$4
  [[ -f $out/truth.json ]] && return 0
  echo "generating the $preset day(s) from $date (once; cached in $out) ..." >&2
  rm -rf "$out.part"
  "$SIM_PY" "$SIM_SCRIPT" generate --preset "$preset" --date "$date" --days "$days" --seed 1 \
    --out "$out.part" >&2
  rm -rf "$out"
  mv "$out.part" "$out"
}

# sim_truth DATA KEY...: the values of truth.json's KEYs, on one line.
sim_truth() {
  "$SIM_PY" - "$@" <<'PY'
import json, os, sys
truth = json.load(open(os.path.join(sys.argv[1], "truth.json")))
print(*(truth[key] for key in sys.argv[2:]))
PY
}

# sim_serve DATA [serve options]: serves DATA on 127.0.0.1 (free ports) in the
# background until sim_stop; sets SIM_PID, SIM_URL (archive and web site) and
# SIM_TELNET (the telnet feed's port). Fails when the network does not start.
sim_serve() {
  local data=$1
  shift
  SIM_READY=$(mktemp "${TMPDIR:-/tmp}/kdv-sim-ready.XXXXXX")
  "$SIM_PY" "$SIM_SCRIPT" serve --data "$data" "$@" >"$SIM_READY" &
  SIM_PID=$!
  local http telnet
  for _ in $(seq 1 100); do
    grep -q '^READY' "$SIM_READY" 2>/dev/null && break
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^READY' "$SIM_READY"; then
    echo "the simulated network did not start" >&2
    sim_stop
    return 1
  fi
  read -r _ http telnet <"$SIM_READY"
  SIM_URL=http://127.0.0.1:${http#http=}
  SIM_TELNET=${telnet#telnet=}
}

# sim_stop: stops the network sim_serve started, if it runs.
sim_stop() {
  if [[ -n $SIM_PID ]]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  SIM_PID=
  [[ -z $SIM_READY ]] || rm -f "$SIM_READY"
  SIM_READY=
}

# sim_home DIR: a user of the program inside DIR: its configuration (call
# sign N0CALL, every server the one sim_serve started) and SIM_ENV, the
# environment that puts HOME and every folder the program uses inside DIR.
sim_home() {
  local dir=$1
  mkdir -p "$dir/.config/kestrel-dude-vazadevori"
  printf '{"listen_call": "N0CALL", "archive_server": "%s", "web_server": "%s", "telnet_server": "127.0.0.1:%s"}\n' \
    "$SIM_URL" "$SIM_URL" "$SIM_TELNET" >"$dir/.config/kestrel-dude-vazadevori/config.json"
  SIM_ENV=(HOME="$dir" XDG_CONFIG_HOME="$dir/.config" XDG_DATA_HOME="$dir/.local/share"
           XDG_CACHE_HOME="$dir/.cache" KESTREL_DUDE_VAZADEVORI_RESULTS="$dir/results"
           KESTREL_DUDE_VAZADEVORI_ARCHIVE="$dir/archive" KESTREL_DUDE_VAZADEVORI_TELNET="$dir/telnet"
           KESTREL_DUDE_VAZADEVORI_STATE="$dir/state")
}
