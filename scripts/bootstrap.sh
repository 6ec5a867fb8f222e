#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
# Usage: scripts/bootstrap.sh [program|base] [window|bench|page|fuzz|package]...
# program: only what building the program and its documents needs (make install).
# base: that and the tools of development: tests, formatting, tidy (every other target).
# window: what the window's tests need (a virtual display and tools to drive it).
# page: Chromium and the page tests' npm packages (tests/page, from its lock file).
# fuzz: clang with libFuzzer and the sanitizers' runtimes, for the fuzz targets.
# package: building the Debian packages and checking them with lintian.
set -euo pipefail

program=(g++ cmake ninja-build pkg-config make python3 gzip
         libcurl4-openssl-dev libzip-dev zlib1g-dev libisal-dev libre2-dev nlohmann-json3-dev
         libwebkit2gtk-4.1-dev libcpp-httplib-dev)
base=("${program[@]}" git nodejs zip unzip libgtest-dev libgmock-dev libbenchmark-dev
      clang-format-19 clang-tidy-19 dpkg-dev fakeroot file groff-base ccache lintian)
# The window's tests: a virtual display, a session bus, a window manager, and
# tools to find, drive and photograph the window.
window=(xvfb xauth dbus openbox xdotool imagemagick)
bench=(python3-pandas time)
page=(chromium)
fuzz=(clang-19 libclang-rt-19-dev)
package=(dpkg-dev fakeroot file lintian)

# Starting with "program", the program's own set in place of base.
want=("${base[@]}")
[ "${1:-}" = program ] && want=("${program[@]}")
npm_dirs=()
for extra in "$@"; do
  case "$extra" in
    base|program) ;;
    package) want+=("${package[@]}") ;;
    window) want+=("${window[@]}") ;;
    bench) want+=("${bench[@]}") ;;
    fuzz) want+=("${fuzz[@]}") ;;
    page) want+=("${page[@]}"); command -v npm >/dev/null || want+=(npm); npm_dirs+=(tests/page) ;;
    *) echo "bootstrap: unknown package set: $extra" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "bootstrap: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of the test folders, again only when missing or older than the lock file.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
for d in "${npm_dirs[@]}"; do
  if [ ! -f "$root/$d/node_modules/.package-lock.json" ] || [ "$root/$d/package-lock.json" -nt "$root/$d/node_modules/.package-lock.json" ]; then
    echo "bootstrap: npm ci in $d" >&2
    (cd "$root/$d" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
