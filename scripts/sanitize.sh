#!/bin/bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the whole test suite there.
#   scripts/sanitize.sh [--build-only | --test-only]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-asan
step="${1:-}"
case "$step" in
  ""|--build-only|--test-only) ;;
  *) echo "usage: scripts/sanitize.sh [--build-only | --test-only]" >&2; exit 2 ;;
esac
if [ "$step" != --test-only ]; then
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# Line tables only: the reports keep their file and line, the build is a
# fifth faster.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DVIRELO_PACKAGE_TEST=OFF \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DVIRELO_WERROR=ON
cmake --build "$build" -j"$(nproc)"
fi
[ "$step" = --build-only ] && exit 0
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600
