#!/bin/bash
# Builds Virelo and starts it. Installs missing Debian packages first.
#   ./run.sh          the demo: Virelo against the rotator simulator
#   ./run.sh --real   Virelo from build/, for a real rotator controller
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
if [ "${1:-}" = "--real" ]; then
  exec build/virelo
fi
exec scripts/demo.sh
