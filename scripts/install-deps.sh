#!/bin/bash
# Installs the Debian 12 packages Virelo needs, skipping those already
# present. Run as root (or with sudo available).
#   scripts/install-deps.sh [--test] [PACKAGE...]
# Without --test: what building and running need (./run.sh). With --test:
# also what the test suite needs (./test.sh). Extra names are added as given.
set -euo pipefail

packages=(
  build-essential cmake
  qt6-base-dev qt6-serialport-dev qt6-websockets-dev libgl-dev
  pkg-config libhamlib-dev libnova-dev libargon2-dev libmosquitto-dev
  gmt-gshhg-low netcdf-bin
  hamradio-files qt6-translations-l10n
  fonts-dejavu-core fonts-liberation
)
if [ "${1:-}" = "--test" ]; then
  shift
  packages+=(libgtest-dev xvfb xdotool imagemagick lintian geographiclib-tools libhamlib-utils wsjtx
    dpkg-dev python3-ephem python3-sgp4 python3-skyfield
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 fonts-wine googletest chromium ccache
    crossbuild-essential-arm64 qemu-user mosquitto mosquitto-clients)
  # Node for the browser test: Debian's, unless one is installed already
  # (a newer Node from elsewhere brings its own npm and conflicts with Debian's).
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
  test_tools=1
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser test's driver: puppeteer-core from npm, pinned, in .cache/node
# of this checkout (ignored by git). It never downloads a browser: the test
# points it at Debian's /usr/bin/chromium.
if [ "${test_tools:-0}" = 1 ]; then
  puppeteer_version=24.43.1
  checkout="$(cd "$(dirname "$0")/.." && pwd)"
  node_dir="$checkout/.cache/node"
  # Run as root (sudo scripts/install-deps.sh --test), the checkout's files
  # are still made by the checkout's owner, or the next build as that user
  # could not write them.
  as_owner=()
  owner=$(stat -c %u "$checkout")
  if [ "$(id -u)" -eq 0 ] && [ "$owner" != 0 ]; then
    as_owner=(setpriv --reuid="$owner" --regid="$(stat -c %g "$checkout")" --init-groups env HOME="$(getent passwd "$owner" | cut -d: -f6)")
  fi
  installed=$(node -p "require('$node_dir/node_modules/puppeteer-core/package.json').version" 2>/dev/null || true)
  if [ "$installed" != "$puppeteer_version" ]; then
    echo "Installing puppeteer-core $puppeteer_version into $node_dir"
    "${as_owner[@]}" mkdir -p "$node_dir"
    (cd "$node_dir" && PUPPETEER_SKIP_DOWNLOAD=1 "${as_owner[@]}" npm install --no-audit --no-fund --no-save --prefix . \
      "puppeteer-core@$puppeteer_version")
  fi
fi
