#!/bin/bash
# Builds Virelo and runs every test; builds the core and its tests for
# Windows (mingw-w64) and runs them under wine, and the whole program too
# when the Qt for Windows is cached (scripts/windows-qt.sh); then runs the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer; cross-builds
# the program for arm64, packages it and runs the station and the core tests
# under qemu-aarch64 (scripts/arm64.sh). Installs missing Debian packages
# first. VIRELO_SKIP_SANITIZERS=1 leaves out the sanitizer run,
# VIRELO_SKIP_WINDOWS=1 the Windows one, VIRELO_SKIP_ARM64=1 the arm64
# one. Compilations are cached between runs (scripts/compiler-cache.sh;
# VIRELO_CCACHE=0 turns that off).
# Started with sudo, only the package installation runs as root; the build
# and the tests run as you (the Debian package test then skips: it installs
# a package and needs root, as in CI).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --test
. scripts/as-user.sh
continue_as_invoking_user "$PWD/test.sh" "$@"
. scripts/compiler-cache.sh
scripts/build.sh -DVIRELO_WERROR=ON -DVIRELO_BUILD_TESTS=ON
skip_windows=${VIRELO_SKIP_WINDOWS:-0}
skip_sanitizers=${VIRELO_SKIP_SANITIZERS:-0}
skip_arm64=${VIRELO_SKIP_ARM64:-0}

# The other builds (the Windows core and its run under wine, the Windows
# program, the sanitizer build, arm64 and its runs under qemu) compile while
# the plain tests below mostly wait on timers and peers. They run one after
# another at the lowest priority, in this session (so that the priority counts against the tests)
# but in a process group of their own (so that a failure below ends all of
# them).
background_log=$(mktemp)
background_pid=""
end_background() {
  if [ -n "$background_pid" ]; then kill -- -"$background_pid" 2>/dev/null || true; fi
  rm -f "$background_log" "$background_log.asan"
}
trap end_background EXIT
background() {
  if [ "$skip_windows" != 1 ]; then
    echo "== The core for Windows: mingw-w64 build of core_tests.exe, run under wine (scripts/windows-core.sh), beside the tests"
    scripts/windows-core.sh || { echo "The core for Windows failed"; return 1; }
    # The whole program, when scripts/windows-qt.sh has cross-built Qt (never
    # here: it takes most of an hour); it says that it skipped otherwise.
    echo "== The program for Windows: virelo.exe against the cached Qt (scripts/windows-program.sh --build-only)"
    scripts/windows-program.sh --build-only || { echo "The program for Windows did not build"; return 1; }
  fi
  if [ "$skip_sanitizers" != 1 ]; then
    echo "== The sanitizer build (scripts/sanitize.sh --build-only), beside the tests"
    scripts/sanitize.sh --build-only >"$background_log.asan" 2>&1 ||
      { tail -n 60 "$background_log.asan"; echo "The sanitizer build failed"; return 1; }
    echo "The sanitizer build is done."
  fi
  if [ "$skip_arm64" != 1 ]; then
    echo "== arm64: the program, the simulator and the core tests cross-built, the .deb, the station and core_tests under qemu (scripts/arm64.sh), beside the tests"
    scripts/arm64.sh || { echo "arm64 failed"; return 1; }
  fi
}
set -m
nice -n 19 bash -c "$(declare -f background); skip_windows=$skip_windows skip_sanitizers=$skip_sanitizers skip_arm64=$skip_arm64 background_log=$background_log; background" \
  >"$background_log" 2>&1 &
background_pid=$!
set +m

(cd "${VIRELO_BUILD_DIR:-build}" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 300)

background_status=0
wait "$background_pid" || background_status=$?
background_pid=""
cat "$background_log"
rm -f "$background_log.asan"
[ "$background_status" = 0 ] || exit "$background_status"
if [ "$skip_windows" != 1 ]; then
  echo "== The program for Windows under wine (scripts/windows-program.sh)"
  nice -n 19 scripts/windows-program.sh --no-picture
fi
if [ "$skip_sanitizers" != 1 ]; then
  scripts/sanitize.sh --test-only
fi
