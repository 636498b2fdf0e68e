#!/bin/bash
# Takes the README screenshot from the real program: Virelo against the
# rotator simulator on a virtual display, a turn under way, a logbook datagram
# received, on the station's own map with the pointer over it; then the
# connection settings window and the controller window. Writes
# docs/screenshot.png (README and guide), docs/settings.png (guide) and
# docs/controller.png (README). Needs a built tree
# (build/); the guide picks the pictures up at the next build.
set -euo pipefail
[ -n "${VIRELO_TRACE:-}" ] && set -x
cd "$(dirname "$0")/.."
. scripts/as-user.sh
continue_as_invoking_user "$PWD/scripts/screenshot.sh" "$@"
build="$PWD/${VIRELO_BUILD_DIR:-build}"
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
unset QT_QPA_PLATFORM

# shoot_window NAME FILE: waits up to 10 s for a visible window titled NAME,
# lets it paint, and writes its picture to FILE.
shoot_window() {
  local id=""
  for _ in $(seq 50); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ] && break
    sleep 0.2
  done
  sleep 1.5
  import -window "$id" "$2"
  echo "wrote $2"
}

cp "$build/virelo" "$build/default_map.bmp" "$work/"
"$build/tools/make_worldmap" KO85ts "$work/worldmap.bmp" >/dev/null
"$build/rotator_sim" --link "$work/rotator" --heading 120 --speed 8 >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
printf '[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=52019\r\n[ComPort]\r\nComPort1=%s\r\n[Image]\r\nImage1=%s\r\n[Form]\r\nForm1Top=20\r\nForm1Left=20\r\n[Station]\r\nLocator=KO85ts\r\n' \
  "$work/rotator" "$work/worldmap.bmp" > "$work/options.ini"
"$work/virelo" &
pids+=($!)

window=""
for _ in $(seq 50); do
  window=$(xdotool search --name '^Virelo v1$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.2
done
sleep 1
menu=$(( $(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p') - 547 + 18 ))
# A click at about 60 degrees: the antenna turns from 120 toward it.
xdotool mousemove --window "$window" 330 $((menu + 125)) click 1
"$build/logbook_send" --port 52019 --call ua3dx --azimuth 62
# The pointer over western Europe: the line below the map reads it.
xdotool mousemove --window "$window" 120 $((menu + 160))
sleep 2.5
import -window "$window" docs/screenshot.png
echo "wrote docs/screenshot.png"

# Настройки -> Связь: the connection settings window.
xdotool mousemove --window "$window" 25 $(((menu - 18) / 2)) click 1
sleep 0.5
xdotool key Down Down Return
shoot_window '^Настройки$' docs/settings.png

# Контроллер -> Контроллер и общий доступ: the controller window.
xdotool windowfocus --sync "$window" || true
xdotool mousemove --window "$window" 105 $(((menu - 18) / 2)) click 1
sleep 1
xdotool key Down Return
shoot_window '^Контроллер$' docs/controller.png
