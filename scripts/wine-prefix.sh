# Sourced by the Windows scripts. Wine without a display, without its debug
# chatter, and without the Mono and Gecko installers that a new prefix would
# otherwise offer, in one prefix for every Windows script of this checkout:
# build-wine/ (or $VIRELO_WINEPREFIX), made once.
#   use_wine                 sets $wine and $wineserver (Debian keeps the
#                            64-bit loader and its server out of PATH) and
#                            wine's environment; fails when wine is missing
#   make_wine_prefix WHO LOG makes the prefix unless it is there; fails, with
#                            wineboot's output, when it could not
use_wine() {
  wine=/usr/lib/wine/wine64
  wineserver=/usr/lib/wine/wineserver
  [ -x "$wine" ] || wine=$(command -v wine64) || return 1
  [ -x "$wineserver" ] || wineserver=$(command -v wineserver)
  export WINEPREFIX="${VIRELO_WINEPREFIX:-$PWD/build-wine}" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

make_wine_prefix() {
  local who=$1 log=$2
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  echo "$who: making the wine prefix (once) in $WINEPREFIX/"
  rm -rf "$WINEPREFIX"
  if ! timeout 180 "$wine" wineboot --init >"$log" 2>&1 || ! timeout 60 "$wineserver" -w; then
    cat "$log"
    echo "Failed: wineboot did not make the prefix $WINEPREFIX" >&2
    return 1
  fi
}
