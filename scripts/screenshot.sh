#!/bin/bash
# Takes the README screenshot from the real program: Virelo against the
# rotator simulator on a virtual display, a turn under way, a logbook datagram
# received, on the station's own map with the pointer over it; then the
# operating panel with its presets and the spots of a small DX cluster played
# here, the connection settings window and the controller window. Writes
# docs/screenshot.png (README and guide), docs/panel.png and docs/spots.png
# (README and guide), docs/settings.png (guide), docs/controller.png
# (README) and each of its tabs, docs/about.png and docs/presets.png. Needs
# a built tree (build/); the guide picks the pictures up at
# the next build.
set -euo pipefail
[ -n "${VIRELO_TRACE:-}" ] && set -x
cd "$(dirname "$0")/.."
. scripts/as-user.sh
continue_as_invoking_user "$PWD/scripts/screenshot.sh" "$@"
build="$PWD/${VIRELO_BUILD_DIR:-build}"
. scripts/virtual-display.sh
start_display 1280x960

cp "$build/virelo" "$build/default_map.bmp" "$work/"
"$build/tools/make_worldmap" KO85ts "$work/worldmap.bmp" >/dev/null
"$build/rotator_sim" --link "$work/rotator" --heading 120 --speed 8 >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
# A DX cluster on loopback: the login exchange, then a few spots.
cluster_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 - "$cluster_port" <<'PY' >/dev/null 2>&1 &
import socket, sys, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(1)
peer, _ = server.accept()
peer.sendall(b"Welcome to the DX cluster\r\nlogin: ")
peer.recv(100)
peer.sendall(b"UA3DX de RZ3DX-2 >\r\n")
for line in ("DX de W3LPL:     14025.0  JA1ABC       CW 599                1201Z",
             "DX de DL1ABC:    21074.0  VK2XYZ       FT8 -12 dB            1203Z",
             "DX de G4ABC:     28495.0  PY2AB        SSB 59                1207Z",
             "DX de OH2BH:      7012.5  ZL1AB        CW                    1210Z",
             "DX de K1ABC:     14195.0  VP8LP        SSB up 5              1212Z"):
    time.sleep(0.2)
    peer.sendall(line.encode() + b"\r\n")
time.sleep(600)
PY
pids+=($!)
printf '[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=52019\r\n[ComPort]\r\nComPort1=%s\r\n[Image]\r\nImage1=%s\r\n[Form]\r\nForm1Top=20\r\nForm1Left=20\r\n[Station]\r\nLocator=KO85ts\r\n[Presets]\r\nName1=EU\r\nAzimuth1=270\r\nName2=JA\r\nAzimuth2=62\r\nName3=W\r\nAzimuth3=318\r\nName4=VK\r\nAzimuth4=93\r\n[Cluster]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=%s\r\nCall=UA3DX\r\n' \
  "$work/rotator" "$work/worldmap.bmp" "$cluster_port" > "$work/options.ini"
"$work/virelo" &
pids+=($!)

window=$(wait_for_window '^Virelo v1$')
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

# F9: the operating panel beside the map, a call sign looked up on it.
xdotool windowfocus --sync "$window" || true
xdotool key F9
sleep 1
xdotool type --delay 50 "JA1ABC"
sleep 1.5
import -window "$window" docs/panel.png
echo "wrote docs/panel.png"
# Its second tab: the cluster's spots.
xdotool key ctrl+Tab
sleep 1
import -window "$window" docs/spots.png
echo "wrote docs/spots.png"
xdotool key F9
sleep 0.5

# Настройки -> Связь: the connection settings window.
xdotool mousemove --window "$window" 25 $(((menu - 18) / 2)) click 1
sleep 0.5
xdotool key Down Down Return
shoot_window '^Настройки$' docs/settings.png

# Контроллер -> Контроллер и общий доступ: the controller window, each tab.
xdotool windowfocus --sync "$window" || true
xdotool mousemove --window "$window" 105 $(((menu - 18) / 2)) click 1
sleep 1
xdotool key Down Return
shoot_window '^Контроллер$' docs/controller.png
controller=$(xdotool search --onlyvisible --name '^Контроллер$' | head -1)
for tab in sharing map cluster web; do
  xdotool windowfocus --sync "$controller" || true
  xdotool key ctrl+Tab
  sleep 0.7
  import -window "$controller" "docs/controller-$tab.png"
  echo "wrote docs/controller-$tab.png"
done
xdotool key Escape
sleep 0.5

# ? -> О программе: the About window.
xdotool windowfocus --sync "$window" || true
xdotool mousemove --window "$window" 155 $(((menu - 18) / 2)) click 1
sleep 0.7
xdotool key Down Down Return
shoot_window 'О программе' docs/about.png

# The presets editor (Ctrl+P while the panel is open).
xdotool windowfocus --sync "$window" || true
xdotool key F9
sleep 1
xdotool key ctrl+p
shoot_window '^Предустановки$' docs/presets.png
xdotool key Escape
