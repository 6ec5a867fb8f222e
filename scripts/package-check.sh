#!/usr/bin/env bash
# The two Debian packages in a clean Debian root, as a new user gets them:
# first checked with lintian (no error, no warning); the command line's
# installed alone with apt (which fetches its dependencies: no desktop
# toolkit among them), run (--version, and a check of a day on the simulated
# network served from this machine), then the window's installed beside it;
# then both purged with the dependencies they pulled in. Afterwards nothing
# of them may remain but the user's own files. Needs root (chroot) and the
# Debian mirror.
#
#   sudo scripts/package-check.sh build-install/package/kestrel-dude-vazadevori_*.deb \
#                                 build-install/package/kestrel-dude-vazadevori-window_*.deb [BASE]
#
# BASE: a bookworm root made by debootstrap, copied afresh for each check;
# made once into build/clean-root when not given.
set -euo pipefail

ROOT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: package-check.sh CLI.deb WINDOW.deb [BASE]"
DEB=$(realpath "${1:?$usage}")
WINDOW_DEB=$(realpath "${2:?$usage}")
BASE=${3:-$ROOT_DIR/build/clean-root}
SIM=$ROOT_DIR/tools/kestrel-sim/kestrel_sim.py
PROGRAM=kestrel-duduzezo-dazu

echo "== lintian"
for deb in "$DEB" "$WINDOW_DEB"; do
  # Errors, warnings and missing hardening fail; other informational tags
  # are lintian's suggestions.
  if lintian --no-cfg --allow-root -I "$deb" | grep -E '^[EW]: |: hardening-no-'; then
    echo "package-check: lintian finds the above in $(basename "$deb")" >&2
    exit 1
  fi
done

if [[ ! -x $BASE/bin/sh ]]; then
  echo "== A clean bookworm root in $BASE (once)"
  debootstrap --variant=minbase bookworm "$BASE" http://deb.debian.org/debian >/dev/null
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kdv-package-check.XXXXXX")
ROOT=$WORK/root
SERVER_PID=
cleanup() {
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  mountpoint -q "$ROOT/proc" && umount "$ROOT/proc"
  rm -rf "$WORK"
}
trap cleanup EXIT
cp -a "$BASE" "$ROOT"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
mount -t proc proc "$ROOT/proc"
in_root() { chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

# Every file of the root but those that change anyway (logs, caches, package
# lists and databases) and the user's home.
files() {
  (cd "$ROOT" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./root -o -path ./var/log \
      -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \) -prune -o -print | sort)
}

echo "== Installing $(basename "$DEB") with apt"
in_root apt-get update -qq
# The certificates every system that speaks HTTPS has: apt itself recommends
# them, so once there they stay whatever is removed later.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ca-certificates >/dev/null
files >"$WORK/before"
cp "$DEB" "$WINDOW_DEB" "$ROOT/tmp/"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "/tmp/$(basename "$DEB")" >/dev/null
in_root "$PROGRAM" --version
in_root sh -c "man -w $PROGRAM 2>/dev/null || ls /usr/share/man/man1/$PROGRAM.1.gz"
ls "$ROOT/usr/share/bash-completion/completions/$PROGRAM"
# A headless node: the command line brings no desktop toolkit.
if in_root dpkg-query -W -f='${Package}\n' 'libgtk*' 'libwebkit*' 2>/dev/null | grep .; then
  echo "package-check: the command line's package pulled in the above" >&2
  exit 1
fi

echo "== A check against the simulated network on 127.0.0.1"
mkdir -p "$WORK/data"
python3 - "$WORK/data" <<'PY'
import json, sys, zipfile
folder = sys.argv[1]
rows = ["callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode",
        "K1ABC,K,NA,14025.0,20m,G4AAA,G,EU,CQ,12,2026-03-03 10:00:00,24,CW",
        "N2AA,K,NA,14025.1,20m,G4AAA,G,EU,CQ,15,2026-03-03 10:01:00,24,CW"]
with zipfile.ZipFile(f"{folder}/20260303.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("20260303.csv", "\r\n".join(rows) + "\r\n")
json.dump([{"call": "K1ABC", "grid": "FN42aa", "sk_ver": "1.71", "ag_ver": "6.6.2"},
           {"call": "N2AA", "grid": "FN41aa", "sk_ver": "2.1", "ag_ver": "7.0.1"}],
          open(f"{folder}/nodes.json", "w"))
PY
python3 "$SIM" serve --data "$WORK/data" --published-through 2026-03-03 >"$WORK/ready" &
SERVER_PID=$!
for _ in $(seq 1 100); do grep -q '^READY' "$WORK/ready" 2>/dev/null && break; sleep 0.1; done
read -r _ HTTP _ <"$WORK/ready"
URL=http://127.0.0.1:${HTTP#http=}
mkdir -p "$ROOT/root/.config/kestrel-dude-vazadevori"
printf '{"archive_server": "%s", "web_server": "%s"}\n' "$URL" "$URL" \
  >"$ROOT/root/.config/kestrel-dude-vazadevori/config.json"
in_root "$PROGRAM" quality K1ABC --date 2026-03-03 --no-peers >"$WORK/report.md"
grep -q '^# Spot quality: K1ABC$' "$WORK/report.md"
echo "report: $(head -1 "$WORK/report.md"), $(wc -l <"$WORK/report.md") lines"

echo "== The window's package beside it"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "/tmp/$(basename "$WINDOW_DEB")" >/dev/null
ls "$ROOT/usr/share/applications/kestrel-dude-vazadevori.desktop" \
  "$ROOT/usr/libexec/kestrel-dude-vazadevori/$PROGRAM-window"

echo "== Purging them and what they pulled in"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kestrel-dude-vazadevori-window \
  kestrel-dude-vazadevori >/dev/null
in_root env DEBIAN_FRONTEND=noninteractive apt-get autoremove --purge -y -qq >/dev/null
files >"$WORK/after"
if ! diff "$WORK/before" "$WORK/after"; then
  echo "package-check: the files above differ from before the install" >&2
  exit 1
fi
echo "the user's files stay: $(cd "$ROOT/root" && find . -type f | sort | tr '\n' ' ')"
echo "package-check: lintian-clean, installed, ran, removed; nothing else left"
