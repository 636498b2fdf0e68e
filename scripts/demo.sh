#!/bin/bash
# Runs Virelo against the rotator simulator, from demo/run/ (a portable folder
# with its own options.ini; $VIRELO_DEMO_DIR elsewhere), so the whole loop can
# be tried without hardware. Expects a built tree in build/ (or
# $VIRELO_BUILD_DIR) with virelo, rotator_sim, logbook_send and ini_set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${VIRELO_BUILD_DIR:-build}" && pwd)
run="${VIRELO_DEMO_DIR:-$root/demo/run}"
logbook_port="${VIRELO_DEMO_UDP_PORT:-52001}"
mkdir -p "$run"
run=$(cd "$run" && pwd)
cp -f "$build/virelo" "$build/read.pdf" "$build/default_map.bmp" "$run/"

device="$run/rotator"
rm -f "$device"
"$build/rotator_sim" --link "$device" --heading 180 >/dev/null 2>"$run/rotator.log" &
sim=$!
sender=""
trap 'kill $sim $sender 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$device" ] && break; sleep 0.1; done

# The operator's own choices (window position, another map) are kept between
# runs; the serial port, the controller and the logbook address point at
# this demo on every start, whatever a previous run chose (a Hamlib
# controller chosen in the demo would no longer drive its simulator).
ini="$run/options.ini"
"$build/ini_set" "$ini" IP IdUDPServer1 127.0.0.1 Port IdUDPServer1 "$logbook_port" ComPort ComPort1 "$device" \
  Controller Kind builtin
map=$(grep -a -i -m1 '^Image1=' "$ini" 2>/dev/null | cut -d= -f2- | tr -d '\r' || true)
if [ -z "$map" ] || [ ! -f "$map" ]; then
  "$build/ini_set" "$ini" Image Image1 "$run/default_map.bmp"
fi

echo "Virelo demo: the rotator simulator is on $device (its log: $run/rotator.log)."
echo "Send a logbook datagram with:"
echo "  $build/logbook_send --port $logbook_port --call UA3DX --azimuth 45"
( sleep 3; "$build/logbook_send" --port "$logbook_port" --call ua3dx --azimuth 45 >/dev/null 2>&1 || true ) &
sender=$!
"$run/virelo"
