#!/bin/bash
# Virelo for the computer by the tower (64-bit ARM, Debian): cross-builds
# the program (the same binary the station service runs), the simulator
# rotator_sim and the core tests with Debian's crossbuild-essential-arm64,
# makes build-arm64/virelo_<version>_arm64.deb with CPack (lintian: no
# error), and tries them under qemu-aarch64:
#   - virelo --station --settings FILE with the arm64 simulator on a
#     pseudo-terminal: rotctld p, P and S answer and turn and stop the
#     simulated antenna, the page answers HTTP on its port, SIGTERM ends the
#     station with exit status 0 and FILE as it was written
#   - core_tests (tests that need this machine's own programs run them
#     natively: qemu-user starts an amd64 program as it is)
#   scripts/arm64.sh [--build-only] [--if-cached]
# --if-cached skips (exit 0, and says so) when the arm64 libraries are not
# fetched yet; VIRELO_SKIP_ARM64=1 skips always.
#
# The arm64 libraries (Qt, libnova, libargon2, GoogleTest, Hamlib's headers
# and what they need) are Debian's own packages, fetched with apt-get from an
# apt state of this script's own (nothing machine-wide changes: no foreign
# architecture, no installed package) and unpacked with dpkg -x into
#   ${XDG_CACHE_HOME:-~/.cache}/virelo/arm64-sysroot-<versions>/
# once per version of those libraries. The generated files (coastline
# tables, map, guide, icon) come from the tools of the native build tree
# ($VIRELO_BUILD_DIR or build/, built here when missing). The build stays in
# build-arm64/ (or $VIRELO_ARM64_BUILD_DIR) for the next run.
# Needs crossbuild-essential-arm64 and qemu-user (scripts/install-deps.sh --test).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
build_only=0
if_cached=0
for arg in "$@"; do
  case "$arg" in
    --build-only) build_only=1 ;;
    --if-cached) if_cached=1 ;;
    *) echo "Unknown option $arg" >&2; exit 2 ;;
  esac
done
if [ "${VIRELO_SKIP_ARM64:-0}" = 1 ]; then
  echo "arm64: skipped (VIRELO_SKIP_ARM64=1)"
  exit 0
fi
for tool in aarch64-linux-gnu-g++ qemu-aarch64 apt-get dpkg-deb; do
  command -v "$tool" >/dev/null ||
    { echo "arm64: $tool is missing (scripts/install-deps.sh --test installs crossbuild-essential-arm64 and qemu-user)" >&2; exit 1; }
done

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

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/virelo"
build="${VIRELO_ARM64_BUILD_DIR:-build-arm64}"
mkdir -p "$build" "$cache_root"
build=$(cd "$build" && pwd)

# --- The arm64 libraries ----------------------------------------------------
# apt's state for arm64 alone: its own lists, downloads and an empty dpkg
# status (so that it resolves the whole closure of what is asked for).
apt_dir="$cache_root/arm64-apt"
apt_opts=(-o APT::Architecture=arm64 -o APT::Architectures::=arm64
  -o Dir::State="$apt_dir/state" -o Dir::State::status="$apt_dir/state/status"
  -o Dir::Cache="$apt_dir/cache" -o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts="$apt_dir/empty" -o Dir::Etc::Preferences="$apt_dir/empty/preferences"
  -o Dir::Etc::PreferencesParts="$apt_dir/empty" -o Debug::NoLocking=1 -o APT::Sandbox::User=root
  -o Acquire::Languages=none)
# What the build needs; apt adds what these depend on.
wanted=(qt6-base-dev qt6-serialport-dev qt6-websockets-dev libnova-dev libargon2-dev libhamlib-dev libgtest-dev libgl-dev)
# Of that closure, what neither the linker nor the programs under qemu ever
# open: interpreters, package tools, GPU drivers, data, and the C library's
# headers (the cross compiler has its own; two sets would clash).
unneeded='^(perl|perl-base|perl-modules-.*|libperl.*|python3.*|libpython3.*|dpkg|tar|debconf|sysvinit-utils|lsb-base|libllvm.*|libz3-.*|libgl1-mesa-dri|libglx-mesa0|libegl-mesa0|libgbm1|libglapi-mesa|libsensors.*|libdrm.*|googletest|libc6-dev|linux-libc-dev|libc-dev-bin|libcrypt-dev|libtirpc-dev|libnsl-dev|rpcsvc-proto|qt6-base-dev-tools|qmake6-bin|fontconfig|fonts-.*|media-types|readline-common|shared-mime-info|xkb-data|x11-common|libindi-data|xorg-sgml-doctools)$'

apt_update() {
  mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/empty"
  : >"$apt_dir/state/status"
  # The machine's own Debian release and mirrors, for arm64.
  local suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  cat >"$apt_dir/sources.list" <<EOF
deb [arch=arm64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main
deb [arch=arm64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite-updates main
deb [arch=arm64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security $suite-security main
EOF
  apt-get "${apt_opts[@]}" -q update
}

# The versions that name a cache: Qt's three modules and the other libraries.
sysroot_name() {
  local name="arm64-sysroot" p v short
  for p in qt6-base-dev qt6-serialport-dev qt6-websockets-dev libnova-dev libargon2-dev libgtest-dev libhamlib-dev; do
    v=$(apt-cache "${apt_opts[@]}" show --no-all-versions "$p" 2>/dev/null | sed -n 's/^Version: //p' | head -1)
    [ -n "$v" ] || return 1
    short=${p%-dev}
    short=${short#qt6-}
    short=${short#lib}
    name+="-$short${v//[:\/]/_}"
  done
  echo "$name"
}

# Runs from other checkouts share the cache: one at a time fetches (and
# removes what is out of date), and none removes libraries another builds
# against.
exec 8>"$cache_root/arm64-sysroot.lock"
flock -w 900 8 || { echo "arm64: another run held $cache_root/arm64-sysroot.lock too long" >&2; exit 1; }
sysroot=""
if [ -n "${VIRELO_ARM64_SYSROOT:-}" ]; then
  sysroot=$VIRELO_ARM64_SYSROOT
elif [ "$if_cached" = 1 ]; then
  # No network needed: the newest complete cache.
  for c in $(ls -1dt "$cache_root"/arm64-sysroot-*/ 2>/dev/null); do
    if [ -f "$c/.complete" ]; then sysroot=${c%/}; break; fi
  done
  if [ -z "$sysroot" ]; then
    echo "arm64: skipped: no arm64 libraries in $cache_root/arm64-sysroot-*; fetch them once with scripts/arm64.sh"
    exit 0
  fi
else
  fetch_started=$SECONDS
  if quietly "$build/apt-update.log" apt_update && name=$(sysroot_name); then
    sysroot="$cache_root/$name"
  else
    # Offline: the newest complete cache serves.
    for c in $(ls -1dt "$cache_root"/arm64-sysroot-*/ 2>/dev/null); do
      if [ -f "$c/.complete" ]; then sysroot=${c%/}; break; fi
    done
    [ -n "$sysroot" ] || {
      echo "arm64: no apt index for arm64 (see $build/apt-update.log) and no cached libraries;" \
        "VIRELO_SKIP_ARM64=1 leaves arm64 out" >&2
      exit 1
    }
  fi
  if [ ! -f "$sysroot/.complete" ]; then
    echo "arm64: fetching Debian's arm64 libraries into $sysroot/"
    rm -rf "$sysroot"
    mkdir -p "$sysroot/DEBIAN" "$apt_dir/debs"
    apt-get "${apt_opts[@]}" -s install --no-install-recommends "${wanted[@]}" >"$build/apt-resolve.log" 2>&1 ||
      { tail -n 40 "$build/apt-resolve.log"; echo "arm64: apt cannot resolve ${wanted[*]} for arm64" >&2; exit 1; }
    mapfile -t packages < <(sed -n 's/^Inst \([^ ]*\) .*/\1/p' "$build/apt-resolve.log" | grep -v -E "$unneeded")
    (cd "$apt_dir/debs" && quietly "$build/apt-download.log" apt-get "${apt_opts[@]}" download "${packages[@]}")
    for p in "${packages[@]}"; do
      deb=$(ls -1t "$apt_dir/debs/${p}"_*.deb | head -1)
      dpkg-deb -x "$deb" "$sysroot"
      # What dpkg-shlibdeps needs to name the packages the program depends
      # on: the libraries' shlibs and symbols files, as if the folder were
      # one package being built.
      control=$(mktemp -d)
      dpkg-deb -e "$deb" "$control"
      for f in shlibs symbols; do [ -f "$control/$f" ] && cat "$control/$f" >>"$sysroot/DEBIAN/$f"; done
      rm -rf "$control"
      echo "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)" >>"$sysroot/packages.txt"
    done
    # Links that name an absolute path point inside the folder instead.
    find "$sysroot" -type l -lname '/*' | while read -r link; do
      ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$(readlink "$link")")" "$link"
    done
    touch "$sysroot/.complete"
    # Older caches of other versions go.
    for c in "$cache_root"/arm64-sysroot-*/; do
      [ "${c%/}" = "$sysroot" ] || rm -rf "${c%/}"
    done
    rm -f "$apt_dir"/debs/*.deb
    echo "arm64: ${#packages[@]} packages, $(du -sh "$sysroot" | cut -f1), in $((SECONDS - fetch_started)) s"
  fi
fi
[ -f "$sysroot/.complete" ] || { echo "arm64: $sysroot is not a complete set of arm64 libraries" >&2; exit 1; }
flock -s 8
echo "arm64: arm64 libraries from $sysroot"

# Qt's code generators are this machine's; they must be of the same Qt.
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
target_qt=$(sed -n 's/^qt6-base-dev //p' "$sysroot/packages.txt")
if [ "${host_qt%%+*}" != "${target_qt%%+*}" ]; then
  echo "arm64: Qt's tools here (qt6-base-dev-tools $host_qt) are not of the arm64 Qt $target_qt" >&2
  exit 1
fi

# --- The build ----------------------------------------------------------------
host="${VIRELO_BUILD_DIR:-build}"
mkdir -p "$host"
host=$(cd "$host" && pwd)
host_tools=(make_coastlines make_map make_help make_icon)
echo "arm64: the generators from the native tree $host/"
if [ ! -f "$host/CMakeCache.txt" ]; then
  quietly "$build/host-configure.log" cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
jobs=${VIRELO_ARM64_JOBS:-$(nproc)}
quietly "$build/host-build.log" cmake --build "$host" -j"$jobs" --target "${host_tools[@]}"

echo "arm64: building virelo, rotator_sim and core_tests with $(aarch64-linux-gnu-g++ --version | head -1) in $build/"
build_started=$SECONDS
# dpkg-shlibdeps finds the arm64 libraries (and the package each comes
# from) in the folder.
quietly "$build/configure.log" cmake -S . -B "$build" --toolchain "$PWD/cmake/arm64-linux.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRELO_WERROR=ON -DVIRELO_BUILD_TESTS=ON \
  -DVIRELO_ARM64_SYSROOT="$sysroot" -DVIRELO_HOST_TOOLS_DIR="$host" \
  -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=arm64 \
  -DCPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS="$sysroot/usr/lib/aarch64-linux-gnu;$sysroot/lib/aarch64-linux-gnu"
quietly "$build/build.log" cmake --build "$build" -j"$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
for f in virelo rotator_sim tests/core/core_tests; do
  file -b "$build/$f" | grep -q 'ARM aarch64' || { echo "arm64: $build/$f is not an arm64 program: $(file -b "$build/$f")" >&2; exit 1; }
done
echo "arm64: built in $((SECONDS - build_started)) s"

# --- The package ----------------------------------------------------------------
rm -f "$build"/virelo_*.deb
(cd "$build" && DEB_HOST_ARCH=arm64 quietly cpack.log cpack -G DEB)
deb="$build/virelo_${version}_arm64.deb"
[ -f "$deb" ] || { ls "$build"; echo "arm64: cpack made no $deb" >&2; exit 1; }
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || { echo "arm64: $deb is not for arm64" >&2; exit 1; }
echo "arm64: $deb ($(du -h "$deb" | cut -f1)); Depends: $(dpkg-deb -f "$deb" Depends)"
if command -v lintian >/dev/null; then
  lintian --fail-on error --allow-root "$deb" ||
    { echo "arm64: lintian reports errors in $deb" >&2; exit 1; }
fi
[ "$build_only" = 1 ] && { echo "arm64: built in $((SECONDS - started)) s"; exit 0; }

# --- The station under qemu-aarch64 -------------------------------------------
qemu=(qemu-aarch64 -L "$sysroot")
smoke="$build/smoke"
rm -rf "$smoke"
mkdir -p "$smoke"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
failures=0
check() {
  if [ "$1" = ok ]; then echo "  ok: $2"; else echo "  FAILED: $2" >&2; failures=$((failures + 1)); fi
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# rotctld REQUEST: the station's answer, its lines joined by blanks, or nothing.
rotctld() {
  python3 - "$rotctld_port" "$1" <<'PY' 2>/dev/null || true
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.sendall(sys.argv[2].encode() + b"\n")
want = 2 if sys.argv[2] == "p" else 1
got = b""
while got.count(b"\n") < want:
    chunk = s.recv(100)
    if not chunk:
        break
    got += chunk
print(" ".join(got.decode().split()))
PY
}
# azimuth: the heading rotctld p answers, whole degrees, or nothing.
azimuth() { rotctld p | sed -n 's/^\(-\?[0-9]*\)\(\.[0-9]*\)\? -\?[0-9.]*$/\1/p'; }

smoke_started=$SECONDS
echo "arm64: the station under $(qemu-aarch64 --version | head -1)"
"${qemu[@]}" "$build/rotator_sim" --link "$smoke/rotator" --heading 100 --speed 10 >/dev/null 2>"$smoke/sim.log" &
pids+=($!)
for _ in $(seq 100); do [ -e "$smoke/rotator" ] && break; sleep 0.1; done
[ -e "$smoke/rotator" ] || { cat "$smoke/sim.log"; echo "arm64: the arm64 simulator made no pseudo-terminal" >&2; exit 1; }
rotctld_port=$(free_port)
web_port=$(free_port)
printf '[ComPort]\r\nComPort1=%s\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldAddress=127.0.0.1\r\nRotctldPort=%s\r\n[Web]\r\nEnabled=1\r\nPort=%s\r\n' \
  "$smoke/rotator" "$rotctld_port" "$web_port" >"$smoke/options.ini"
cp "$smoke/options.ini" "$smoke/options.written"
# As the service starts it: no display of any kind.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${qemu[@]}" "$build/virelo" --station --settings "$smoke/options.ini" \
  2>"$smoke/station.log" &
station=$!
pids+=($station)

heading=""
for _ in $(seq 120); do
  kill -0 "$station" 2>/dev/null || break
  heading=$(azimuth)
  [ "$heading" = 100 ] && break
  sleep 0.5
done
[ "$heading" = 100 ] && check ok "rotctld p: the simulator's heading ($(rotctld p))" ||
  check failed "rotctld p answered the simulator's heading 100 (got '$(rotctld p)')"
answer=$(rotctld 'P 200 0')
turned=""
for _ in $(seq 100); do
  turned=$(azimuth)
  [ -n "$turned" ] && [ "$turned" -ge 110 ] && break
  sleep 0.2
done
[ "$answer" = "RPRT 0" ] && [ -n "$turned" ] && [ "$turned" -ge 110 ] && grep -q 'rx 200\\r turn' "$smoke/sim.log" &&
  check ok "rotctld P 200 0: $answer, the simulator was sent 200 CR and turned to $turned" ||
  check failed "rotctld P 200 0 turned the simulator (answer '$answer', heading '$turned')"
answer=$(rotctld S)
sleep 2
first=$(azimuth)
sleep 2
second=$(azimuth)
[ "$answer" = "RPRT 0" ] && grep -q 'rx \\r stop' "$smoke/sim.log" && [ -n "$first" ] && [ "$first" = "$second" ] && [ "$first" -lt 195 ] &&
  check ok "rotctld S: $answer, the simulator was sent a lone CR and stayed at $first" ||
  check failed "rotctld S stopped the simulator short of 200 (answer '$answer', heading '$first' then '$second')"
page=$(python3 - "$web_port" "$smoke/page.html" <<'PY' 2>/dev/null || true
import sys, urllib.request
with urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/", timeout=10) as r, open(sys.argv[2], "wb") as f:
    f.write(r.read())
    print(r.status)
PY
)
[ "$page" = 200 ] && grep -qi '<html' "$smoke/page.html" &&
  check ok "the page answers HTTP 200 on port $web_port ($(wc -c <"$smoke/page.html") bytes of HTML)" ||
  check failed "the page answers HTTP on port $web_port (status '$page')"
status=""
if kill -TERM "$station" 2>/dev/null; then
  for _ in $(seq 100); do kill -0 "$station" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$station" 2>/dev/null; then
    status="still running"
  else
    status=0
    wait "$station" || status=$?
  fi
fi
[ "$status" = 0 ] && check ok "SIGTERM ended the station with exit status 0" ||
  check failed "SIGTERM ended the station with exit status 0 (got '$status')"
grep -q 'станция без окон' "$smoke/station.log" && grep -q 'Станция остановлена' "$smoke/station.log" &&
  check ok "the journal told the start and the end ($(grep -c . "$smoke/station.log") lines)" ||
  check failed "the journal told the start and the end: $(sed 's/^/    /' "$smoke/station.log")"
cmp -s "$smoke/options.ini" "$smoke/options.written" &&
  check ok "options.ini is as it was written" ||
  check failed "options.ini is as it was written: $(diff <(tr -d '\r' <"$smoke/options.written") <(tr -d '\r' <"$smoke/options.ini"))"
cleanup
pids=()
if [ "$failures" -gt 0 ]; then
  echo "arm64: $failures check(s) of the station failed under qemu (journal: $smoke/station.log, simulator: $smoke/sim.log)" >&2
  exit 1
fi
echo "arm64: the station passed under qemu in $((SECONDS - smoke_started)) s"

# --- The core tests under qemu-aarch64 ----------------------------------------
tests_started=$SECONDS
log="$build/core_tests.log"
status=0
timeout 900 "${qemu[@]}" "$build/tests/core/core_tests" --gtest_color=no >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  grep -v -E '^\[ +(RUN|OK) +\]|^\[----------\]|^$' "$log" || true
  echo "arm64: core_tests failed under qemu (exit $status; output: $log)" >&2
  exit 1
fi
grep -A1 -E ': Skipped$' "$log" | grep -v -E '^(--)?$|: Skipped$' | sed 's/^/  skipped: /' || true
sed -n '/^\[==========\] .* ran\./,$s/^/  /p' "$log"
echo "arm64: core_tests passed under qemu in $((SECONDS - tests_started)) s; everything in $((SECONDS - started)) s"
