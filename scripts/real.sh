#!/bin/bash
# Runs Virelo from build/ (or $VIRELO_BUILD_DIR) for a real rotator
# controller, with its settings in options.ini beside the program. A start
# without a usable map (the first one, or after the map file went away)
# gets the map shipped with the program, as the demo does, instead of an
# empty file dialog. Expects virelo, ini_set and default_map.bmp built there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${VIRELO_BUILD_DIR:-build}" && pwd)
ini="$build/options.ini"
map=$(grep -a -i -m1 '^Image1=' "$ini" 2>/dev/null | cut -d= -f2- | tr -d '\r' || true)
if [ -z "$map" ] || [ ! -f "$map" ]; then
  "$build/ini_set" "$ini" Image Image1 "$build/default_map.bmp"
fi
exec "$build/virelo" "$@"
