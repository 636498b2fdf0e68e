#!/bin/bash
# Takes the pictures of azimuth and elevation from the real program: Virelo
# against the rotator simulator speaking GS-232B through Hamlib, the operating
# panel with its elevation gauge after a typed azimuth and elevation, then the
# tracking window with a satellite's passes on its sky plot. The satellite's
# elements are ISS elements of 2008 moved to yesterday's epoch, so there is
# always a pass to draw (the picture shows an example orbit, not the real
# ISS). Writes docs/azel.png and docs/tracking.png. Needs a built tree.
set -euo pipefail
[ -n "${VIRELO_TRACE:-}" ] && set -x
cd "$(dirname "$0")/.."
. scripts/as-user.sh
continue_as_invoking_user "$PWD/scripts/screenshot-azel.sh" "$@"
build="$PWD/${VIRELO_BUILD_DIR:-build}"
. scripts/virtual-display.sh
start_display 1280x800

python3 - "$work/sat.txt" <<'PY'
import datetime, sys
def checksum(line):
    return str(sum(int(c) if c.isdigit() else (1 if c == '-' else 0) for c in line[:68]) % 10)
now = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=1)
day = now.timetuple().tm_yday + (now.hour * 3600 + now.minute * 60 + now.second) / 86400
line1 = "1 25544U 98067A   %02d%012.8f -.00002182  00000-0 -11606-4 0  292" % (now.year % 100, day)
line2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.7212539156353"
with open(sys.argv[1], "w") as f:
    f.write("ISS (ZARYA)\n%s%s\n%s%s\n" % (line1, checksum(line1), line2, checksum(line2)))
PY

cp "$build/virelo" "$build/default_map.bmp" "$work/"
"$build/tools/make_worldmap" KO85ts "$work/worldmap.bmp" >/dev/null
"$build/rotator_sim" --link "$work/rotator" --dialect gs232b --heading 120 --speed 8 \
  --max-elevation 180 --elevation-speed 5 >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
printf '[ComPort]\r\nComPort1=\r\n[Image]\r\nImage1=%s\r\n[Form]\r\nForm1Top=20\r\nForm1Left=20\r\n[Controller]\r\nKind=hamlib\r\nModel=603\r\nDevice=%s\r\n[Station]\r\nLocator=KO85ts\r\nHeight=150\r\n[Panel]\r\nVisible=1\r\n[Tracking]\r\nObject=satellite\r\nTleFile=%s\r\nSatellite=ISS (ZARYA)\r\nMinElevation=5\r\n' \
  "$work/worldmap.bmp" "$work/rotator" "$work/sat.txt" > "$work/options.ini"
"$work/virelo" &
pids+=($!)

window=$(wait_for_window '^Virelo v1$')
sleep 3
# The panel takes an azimuth and an elevation: 200 and 35.
xdotool windowfocus --sync "$window" || true
xdotool mousemove --window "$window" 515 333 click 1
xdotool type --delay 50 "200"
xdotool key Tab
xdotool type --delay 50 "35"
xdotool key Return
sleep 6
import -window "$window" docs/azel.png
echo "wrote docs/azel.png"

# Ctrl+T: the tracking window, tracking (before AOS the antenna waits at the
# point where the satellite rises).
xdotool windowfocus --sync "$window" || true
xdotool key ctrl+t
tracking=""
for _ in $(seq 50); do
  tracking=$(xdotool search --onlyvisible --name '^Слежение' 2>/dev/null | head -1) && [ -n "$tracking" ] && break
  sleep 0.2
done
eval "$(xdotool getwindowgeometry --shell "$tracking")"
# "Начать слежение", the first of the two buttons at the bottom right.
xdotool mousemove --window "$tracking" $((WIDTH - 150)) $((HEIGHT - 22)) click 1
sleep 3
shoot_window '^Слежение' docs/tracking.png
