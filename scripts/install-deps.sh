#!/bin/bash
# Installs the Debian 12 packages Virelo needs to build, run and test,
# skipping those already present. Run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake
  qt6-base-dev qt6-serialport-dev libgl-dev
  pkg-config libhamlib-dev libhamlib-utils
  libgtest-dev
  gmt-gshhg-low netcdf-bin geographiclib-tools
  libhamlib-utils
  fonts-dejavu-core fonts-liberation
  xvfb xdotool imagemagick
  "$@"
)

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
