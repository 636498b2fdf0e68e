#!/bin/bash
# Cross-builds the C libraries the Windows program links besides Qt and
# libnova, from Debian's own source packages, with mingw-w64, as static
# libraries:
#   argon2   libargon2, the page's password hashes
# into a cache of their own outside the checkout, one folder per set of
# Debian source versions, apart from Qt's (scripts/windows-qt.sh calls this
# script; a new library here leaves the Qt cache as it is):
#   ${VIRELO_WIN_EXTRAS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/virelo/win-extras-<name>_<version>...}
# with include/ and lib/, which scripts/windows-program.sh hands to CMake as
# a prefix (QT_ADDITIONAL_PACKAGES_PREFIX_PATH). Does nothing when that cache
# is complete (its file .complete); takes seconds otherwise.
#   scripts/windows-extras.sh [--clean]
#   scripts/windows-extras.sh --print-cache    prints the cache folder and exits
# Works in <cache>.work/ (removed once complete, the logs kept in
# <cache>/logs/).
#
# Where Debian's archive serves the .dsc but not the upstream tarball,
# VIRELO_WIN_EXTRAS_UPSTREAM (or else VIRELO_WIN_QT_UPSTREAM) names a folder
# with git clones of the upstream projects: the tarball is made again from
# the release tag (git archive), and used only when its SHA-256 is the one
# the .dsc names, so what is built is still exactly Debian's source, with
# Debian's patches.
#
# A library more: its Debian source name in `extras`, a function
# build_<name> that installs it into $cache, and, for the fallback, an
# upstream_<name> line.
set -euo pipefail
cd "$(dirname "$0")/.."
extras=(argon2)

# upstream_<name>: the git clone's folder name, the release tag, and the
# folder the upstream tarball unpacks into.
upstream_argon2=(phc-winner-argon2 20171227 phc-winner-argon2-20171227/)

. scripts/windows/debian-source.sh

cache_folder() {
  if [ -n "${VIRELO_WIN_EXTRAS_CACHE:-}" ]; then
    echo "$VIRELO_WIN_EXTRAS_CACHE"
    return
  fi
  local key="" s v
  for s in "${extras[@]}"; do
    v=$(source_version "$s")
    [ -n "$v" ] || { echo "No Debian source version for $s (apt-get source $s)" >&2; return 1; }
    key+="-${s}_$v"
  done
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/virelo/win-extras${key}"
}

if ! has_deb_src "${extras[0]}"; then
  if [ "${1:-}" = --print-cache ] && [ -z "${VIRELO_WIN_EXTRAS_CACHE:-}" ]; then
    echo "No deb-src entries: scripts/windows-extras.sh adds them" >&2
    exit 1
  fi
  if [ -z "${VIRELO_WIN_EXTRAS_CACHE:-}" ] || [ ! -f "$VIRELO_WIN_EXTRAS_CACHE/.complete" ]; then
    add_deb_src "Windows extras"
  fi
fi

cache=$(cache_folder)
if [ "${1:-}" = --print-cache ]; then
  echo "$cache"
  exit 0
fi
work="$cache.work"
if [ "${1:-}" = --clean ]; then rm -rf "$cache" "$work"; fi
if [ -f "$cache/.complete" ]; then
  echo "Windows extras: complete in $cache"
  exit 0
fi

scripts/install-deps.sh g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev dpkg-dev
started=$SECONDS
logs="$work/logs"
mkdir -p "$cache" "$logs" "$work/src"
echo "Windows extras: building into $cache (work in $work, logs in $logs)"

# step NAME COMMAND...: one step with its output in logs/NAME.log; on a
# failure shows the log's tail and stops. (A job of its own, so that a
# failing command inside a function ends it.)
step() {
  local name=$1
  shift
  echo "Windows extras: $name"
  "$@" >"$logs/$name.log" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$logs/$name.log"
    echo "Windows extras: $name failed (whole output: $logs/$name.log)" >&2
    exit 1
  fi
}

# fetch_source NAME: Debian's source package NAME, unpacked (patches
# applied) in src/.
fetch_source() {
  local name=$1 version upstreams repo tag prefix orig sum
  version=$(source_version "$name")
  cd "$work/src"
  rm -rf "$name"[-_]*
  apt-get source -q "$name" && return 0
  upstreams=${VIRELO_WIN_EXTRAS_UPSTREAM:-${VIRELO_WIN_QT_UPSTREAM:-}}
  declare -p "upstream_$name" >/dev/null 2>&1 || { echo "apt-get source $name failed" >&2; return 1; }
  local -n upstream="upstream_$name"
  repo=${upstream[0]} tag=${upstream[1]} prefix=${upstream[2]}
  if [ -z "$upstreams" ] || ! git -C "$upstreams/$repo" rev-parse -q --verify "$tag^{commit}" >/dev/null; then
    echo "apt-get source $name failed; no git clone of $repo with tag $tag in \$VIRELO_WIN_EXTRAS_UPSTREAM" >&2
    return 1
  fi
  # The .dsc names the upstream tarball and its SHA-256.
  read -r sum orig < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\.orig\.tar\.[a-z0-9]*\)$/\1 \2/p' \
    "${name}_$version.dsc") || true
  [ -n "${orig:-}" ] || { echo "No upstream tarball in ${name}_$version.dsc" >&2; return 1; }
  echo "apt-get source $name failed: making $orig from $upstreams/$repo (tag $tag)"
  git -C "$upstreams/$repo" -c tar.tar.gz.command="gzip -cn" archive --format=tar.gz --prefix="$prefix" "$tag" >"$orig"
  if [ "$(sha256sum "$orig" | cut -d' ' -f1)" != "$sum" ]; then
    echo "$orig from $repo $tag is not the tarball the .dsc names (SHA-256 $sum)" >&2
    rm -f "$orig"
    return 1
  fi
  apt-get source -q "$name"
}
src_dir() {
  local d
  d=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1)
  [ -n "$d" ] || { echo "No unpacked source of $1 in $work/src" >&2; exit 1; }
  echo "$d"
}

# libargon2 as Debian builds it for amd64: the portable ref.c (Debian's
# -march=x86_64 never passes the Makefile's test for opt.c), Windows' own
# threads (thread.c); no command-line tool, no DLL.
build_argon2() {
  local s o=$work/argon2-build f
  s=$(src_dir argon2)
  mkdir -p "$o"
  for f in argon2 core blake2/blake2b thread encoding ref; do
    x86_64-w64-mingw32-gcc-posix -std=c89 -O3 -Wall -I"$s/include" -I"$s/src" -c "$s/src/$f.c" -o "$o/${f##*/}.o"
  done
  rm -f "$o/libargon2.a"
  x86_64-w64-mingw32-ar rcs "$o/libargon2.a" "$o"/*.o
  install -d "$cache/include" "$cache/lib"
  install -m 644 "$s/include/argon2.h" "$cache/include/"
  install -m 644 "$o/libargon2.a" "$cache/lib/"
}

for s in "${extras[@]}"; do
  step "source-$s" fetch_source "$s"
  step "$s" "build_$s"
done

{
  echo "Debian sources:"
  for s in "${extras[@]}"; do echo "  $s $(source_version "$s")"; done
  echo "Compiler: $(x86_64-w64-mingw32-gcc-posix --version | head -n 1)"
  echo "Built on $(date -u +%Y-%m-%dT%H:%M:%SZ) in $((SECONDS - started)) s"
} >"$cache/BUILD-INFO"
mkdir -p "$cache/logs"
cp "$logs"/*.log "$cache/logs/"
touch "$cache/.complete"
rm -rf "$work"
echo "Windows extras: complete in $cache after $((SECONDS - started)) s"
