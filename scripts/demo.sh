#!/bin/bash
# Runs Virelo against the rotator simulator, from demo/run/ (a portable folder
# with its own options.ini), so the whole loop can be tried without hardware.
# Expects a built tree in build/ (or $VIRELO_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build="$root/${VIRELO_BUILD_DIR:-build}"
run="$root/demo/run"
logbook_port="${VIRELO_DEMO_UDP_PORT:-52001}"
mkdir -p "$run"
cp -f "$build/virelo" "$build/read.pdf" "$build/default_map.bmp" "$run/"

device="$run/rotator"
"$build/rotator_sim" --link "$device" --heading 180 >/dev/null 2>"$run/rotator.log" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$device" ] && break; sleep 0.1; done

# The operator's own choices (window position, another map) are kept between
# runs; the serial port and the logbook address always point at the demo.
ini="$run/options.ini"
if [ ! -f "$ini" ]; then
  printf '[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=%s\r\n[ComPort]\r\nComPort1=%s\r\n[Image]\r\nImage1=%s\r\n' \
    "$logbook_port" "$device" "$run/default_map.bmp" > "$ini"
fi

echo "Virelo demo: the rotator simulator is on $device (its log: $run/rotator.log)."
echo "Send a logbook datagram with:"
echo "  $build/logbook_send --port $logbook_port --call UA3DX --azimuth 45"
( sleep 3; "$build/logbook_send" --port "$logbook_port" --call ua3dx --azimuth 45 || true ) &
"$run/virelo"
