# Sourced by ./test.sh: every build it starts (the plain one, the sanitizer
# one, the Windows ones) goes through ccache, kept in
# ${XDG_CACHE_HOME:-~/.cache}/virelo/ccache (at most 3 GB), so that a run
# recompiles only what changed since an earlier run on this machine, from any
# checkout. A first run on a machine compiles everything; VIRELO_CCACHE=0
# turns the cache off. CMake takes the launcher from the environment when it
# configures a new build folder; a folder configured before keeps its choice.
if [ "${VIRELO_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/virelo/ccache}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-3G}"
  # Paths inside the checkout are hashed relative to it, and the folder a
  # compiler runs in is not hashed, so another clone finds the same entries.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
fi
