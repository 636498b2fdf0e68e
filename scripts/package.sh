#!/bin/bash
# Builds the Debian package build-deb/virelo_<version>_amd64.deb (a build
# tree of its own, without the tests) and checks it with lintian when that
# is installed. Install it with: sudo apt-get install ./build-deb/virelo_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. scripts/as-user.sh
continue_as_invoking_user "$PWD/scripts/package.sh" "$@"
export VIRELO_BUILD_DIR=build-deb
scripts/build.sh --quiet -DVIRELO_BUILD_TESTS=OFF
rm -f build-deb/virelo_*.deb
(cd build-deb && cpack -G DEB >cpack.log 2>&1) || { cat build-deb/cpack.log; exit 1; }
deb=$(ls build-deb/virelo_*_amd64.deb)
if command -v lintian >/dev/null; then lintian --allow-root "$deb"; fi
echo "Built $deb"
echo "Install it with:  sudo apt-get install ./$deb"
