#!/bin/bash
# Builds what Virelo needs to run and starts it. Installs missing Debian
# packages first (as root; with sudo, everything else runs as you).
#   ./run.sh          the demo: Virelo against the rotator simulator
#   ./run.sh --real   Virelo from build/, for a real rotator controller
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
. scripts/as-user.sh
continue_as_invoking_user "$PWD/run.sh" "$@"

build_dir="${VIRELO_BUILD_DIR:-build}"
options=()
# The tests are ./test.sh's business: without GoogleTest, configure without them.
if [ ! -f "$build_dir/CMakeCache.txt" ] && ! dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "ok installed"; then
  options+=(-DVIRELO_BUILD_TESTS=OFF)
fi
targets=(--target virelo --target default_map --target user_guide)
if [ "${1:-}" = "--real" ]; then
  shift
  scripts/build.sh --quiet "${targets[@]}" --target ini_set "${options[@]}"
  exec scripts/real.sh "$@"
fi
scripts/build.sh --quiet "${targets[@]}" --target rotator_sim --target logbook_send --target ini_set "${options[@]}"
exec scripts/demo.sh
