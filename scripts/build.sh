#!/bin/bash
# Configures (the first time, or when options are given) and builds Virelo in
# build/ (or $VIRELO_BUILD_DIR); make rebuilds only what changed.
#   scripts/build.sh [--quiet] [--target T ...] [-DOPTION=VALUE ...]
# --quiet keeps the compiler's output in <build>/build.log and shows it only
# when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VIRELO_BUILD_DIR:-build}"
quiet=0
targets=()
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quiet) quiet=1 ;;
    --target) targets+=(--target "$2"); shift ;;
    *) options+=("$1") ;;
  esac
  shift
done

if [ ! -f "$build_dir/CMakeCache.txt" ] || [ ${#options[@]} -gt 0 ]; then
  if [ "$quiet" = 1 ]; then
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
  else
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}"
  fi
fi
if [ "$quiet" = 1 ]; then
  echo "Building in $build_dir/ (compiler output: $build_dir/build.log)"
  if ! cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}" >"$build_dir/build.log" 2>&1; then
    grep -E -m 40 'error|Error' "$build_dir/build.log" || tail -n 40 "$build_dir/build.log"
    echo "The build failed; the whole output is in $build_dir/build.log." >&2
    exit 1
  fi
else
  cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
fi
