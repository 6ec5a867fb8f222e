#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
# Usage: scripts/bootstrap.sh [base|bench|fuzz]...   (base always)
set -euo pipefail

base=(g++ cmake ninja-build pkg-config git make python3 nodejs zip unzip
      libcurl4-openssl-dev libzip-dev zlib1g-dev libisal-dev libre2-dev nlohmann-json3-dev
      libgtest-dev libgmock-dev libbenchmark-dev)
bench=(python3-pandas time)
# The fuzz targets: clang with libFuzzer and the sanitizers' runtimes.
fuzz=(clang-19 libclang-rt-19-dev)

want=("${base[@]}")
for extra in "$@"; do
  case "$extra" in
    base) ;;
    bench) want+=("${bench[@]}") ;;
    fuzz) want+=("${fuzz[@]}") ;;
    *) echo "bootstrap: unknown package set: $extra" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "bootstrap: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
