#!/bin/bash
# Takes the picture of a station with three rotators from the real program:
# the built-in protocol and a GS-232B (through Hamlib), each the rotator
# simulator on a pseudo-terminal, and Hamlib's dummy, on the station's own
# map with the operating panel open; the second rotator is active and
# turning. Writes docs/rotators.png and docs/controller-rotators.png (the
# controller window listing them). Needs a built tree.
set -euo pipefail
[ -n "${VIRELO_TRACE:-}" ] && set -x
cd "$(dirname "$0")/.."
. scripts/as-user.sh
continue_as_invoking_user "$PWD/scripts/screenshot-rotators.sh" "$@"
build="$PWD/${VIRELO_BUILD_DIR:-build}"
. scripts/virtual-display.sh
start_display 1280x800

cp "$build/virelo" "$build/default_map.bmp" "$work/"
"$build/tools/make_worldmap" KO85ts "$work/worldmap.bmp" >/dev/null
"$build/rotator_sim" --link "$work/first" --heading 40 --speed 6 >/dev/null 2>&1 &
pids+=($!)
"$build/rotator_sim" --link "$work/second" --dialect gs232b --heading 300 --speed 4 >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
printf '[ComPort]\r\nComPort1=%s\r\n[Image]\r\nImage1=%s\r\n[Form]\r\nForm1Top=20\r\nForm1Left=20\r\n[Controller]\r\nBands=7\r\n[Sharing]\r\nN1mmRotorName=Tower\r\n[Station]\r\nLocator=KO85ts\r\n[Panel]\r\nVisible=1\r\n[Rotator2]\r\nName=Stack 20-10\r\nKind=hamlib\r\nModel=603\r\nDevice=%s\r\nBands=14,21,28\r\n[Rotator3]\r\nName=VHF\r\nKind=hamlib\r\nModel=1\r\nBands=144,432\r\n' \
  "$work/first" "$work/worldmap.bmp" "$work/second" > "$work/options.ini"
"$work/virelo" &
pids+=($!)

window=$(wait_for_window '^Virelo v1$')
sleep 3
xdotool windowfocus --sync "$window" || true
# Alt+2: the stack is active; a click on the map turns it toward Japan.
xdotool key alt+2
xdotool mousemove --window "$window" 330 150 click 1
sleep 4
import -window "$window" docs/rotators.png
echo "wrote docs/rotators.png"

# Контроллер -> Контроллер и общий доступ: the list of the three rotators.
xdotool windowfocus --sync "$window" || true
xdotool mousemove --window "$window" 105 10 click 1
sleep 1
xdotool key Down Return
shoot_window '^Контроллер$' docs/controller-rotators.png
