#!/bin/bash
# ./run.sh's demo (scripts/demo.sh) points options.ini at the simulator it
# starts on every start, whatever an earlier demo run saved, and keeps the
# operator's other choices. A stand-in program records the settings it is
# started with; the simulator and the INI writer are the real ones.
#   demo_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/build" "$work/run"
for f in rotator_sim logbook_send ini_set read.pdf default_map.bmp; do ln -s "$build/$f" "$work/build/$f"; done
cat > "$work/build/virelo" <<'STUB'
#!/bin/sh
here=$(dirname "$0")
cp "$here/options.ini" "$here/seen.ini"
[ -e "$here/rotator" ] && echo present > "$here/device.seen"
STUB
chmod +x "$work/build/virelo"

run_demo() {
  rm -f "$work/run/seen.ini" "$work/run/device.seen"
  VIRELO_BUILD_DIR="$work/build" VIRELO_DEMO_DIR="$work/run" VIRELO_DEMO_UDP_PORT=52999 \
    "$source_dir/scripts/demo.sh" >/dev/null
  [ -f "$work/run/seen.ini" ] || { echo "FAIL: the demo did not start the program"; exit 1; }
  [ -f "$work/run/device.seen" ] || { echo "FAIL: the simulator's device was not there when the program started"; exit 1; }
}
value() {  # value SECTION KEY: the key's value in the seen settings, by the program's own reader rules
  awk -v s="[$1]" -v k="$2" 'BEGIN{IGNORECASE=1} {sub(/\r$/,"")} /^\[/{in_s=(tolower($0)==tolower(s)); next}
    in_s && index($0, k"=")==1 {print substr($0, length(k)+2); exit}' "$work/run/seen.ini"
}
expect() {  # expect SECTION KEY VALUE WHAT
  local got; got=$(value "$1" "$2")
  [ "$got" = "$3" ] || { echo "FAIL: $4: [$1] $2 is '$got', expected '$3'"; cat -A "$work/run/seen.ini"; exit 1; }
}
device="$work/run/rotator"

run_demo
expect ComPort ComPort1 "$device" "first start: the simulator's port"
expect IP IdUDPServer1 127.0.0.1 "first start: the logbook address"
expect Port IdUDPServer1 52999 "first start: the logbook port"
expect Image Image1 "$work/run/default_map.bmp" "first start: the default map"
grep -q $'\r$' "$work/run/seen.ini" || { echo "FAIL: settings not written with CR LF"; exit 1; }

# The operator chose a real port, another address and map, and moved the window.
cp "$build/default_map.bmp" "$work/my_map.bmp"
"$build/ini_set" "$work/run/options.ini" ComPort ComPort1 /dev/ttyUSB7 IP IdUDPServer1 192.168.1.5 \
  Port IdUDPServer1 6000 Image Image1 "$work/my_map.bmp" Form Form1Top 77 Form Form1Left 66
run_demo
expect ComPort ComPort1 "$device" "next start: back on the simulator"
expect IP IdUDPServer1 127.0.0.1 "next start: the logbook address"
expect Port IdUDPServer1 52999 "next start: the logbook port"
expect Image Image1 "$work/my_map.bmp" "next start: the operator's map is kept"
expect Form Form1Top 77 "next start: the window position is kept"
expect Form Form1Left 66 "next start: the window position is kept"
[ "$(grep -c -i '^ComPort1=' "$work/run/seen.ini")" = 1 ] || { echo "FAIL: ComPort1 written twice"; exit 1; }

# A map that has gone away would stop the start; the demo falls back to its own.
rm "$work/my_map.bmp"
run_demo
expect Image Image1 "$work/run/default_map.bmp" "a vanished map is replaced by the default one"
# A Hamlib controller chosen in an earlier demo: the next demo drives its
# simulator again, with the built-in protocol.
"$build/ini_set" "$work/run/options.ini" Controller Kind hamlib Controller Model 603 Controller Device /dev/ttyUSB9
run_demo
expect Controller Kind builtin "a Hamlib controller chosen in the demo is set back"
expect ComPort ComPort1 "$device" "and the port is the simulator's"
echo "PASS"
