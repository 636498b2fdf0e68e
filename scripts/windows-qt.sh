#!/bin/bash
# Cross-builds what the Windows program links against, from Debian's own
# source packages, with mingw-w64 (cmake/mingw-w64.cmake):
#   Qt 6.4 (qt6-base, qt6-serialport, qt6-websockets), built against Debian's
#     Qt 6.4.2 host tools (moc, rcc, uic from qt6-base-dev); SQL, OpenGL,
#     D-Bus, tablets (Debian's source has no wintab), Concurrent, Xml and
#     PrintSupport left out; no examples, no tests
#   libnova (the Sun and the Moon), a static library
# (the other libraries, libargon2, through scripts/windows-extras.sh, into a
# cache of their own)
# and installs them into a cache outside the checkout, one folder per set of
# Debian source versions:
#   ${VIRELO_WIN_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/virelo/win-qt-<versions>}
# Does nothing when that cache is complete (its file .complete). Takes
# 30 to 60 minutes on two cores; run it at a low priority:
#   nice -n 19 scripts/windows-qt.sh
#   scripts/windows-qt.sh --print-cache    prints the cache folder and exits
# Works in <cache>.work/ (sources, build trees, logs: removed once the cache
# is complete, the logs kept in <cache>/logs/). VIRELO_WIN_QT_JOBS sets the
# parallel jobs (default 2). Where Debian's archive serves only the .dsc of
# qt6-serialport or qt6-websockets, VIRELO_WIN_QT_UPSTREAM names a folder with
# git clones of Qt's qtserialport and qtwebsockets, whose tag v<version> of
# the Debian version is built instead. Needs deb-src entries for Debian's archive: adds
# them in /etc/apt/sources.list.d/virelo-deb-src.sources when missing (as
# root, or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
jobs=${VIRELO_WIN_QT_JOBS:-2}
sources=(qt6-base qt6-serialport qt6-websockets libnova)

. scripts/windows/debian-source.sh

# cache_folder: the cache for the source versions apt offers now.
cache_folder() {
  if [ -n "${VIRELO_WIN_QT_CACHE:-}" ]; then
    echo "$VIRELO_WIN_QT_CACHE"
    return
  fi
  local key="" s v
  for s in "${sources[@]}"; do
    v=$(source_version "$s")
    [ -n "$v" ] || { echo "No Debian source version for $s (apt-get source $s)" >&2; return 1; }
    key+="-${s#qt6-}$v"
  done
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/virelo/win-qt${key}"
}

if ! has_deb_src qt6-base; then
  if [ "${1:-}" = --print-cache ] && [ -z "${VIRELO_WIN_QT_CACHE:-}" ]; then
    echo "No deb-src entries: scripts/windows-qt.sh adds them" >&2
    exit 1
  fi
  if [ -z "${VIRELO_WIN_QT_CACHE:-}" ] || [ ! -f "$VIRELO_WIN_QT_CACHE/.complete" ]; then
    add_deb_src "Windows Qt"
  fi
fi

cache=$(cache_folder)
if [ "${1:-}" = --print-cache ]; then
  echo "$cache"
  exit 0
fi
# The other libraries (libargon2) have a cache of their own, built in
# seconds: a library more there leaves this one as it is.
scripts/windows-extras.sh
if [ -f "$cache/.complete" ]; then
  echo "Windows Qt: complete in $cache"
  exit 0
fi

# The host tools and the cross compiler.
scripts/install-deps.sh g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev qt6-base-dev qt6-base-dev-tools \
  dpkg-dev ninja-build cmake perl
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev | sed -E 's/[+-].*//')

started=$SECONDS
work="$cache.work"
logs="$work/logs"
# A run that stopped goes on after its last finished step; --clean starts
# over.
if [ "${1:-}" = --clean ]; then rm -rf "$cache" "$work"; fi
mkdir -p "$cache" "$logs" "$work/src" "$work/done"
echo "Windows Qt: building into $cache (work in $work, logs in $logs)"

# step NAME COMMAND...: runs one step with its output in logs/NAME.log; on a
# failure shows the log's tail and stops. The step runs as a job of its own,
# so that a failing command inside a function ends it (set -e).
step() {
  local name=$1
  shift
  if [ -f "$work/done/$name" ]; then
    echo "Windows Qt: $name done before"
    return 0
  fi
  echo "Windows Qt: $name ($(date +%H:%M:%S))"
  : >"$logs/$name.log"
  "$@" >>"$logs/$name.log" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$logs/$name.log"
    echo "Windows Qt: $name failed after $((SECONDS - started)) s (whole output: $logs/$name.log)" >&2
    exit 1
  fi
  touch "$work/done/$name"
}

# fetch_source NAME: Debian's source package NAME, unpacked in src/. Where the
# archive serves a Qt module's .dsc but not its tarballs, the module's
# upstream release that the Debian version names is taken from a git clone
# in $VIRELO_WIN_QT_UPSTREAM/<qtmodule> (tag v<version>), without Debian's
# patches.
fetch_source() {
  local name=$1 version upstream module
  # (apt lists no files that already lie in the current folder)
  version=$(source_version "$name")
  cd "$work/src"
  rm -rf "$name"[-_]*
  if apt-get source -q "$name"; then
    return 0
  fi
  upstream=${version%%-*}
  upstream=${upstream%%+*}
  module=qt${name#qt6-}
  if [[ $name != qt6-* ]] || [ -z "${VIRELO_WIN_QT_UPSTREAM:-}" ] ||
    ! git -C "$VIRELO_WIN_QT_UPSTREAM/$module" rev-parse -q --verify "v$upstream^{commit}" >/dev/null; then
    echo "apt-get source $name failed; no git clone of $module with tag v$upstream in \$VIRELO_WIN_QT_UPSTREAM" >&2
    return 1
  fi
  echo "apt-get source $name failed: taking $module v$upstream from $VIRELO_WIN_QT_UPSTREAM/$module"
  mkdir -p "$name-$upstream"
  git -C "$VIRELO_WIN_QT_UPSTREAM/$module" archive "v$upstream" | tar -x -C "$name-$upstream"
}
for s in "${sources[@]}"; do
  step "source-$s" fetch_source "$s"
done
src_dir() {
  local d
  d=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1)
  [ -n "$d" ] || { echo "No unpacked source of $1 in $work/src" >&2; exit 1; }
  echo "$d"
}
qtbase=$(src_dir qt6-base)
qt_version=$(sed -n -E 's/^set\(QT_REPO_MODULE_VERSION "([0-9.]+)"\)/\1/p' "$qtbase/.cmake.conf")
if [ "$qt_version" != "$host_qt" ]; then
  echo "Windows Qt: the source is Qt $qt_version but the host tools are Qt $host_qt (qt6-base-dev)" >&2
  exit 1
fi

# The toolchain lives with the cache: Qt's own toolchain file
# (lib/cmake/Qt6/qt.toolchain.cmake) loads it for every later build.
cp "$checkout/cmake/mingw-w64.cmake" "$cache/mingw-w64.cmake"
toolchain="$cache/mingw-w64.cmake"
# The runtime of the compiler goes into every DLL, as into the program:
# nothing but the Qt DLLs needs to lie beside virelo.exe.
static_runtime="-static -static-libgcc -static-libstdc++"

configure_qtbase() {
  cmake -S "$qtbase" -B "$work/qtbase-build" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$cache" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_SHARED_LINKER_FLAGS="$static_runtime" -DCMAKE_MODULE_LINKER_FLAGS="$static_runtime" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_dbus=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_pkg_config=OFF -DFEATURE_androiddeployqt=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_doubleconversion=OFF
}
step qtbase-configure configure_qtbase
step qtbase-build cmake --build "$work/qtbase-build" -j"$jobs"
step qtbase-install cmake --install "$work/qtbase-build"

# The add-on modules, configured through the Qt just installed.
build_module() {
  local name=$1 s
  s=$(src_dir "qt6-$name")
  "$cache/bin/qt-cmake" -S "$s" -B "$work/$name-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SHARED_LINKER_FLAGS="$static_runtime" -DCMAKE_MODULE_LINKER_FLAGS="$static_runtime" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  cmake --build "$work/$name-build" -j"$jobs"
  cmake --install "$work/$name-build"
}
step serialport build_module serialport
step websockets build_module websockets

# libnova, as a static library: its source files and headers with the
# changes for 64-bit MinGW-w64 (scripts/windows/libnova-mingw-w64.patch); its
# only configured setting, for julian_day.c, is that round() exists. Its test
# and examples are not built.
build_libnova() {
  local s f
  s=$(src_dir libnova)
  patch -d "$s" -p1 <"$checkout/scripts/windows/libnova-mingw-w64.patch"
  mkdir -p "$work/libnova-build"
  echo '#define HAVE_ROUND 1' >"$work/libnova-build/config.h"
  for f in "$s"/src/*.c; do
    x86_64-w64-mingw32-gcc-posix -O2 -DLIBNOVA_STATIC -D_USE_MATH_DEFINES -I"$work/libnova-build" -I"$s/src" \
      -c "$f" -o "$work/libnova-build/$(basename "$f" .c).o"
  done
  rm -f "$work/libnova-build/libnova.a"
  x86_64-w64-mingw32-ar rcs "$work/libnova-build/libnova.a" "$work/libnova-build"/*.o
  install -d "$cache/include/libnova" "$cache/lib"
  install -m 644 "$s"/src/libnova/*.h "$cache/include/libnova/"
  install -m 644 "$work/libnova-build/libnova.a" "$cache/lib/libnova.a"
}
step libnova build_libnova

# What went into the cache.
{
  echo "Debian sources:"
  for s in "${sources[@]}"; do echo "  $s $(source_version "$s")"; done
  echo "Compiler: $(x86_64-w64-mingw32-g++-posix --version | head -n 1)"
  echo "Host tools: qt6-base-dev $(dpkg-query -W -f='${Version}' qt6-base-dev)"
  echo "Built on $(date -u +%Y-%m-%dT%H:%M:%SZ) in $((SECONDS - started)) s"
} >"$cache/BUILD-INFO"
mkdir -p "$cache/logs"
cp "$logs"/*.log "$cache/logs/"
touch "$cache/.complete"
rm -rf "$work"
echo "Windows Qt: complete in $cache after $((SECONDS - started)) s"
