#!/bin/bash
# Builds Virelo and runs every test; builds the core and its tests for
# Windows (mingw-w64) and runs them under wine, and the whole program too
# when the Qt for Windows is cached (scripts/windows-qt.sh); then runs the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer. Installs
# missing Debian packages first. VIRELO_SKIP_SANITIZERS=1 leaves out the
# sanitizer run, VIRELO_SKIP_WINDOWS=1 the Windows one.
# Started with sudo, only the package installation runs as root; the build
# and the tests run as you (the Debian package test then skips: it installs
# a package and needs root, as in CI).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --test
. scripts/as-user.sh
continue_as_invoking_user "$PWD/test.sh" "$@"
scripts/build.sh -DVIRELO_WERROR=ON -DVIRELO_BUILD_TESTS=ON
# The Windows leg compiles while the tests below mostly wait on timers and
# peers; it runs at the lowest priority so that they keep their timing.
windows_log=""
if [ "${VIRELO_SKIP_WINDOWS:-0}" != 1 ]; then
  windows_log=$(mktemp)
  # Its own process group, so that a failure below ends all of it.
  windows_pid=""
  end_windows_leg() {
    if [ -n "$windows_pid" ]; then kill -- -"$windows_pid" 2>/dev/null || true; fi
    rm -f "$windows_log"
  }
  trap end_windows_leg EXIT
  echo "== The core for Windows: mingw-w64 build of core_tests.exe, run under wine (scripts/windows-core.sh), beside the tests"
  setsid nice -n 19 scripts/windows-core.sh >"$windows_log" 2>&1 &
  windows_pid=$!
fi
(cd "${VIRELO_BUILD_DIR:-build}" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 300)
if [ -n "$windows_log" ]; then
  windows_status=0
  wait "$windows_pid" || windows_status=$?
  windows_pid=""
  cat "$windows_log"
  [ "$windows_status" = 0 ] || { echo "The core for Windows failed (status $windows_status)"; exit "$windows_status"; }
  # The whole program, when scripts/windows-qt.sh has cross-built Qt (never
  # here: it takes most of an hour); it says that it skipped otherwise.
  echo "== The program for Windows: virelo.exe against the cached Qt, tried under wine (scripts/windows-program.sh)"
  nice -n 19 scripts/windows-program.sh --no-picture
fi
if [ "${VIRELO_SKIP_SANITIZERS:-0}" != 1 ]; then
  scripts/sanitize.sh
fi
