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
(cd "${VIRELO_BUILD_DIR:-build}" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 300)
if [ "${VIRELO_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== The core for Windows: mingw-w64 build of core_tests.exe, run under wine (scripts/windows-core.sh)"
  scripts/windows-core.sh
fi
if [ "${VIRELO_SKIP_SANITIZERS:-0}" != 1 ]; then
  scripts/sanitize.sh
fi
