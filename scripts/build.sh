#!/bin/bash
# Configures and builds Virelo in build/ (or $VIRELO_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VIRELO_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build_dir" -j"$(nproc)"
