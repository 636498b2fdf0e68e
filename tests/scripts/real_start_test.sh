#!/bin/bash
# ./run.sh --real (scripts/real.sh) starts the program from the build folder
# on the shipped map when the settings name none, or one that went away,
# and keeps the operator's own. A stand-in program records the settings it
# is started with; the INI writer is the real one.
#   real_start_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/build"
for f in ini_set default_map.bmp; do ln -s "$build/$f" "$work/build/$f"; done
cat > "$work/build/virelo" <<'STUB'
#!/bin/sh
here=$(dirname "$0")
cp "$here/options.ini" "$here/seen.ini" 2>/dev/null || : > "$here/seen.ini"
echo "$*" > "$here/arguments.seen"
STUB
chmod +x "$work/build/virelo"

start() {
  rm -f "$work/build/seen.ini"
  VIRELO_BUILD_DIR="$work/build" "$source_dir/scripts/real.sh" "$@" >/dev/null
  [ -f "$work/build/seen.ini" ] || { echo "FAIL: the program was not started"; exit 1; }
}
map() { grep -a -i -m1 '^Image1=' "$work/build/seen.ini" | cut -d= -f2- | tr -d '\r'; }
expect_map() {
  [ "$(map)" = "$1" ] || { echo "FAIL: $2: Image1 is '$(map)', expected '$1'"; cat -A "$work/build/seen.ini"; exit 1; }
}

start
expect_map "$work/build/default_map.bmp" "first start: the shipped map, no file dialog"

cp "$build/default_map.bmp" "$work/mine.bmp"
"$work/build/ini_set" "$work/build/options.ini" Image Image1 "$work/mine.bmp" ComPort ComPort1 /dev/ttyUSB0
start --no-port
expect_map "$work/mine.bmp" "the operator's map is kept"
grep -q '^ComPort1=/dev/ttyUSB0' "$work/build/seen.ini" || { echo "FAIL: the port setting was touched"; exit 1; }
[ "$(cat "$work/build/arguments.seen")" = "--no-port" ] || { echo "FAIL: options are not passed on"; exit 1; }

rm "$work/mine.bmp"
start
expect_map "$work/build/default_map.bmp" "a vanished map is replaced by the shipped one"
echo "PASS"
