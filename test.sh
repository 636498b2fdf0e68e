#!/bin/bash
# Builds Virelo and runs every test; builds the core and its tests for
# Windows (mingw-w64) and runs them under wine; then runs the whole suite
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
# While the tests below mostly wait on timers and peers, the Windows leg and
# the sanitizer build compile beside them, at the lowest priority so that
# the tests keep their timing; each in its own process group, so that a
# failure ends all of it.
legs=()
logs=()
start_leg() {  # start_leg NAME COMMAND...
  local log
  log=$(mktemp)
  logs+=("$log")
  echo "== $1, beside the tests"
  setsid nice -n 19 "${@:2}" >"$log" 2>&1 &
  legs+=($!)
}
# finish_leg INDEX NAME: waits for that leg, shows its output, fails with it.
finish_leg() {
  local status=0
  wait "${legs[$1]}" || status=$?
  legs[$1]=""
  cat "${logs[$1]}"
  [ "$status" = 0 ] || { echo "$2 failed (status $status)"; exit "$status"; }
}
end_legs() {
  for pid in "${legs[@]}"; do [ -n "$pid" ] && kill -- -"$pid" 2>/dev/null || true; done
  rm -f "${logs[@]}"
}
trap end_legs EXIT
windows=-1
sanitizers=-1
if [ "${VIRELO_SKIP_WINDOWS:-0}" != 1 ]; then
  windows=${#legs[@]}
  start_leg "The core for Windows: mingw-w64 build of core_tests.exe, run under wine (scripts/windows-core.sh)" \
    scripts/windows-core.sh
fi
if [ "${VIRELO_SKIP_SANITIZERS:-0}" != 1 ]; then
  sanitizers=${#legs[@]}
  start_leg "The AddressSanitizer and UndefinedBehaviorSanitizer build (scripts/sanitize.sh)" \
    scripts/sanitize.sh --build-only
fi
(cd "${VIRELO_BUILD_DIR:-build}" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 300)
if [ "$sanitizers" -ge 0 ]; then
  finish_leg "$sanitizers" "The sanitizer build"
  echo "== The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
  scripts/sanitize.sh --test-only
fi
if [ "$windows" -ge 0 ]; then
  finish_leg "$windows" "The core for Windows"
fi
