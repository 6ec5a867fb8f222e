#!/usr/bin/env bash
# The desktop app's figures, on a generated normal day served by the simulated
# network as yesterday's archive day:
#   - a check of the day through the backend (tools/desktop_run) against the
#     same check on the command line (quality NODE --last 1d), run alternately;
#   - the window: time from start to the window on screen, and the resident
#     memory of the whole app (its own process and WebKit's) idle and after a
#     run of the day (the run through the bridge check page of the tests).
#
#   bench/desktop.sh <bench build dir> [rounds]
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:?usage: bench/desktop.sh <bench build dir> [rounds]}
ROUNDS=${2:-5}
case $BUILD in /*) ;; *) BUILD=$PWD/$BUILD ;; esac
BIN=$BUILD/kestrel-duduzezo-dazu
RUN=$BUILD/tools/desktop_run
CHECK_APP=$BUILD/tests/desktop/desktop_check_app
DAY=$(date -u -d yesterday +%F)
DATA=$BUILD/bench-data/normal-1-${DAY//-/}

. "$ROOT/scripts/sim.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kdv-desktop-bench.XXXXXX")
cleanup() {
  sim_stop
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

sim_generate normal "$DAY" 1 "$DATA"
read -r NODE < <(sim_truth "$DATA" busy_node)
sim_serve "$DATA"
sim_home "$WORK/home"
mkdir -p "$WORK/home/state"
export "${SIM_ENV[@]}"

. "$ROOT/bench/lib.sh"

echo "== A check of $NODE over 1d ($DAY, the archive day cached), $ROUNDS rounds, alternately"
"$BIN" quality "$NODE" --last 1d >/dev/null 2>&1  # fetches the day into the archive cache
for _ in $(seq 1 "$ROUNDS"); do
  timed_round "$WORK/cli" "$BIN" quality "$NODE" --last 1d
  timed_round "$WORK/app" "$RUN" "$NODE" 1d
done
summary 'command line' "$WORK/cli"
summary 'through App (desktop_run)' "$WORK/app"
ratio 'App / command line' "$WORK/cli" "$WORK/app"

# The window needs a display: the rest runs on a virtual one with a session bus.
cat >"$WORK/window.sh" <<'INNER'
set -euo pipefail
openbox >/dev/null 2>&1 &
WM=$!
sleep 0.5
# The resident memory of a process and all its descendants, in MB.
tree_rss() {
  ps -e -o pid=,ppid=,rss= | awk -v root="$1" '{ parent[$1] = $2; rss[$1] = $3 }
    END { for (p in rss) { q = p; while (q != "" && q != root && q in parent && q != 1) q = parent[q]; if (q == root) sum += rss[p] } printf "%d", sum / 1024 }'
}
shown() { xdotool search --onlyvisible --name '^Kestrel Dude Vazadevori$' >/dev/null 2>&1; }
close_app() {
  local id
  id=$(xdotool search --onlyvisible --name '^Kestrel Dude Vazadevori$' | head -n 1)
  xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4
  wait "$1" || true
}
for round in $(seq 1 "$ROUNDS"); do
  start=$(date +%s.%N)
  "$BIN" >/dev/null 2>&1 &
  pid=$!
  until shown; do sleep 0.02; done
  echo "start to window shown: $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s"
  if [[ $round == 1 ]]; then
    sleep 5
    echo "whole app idle (5 s after shown): $(tree_rss "$pid") MB resident"
  fi
  close_app "$pid"
done
printf '{"spotter": "%s"}' "$NODE" >"$KESTREL_DUDE_VAZADEVORI_STATE/settings.json"
"$CHECK_APP" >/dev/null 2>&1 &
pid=$!
until grep -q '"seen"' "$KESTREL_DUDE_VAZADEVORI_STATE/settings.json" 2>/dev/null; do sleep 0.2; done
sleep 1
echo "whole app after a check of the normal day (bridge check page): $(tree_rss "$pid") MB resident"
close_app "$pid"
kill "$WM"
INNER
echo
echo "== The window (virtual display)"
BIN=$BIN CHECK_APP=$CHECK_APP NODE=$NODE ROUNDS=$ROUNDS dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$WORK/window.sh" 2>/dev/null
