#!/bin/bash
# Builds the Qt-free core and its tests for 64-bit Windows with mingw-w64 and
# runs them under wine, headless; fails when a test fails.
#   scripts/windows-core.sh
# Everything lives in build-win-core/ (or $VIRELO_WIN_BUILD_DIR):
#   googletest/   GoogleTest for Windows, from Debian's /usr/src/googletest;
#                 built once, again only when its install is missing
#   tests/core/core_tests.exe, and *.log with the tools' output
# and the wine prefix in build-wine/ (or $VIRELO_WINEPREFIX), made once and
# shared with the other Windows scripts.
# Needs the packages of scripts/install-deps.sh --test (mingw-w64, wine).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
build="${VIRELO_WIN_BUILD_DIR:-build-win-core}"
mkdir -p "$build"
build=$(cd "$build" && pwd)
toolchain="$PWD/cmake/mingw-w64.cmake"
jobs=$(nproc)

# quietly LOG COMMAND...: the command's output goes to LOG, shown only when
# it fails.
quietly() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "Failed: $* (whole output: $log)" >&2
    return 1
  fi
}

gtest="$build/googletest"
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "Windows core: building GoogleTest for Windows (once) in $gtest/"
  rm -rf "$gtest"
  mkdir -p "$gtest"
  quietly "$gtest/build.log" cmake -S /usr/src/googletest -B "$gtest/build" --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/install"
  quietly "$gtest/build.log" cmake --build "$gtest/build" -j"$jobs" --target install
fi

echo "Windows core: building virelo_core and core_tests.exe with mingw-w64 in $build/"
quietly "$build/configure.log" cmake -S . -B "$build" --toolchain "$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRELO_CORE_ONLY=ON -DVIRELO_WERROR=ON -DVIRELO_BUILD_TESTS=ON \
  -DGTest_DIR="$gtest/install/lib/cmake/GTest"
quietly "$build/build.log" cmake --build "$build" -j"$jobs" --target core_tests

. scripts/wine-prefix.sh
use_wine || { echo "wine64 is missing (package wine64)" >&2; exit 1; }
trap '"$wineserver" -k 2>/dev/null || true' EXIT
make_wine_prefix "Windows core" "$build/wineboot.log" || exit 1

echo "Windows core: running core_tests.exe under wine ($("$wine" --version))"
log="$build/core_tests.log"
status=0
# The Windows console ends lines with CR LF.
timeout 600 "$wine" "$build/tests/core/core_tests.exe" --gtest_color=no 2>&1 | tr -d '\r' >"$log" ||
  status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  # The failures, skips and the summary, without the passing tests' lines.
  grep -v -E '^\[ +(RUN|OK) +\]|^\[----------\]|^$' "$log" || true
  echo "Windows core: core_tests.exe failed under wine (exit $status; output: $log)" >&2
  exit 1
fi
grep -A1 -E ': Skipped$' "$log" | grep -v -E '^(--)?$|: Skipped$' | sed 's/^/  skipped: /' || true
sed -n '/^\[==========\] .* ran\./,$s/^/  /p' "$log"
echo "Windows core: passed in $((SECONDS - started)) s"
