#!/bin/bash
# Installs the Debian 12 packages Virelo needs, skipping those already
# present. Run as root (or with sudo available).
#   scripts/install-deps.sh [--test] [PACKAGE...]
# Without --test: what building and running need (./run.sh). With --test:
# also what the test suite needs (./test.sh). Extra names are added as given.
set -euo pipefail

packages=(
  build-essential cmake
  qt6-base-dev qt6-serialport-dev libgl-dev
  pkg-config libhamlib-dev libnova-dev
  gmt-gshhg-low netcdf-bin
  hamradio-files qt6-translations-l10n
  fonts-dejavu-core fonts-liberation
)
if [ "${1:-}" = "--test" ]; then
  shift
  packages+=(libgtest-dev xvfb xdotool imagemagick lintian geographiclib-tools libhamlib-utils
    dpkg-dev python3-ephem python3-sgp4 python3-skyfield
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 fonts-wine googletest)
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
