#!/bin/bash
# Builds virelo.exe for 64-bit Windows against the Qt that
# scripts/windows-qt.sh cross-built into its cache, lays it out as the
# operator gets it (build-win/virelo-<version>-win64/: the program, the Qt
# DLLs and plugins it loads, Qt's Russian dialogs, the guide, the shipped
# map and the prefix table cty.dat), and tries that folder under wine on a virtual display of its own:
#   - the program starts with options.ini beside it, its port COM5, which wine
#     maps to a pseudo-terminal of this script, and draws its map (picture:
#     docs/windows.png, or build-win/smoke/ with --no-picture)
#   - a click on the map sends the controller three digits and CR
#   - the controller's report "123" CR shows in the window (read back through
#     the program's rotctld server, and on the picture)
#   - closing the window writes options.ini with the window's six values
#   - virelo.exe --station --settings FILE, without a display, with one
#     rotator on COM5 and a rotctld port: the controller's report is the
#     heading rotctld answers, a rotctld turn goes out on COM5, the journal
#     (standard error) tells the start and the link, and FILE stays as written
# Without the Qt cache it says so and exits 0: it never builds Qt itself. The
# other libraries (libargon2) come from the cache of scripts/windows-extras.sh,
# built here when missing (seconds).
#   scripts/windows-program.sh [--no-picture] [--build-only]
# The generated files (coastline tables, map, guide, icon) come from the
# tools of the native build tree ($VIRELO_BUILD_DIR or build/, built here
# when missing). Needs the packages of scripts/install-deps.sh --test.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
picture=docs/windows.png
build_only=0
for arg in "$@"; do
  case "$arg" in
    --no-picture) picture="" ;;
    --build-only) build_only=1 ;;
    *) echo "Unknown option $arg" >&2; exit 2 ;;
  esac
done

# The cache of the Qt for Windows: the one for the Debian sources apt offers
# now, else the newest complete one (a machine without deb-src entries).
cache=""
if cache=$(scripts/windows-qt.sh --print-cache 2>/dev/null) && [ -f "$cache/.complete" ]; then
  :
else
  wanted=${cache:-${XDG_CACHE_HOME:-$HOME/.cache}/virelo/win-qt-<Debian source versions>}
  cache=""
  if [ -z "${VIRELO_WIN_QT_CACHE:-}" ]; then
    for c in $(ls -1dt "${XDG_CACHE_HOME:-$HOME/.cache}"/virelo/win-qt-*/ 2>/dev/null); do
      if [ -f "$c/.complete" ]; then cache=${c%/}; break; fi
    done
  fi
  if [ -z "$cache" ]; then
    echo "Windows program: skipped: no Qt cache at $wanted; build it with scripts/windows-qt.sh"
    exit 0
  fi
fi
echo "Windows program: Qt for Windows from $cache"

# quietly LOG COMMAND...: the command's output goes to LOG, shown only when
# it fails.
quietly() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "Failed: $* (whole output: $log)" >&2
    return 1
  fi
}

host="${VIRELO_BUILD_DIR:-build}"
build="${VIRELO_WIN_PROGRAM_BUILD_DIR:-build-win}"
mkdir -p "$build" "$host"
host=$(cd "$host" && pwd)
build=$(cd "$build" && pwd)
jobs=${VIRELO_WIN_JOBS:-2}

# The other libraries for Windows (libargon2): scripts/windows-extras.sh
# builds them in seconds when their cache is missing; without deb-src or
# the archive, the newest complete cache serves.
extras=""
if quietly "$build/extras.log" scripts/windows-extras.sh; then
  extras=$(scripts/windows-extras.sh --print-cache)
elif [ -z "${VIRELO_WIN_EXTRAS_CACHE:-}" ]; then
  for c in $(ls -1dt "${XDG_CACHE_HOME:-$HOME/.cache}"/virelo/win-extras-*/ 2>/dev/null); do
    if [ -f "$c/.complete" ]; then extras=${c%/}; break; fi
  done
fi
if [ -z "$extras" ]; then
  echo "Windows program: no cache of the other libraries for Windows (scripts/windows-extras.sh failed)" >&2
  exit 1
fi
echo "Windows program: libargon2 for Windows from $extras"
host_tools=(make_coastlines make_map make_help make_icon)

echo "Windows program: the generators from the native tree $host/"
if [ ! -f "$host/CMakeCache.txt" ]; then
  quietly "$build/host-configure.log" cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
quietly "$build/host-build.log" nice -n 19 cmake --build "$host" -j"$jobs" --target "${host_tools[@]}"

echo "Windows program: building virelo.exe with mingw-w64 in $build/"
# No libmosquitto for Windows yet: the program says "MQTT недоступен в этой сборке".
quietly "$build/configure.log" cmake -S . -B "$build" --toolchain "$cache/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRELO_WERROR=ON -DVIRELO_BUILD_TESTS=OFF -DVIRELO_MQTT=OFF \
  -DVIRELO_HOST_TOOLS_DIR="$host" -DQT_ADDITIONAL_PACKAGES_PREFIX_PATH="$extras"
quietly "$build/build.log" nice -n 19 cmake --build "$build" -j"$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# The folder an operator unpacks: virelo.exe and what it loads, as
# windeployqt would lay it out (Qt finds its plugins beside the program).
dist="$build/virelo-$version-win64"
rm -rf "$dist"
mkdir -p "$dist"/{platforms,styles,imageformats,translations}
cp "$build/virelo.exe" "$dist/"
for module in Core Gui Widgets Network SerialPort WebSockets; do cp "$cache/bin/Qt6$module.dll" "$dist/"; done
cp "$cache/plugins/platforms/qwindows.dll" "$dist/platforms/"
cp "$cache/plugins/styles/qwindowsvistastyle.dll" "$dist/styles/"
# Maps and icons the picture dialog offers besides the bitmaps it reads itself.
for format in qjpeg qico; do cp "$cache/plugins/imageformats/$format.dll" "$dist/imageformats/"; done
# Qt's dialogs in Russian: Debian's translations of the same Qt release.
cp /usr/share/qt6/translations/qtbase_ru.qm "$dist/translations/"
cp "$build/default_map.bmp" "$build/read.pdf" "$dist/"
# The prefix table for call signs and spots (Debian's hamradio-files, MIT),
# read beside the program on Windows.
cp /usr/share/hamradio-files/cty.dat "$dist/"
x86_64-w64-mingw32-strip "$dist/virelo.exe"
# Every DLL the program and its plugins import must be there or be Windows' own.
# (Windows' own: those MinGW-w64 has import libraries for.)
missing=$(for f in "$dist"/*.exe "$dist"/*.dll "$dist"/*/*.dll; do
  x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\tDLL Name: //p'
done | sort -u | while read -r dll; do
  lower=$(echo "${dll%.*}" | tr '[:upper:]' '[:lower:]')
  [ -f "$dist/$dll" ] || [ -f "/usr/x86_64-w64-mingw32/lib/lib$lower.a" ] || [[ $lower == api-ms-win-* ]] || echo "$dll"
done)
if [ -n "$missing" ]; then
  echo "Windows program: $dist/ lacks DLLs that are not Windows' own: $missing" >&2
  exit 1
fi
echo "Windows program: $dist/ ($(du -sh "$dist" | cut -f1)) in $((SECONDS - started)) s"
[ "$build_only" = 1 ] && exit 0

# --- The program under wine ---------------------------------------------
. scripts/wine-prefix.sh
use_wine || { echo "wine64 is missing (package wine64)" >&2; exit 1; }
smoke="$build/smoke"
rm -rf "$smoke"
mkdir -p "$smoke"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT
make_wine_prefix "Windows program" "$build/wineboot.log" || exit 1

# A display of its own.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$smoke/display" 2>"$smoke/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$smoke/display" ] && break; sleep 0.1; done
[ -s "$smoke/display" ] || { echo "Xvfb did not start" >&2; cat "$smoke/xvfb.log"; exit 1; }
export DISPLAY=":$(head -1 "$smoke/display")"

# The controller's end of the line: a pseudo-terminal whose other side wine
# shows the program as COM5. What the program sends lands in rx; a line
# written to the fifo tx goes to the program.
mkfifo "$smoke/tx"
python3 - "$smoke" <<'PY' &
import os, select, sys, tty
smoke = sys.argv[1]
master, slave = os.openpty()
tty.setraw(slave)
with open(os.path.join(smoke, "pty"), "w") as f:
    f.write(os.ttyname(slave))
tx = os.open(os.path.join(smoke, "tx"), os.O_RDONLY | os.O_NONBLOCK)
with open(os.path.join(smoke, "rx"), "ab", buffering=0) as rx:
    while True:
        ready, _, _ = select.select([master, tx], [], [], 1.0)
        if master in ready:
            rx.write(os.read(master, 1024))
        if tx in ready:
            data = os.read(tx, 1024)
            if data:
                os.write(master, data)
            else:
                os.close(tx)
                tx = os.open(os.path.join(smoke, "tx"), os.O_RDONLY | os.O_NONBLOCK)
PY
pids+=($!)
for _ in $(seq 50); do [ -s "$smoke/pty" ] && break; sleep 0.1; done
[ -s "$smoke/pty" ] || { echo "The pseudo-terminal did not start" >&2; exit 1; }
: >"$smoke/rx"
ln -sfn "$(cat "$smoke/pty")" "$WINEPREFIX/dosdevices/com5"

run="$smoke/virelo-$version-win64"
cp -r "$dist" "$run"
# The map lies in a Cyrillic folder, and options.ini names it in
# Windows-1251, as an earlier Windows program wrote it.
mkdir -p "$run/Карты"
cp "$run/default_map.bmp" "$run/Карты/карта.bmp"
map=$("$wine" winepath -w "$run/Карты/карта.bmp" 2>/dev/null | tr -d '\r' | iconv -f UTF-8 -t CP1251)
rotctld_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=52019\r\n[ComPort]\r\nComPort1=COM5\r\n[Image]\r\nImage1=%s\r\n[Form]\r\nForm1Top=10\r\nForm1Left=10\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldAddress=127.0.0.1\r\nRotctldPort=%s\r\n' \
  "$map" "$rotctld_port" >"$run/options.ini"

echo "Windows program: starting virelo.exe under $("$wine" --version) on display $DISPLAY, COM5 -> $(cat "$smoke/pty")"
"$wine" "$run/virelo.exe" >"$smoke/virelo.log" 2>&1 &
program=$!
pids+=($program)
window=""
for _ in $(seq 150); do
  window=$(xdotool search --onlyvisible --name '^Virelo v1$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$window" ]; then
  import -window root "$smoke/no-window.png" 2>/dev/null || true
  cat "$smoke/virelo.log"
  echo "Windows program: no main window within 30 s (screen: $smoke/no-window.png)" >&2
  exit 1
fi
sleep 3
import -window root "$smoke/started.png"
failures=0
check() {
  if [ "$1" = ok ]; then echo "  ok: $2"; else echo "  FAILED: $2" >&2; failures=$((failures + 1)); fi
}

# A click on the map: a turn command, three digits and CR, on the line.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH / 2 + 80)) $((HEIGHT / 2 - 60)) click 1
sent=""
for _ in $(seq 50); do
  sent=$(od -An -c "$smoke/rx" | tr -d ' \n')
  [[ $sent =~ [0-9]{3}\\r ]] && break
  sleep 0.1
done
[[ $sent =~ ([0-9]{3})\\r ]] && check ok "the map click sent ${BASH_REMATCH[1]} CR to COM5" ||
  check failed "the map click sent three digits and CR to COM5 (the line carried: '${sent}')"

# The controller reports 123: the window shows it, and so does the program's
# rotctld server, which answers from the same session.
printf '123\r' >"$smoke/tx"
heading=""
for _ in $(seq 50); do
  heading=$(python3 - "$rotctld_port" <<'PY' 2>/dev/null || true
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2)
s.sendall(b"p\n")
print(s.recv(100).decode().split()[0])
PY
)
  [[ $heading =~ ^123(\.0+)?$ ]] && break
  sleep 0.2
done
[[ $heading =~ ^123(\.0+)?$ ]] && check ok "the report 123 CR from COM5 is the heading (rotctld p: $heading)" ||
  check failed "the report 123 CR from COM5 became the heading (rotctld p: '${heading}')"
sleep 1.5
import -window root "$smoke/report.png"
if [ -n "$picture" ]; then
  # The window alone, as the other pictures of the program.
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$picture"
  echo "  wrote $picture"
fi

# Closing the window (WM_CLOSE, as its close button) writes the six values.
# A save replaces the file even when its content comes out the same: its
# modification time tells. (Not its inode: six saves in a row may well end
# on the number the first one freed.)
written_before=$(stat -c %y "$run/options.ini")
# Alt+F4 on the main window (taskkill would also close Qt's own hidden
# windows, which can end the event loop before the main window's turn).
xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4 >"$smoke/close.log" 2>&1 || true
for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program" 2>/dev/null; then
  check failed "virelo.exe ended when its window was closed"
else
  keys=0
  for key in '^\[IP\]' '^\[Port\]' '^\[ComPort\]' '^\[Image\]' '^\[Form\]' '^IdUDPServer1=127\.0\.0\.1' \
    '^IdUDPServer1=52019' '^ComPort1=COM5' '^Image1=.*\\Карты\\карта\.bmp$' '^Form1Top=-?[0-9]+' '^Form1Left=-?[0-9]+'; do
    # (read back from Windows-1251, which options.ini is kept in)
    tr -d '\r' <"$run/options.ini" | iconv -f CP1251 -t UTF-8 | grep -q -E "$key" && keys=$((keys + 1))
  done
  if [ "$keys" = 11 ] && [ "$(stat -c %y "$run/options.ini")" != "$written_before" ]; then
    check ok "closing the window wrote options.ini in Windows-1251: $(tr -d '\r' <"$run/options.ini" | iconv -f CP1251 -t UTF-8 | grep -E '^(IdUDPServer1|ComPort1|Image1|Form1Top|Form1Left)=' | tr '\n' ' ')"
  else
    tr -d '\r' <"$run/options.ini" | iconv -f CP1251 -t UTF-8 | sed 's/^/    /'
    check failed "closing the window wrote options.ini with [IP] [Port] [ComPort] [Image] [Form] (keys found: $keys of 11; written $written_before, and $(stat -c %y "$run/options.ini") after closing)"
  fi
fi

# --- The station: no window, no display -----------------------------------
# virelo.exe --station --settings FILE with one rotator on COM5 (the same
# pseudo-terminal) and a rotctld port: the controller's report becomes the
# heading rotctld answers, a rotctld turn goes out on the line, and the
# settings file stays as it was written. A Windows program takes no signal:
# the station ends with wine.
kill "$program" 2>/dev/null || true
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
station_dir="$smoke/station"
mkdir -p "$station_dir"
station_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[ComPort]\r\nComPort1=COM5\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldAddress=127.0.0.1\r\nRotctldPort=%s\r\n' \
  "$station_port" >"$station_dir/options.ini"
cp "$station_dir/options.ini" "$smoke/station-options.written"
: >"$smoke/rx"
echo "Windows program: starting virelo.exe --station without a display, COM5 -> $(cat "$smoke/pty"), rotctld on $station_port"
settings_path=$("$wine" winepath -w "$station_dir/options.ini" 2>/dev/null | tr -d '\r')
env -u DISPLAY "$wine" "$run/virelo.exe" --station --settings "$settings_path" >"$smoke/station.log" 2>&1 &
station=$!
pids+=($station)
# rotctld REQUEST: the first line of the station's answer, or nothing.
rotctld() {
  python3 - "$station_port" "$1" <<'PY' 2>/dev/null || true
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2)
s.sendall(sys.argv[2].encode() + b"\n")
print(s.recv(100).decode().split("\n")[0])
PY
}
# The controller reports 234 until the station has it (the station may open
# the port after the first report).
heading=""
for _ in $(seq 60); do
  kill -0 "$station" 2>/dev/null || break
  printf '234\r' >"$smoke/tx"
  heading=$(rotctld p)
  [[ $heading =~ ^234(\.0+)?$ ]] && break
  sleep 0.5
done
[[ $heading =~ ^234(\.0+)?$ ]] && check ok "the station: the report 234 CR from COM5 is the heading (rotctld p: $heading)" ||
  check failed "the station: the report 234 CR from COM5 became the heading (rotctld p: '${heading}')"
answer=$(rotctld 'P 200 0')
sent=""
for _ in $(seq 50); do
  sent=$(od -An -c "$smoke/rx" | tr -d ' \n')
  [[ $sent =~ 200\\r ]] && break
  sleep 0.1
done
[ "$answer" = "RPRT 0" ] && [[ $sent =~ 200\\r ]] && check ok "the station: rotctld P 200 0 answered $answer and sent 200 CR to COM5" ||
  check failed "the station: rotctld P 200 0 sent 200 CR to COM5 (answer '$answer', the line carried: '${sent}')"
if kill -0 "$station" 2>/dev/null; then
  check ok "the station ran without a display until it was ended"
else
  check failed "the station ran without a display until it was ended"
fi
"$wineserver" -k 2>/dev/null || true
wait "$station" 2>/dev/null || true
grep -q 'станция без окон' "$smoke/station.log" && grep -q 'Ротатор 1: связь есть' "$smoke/station.log" &&
  check ok "the station's journal told its start and the link ($(grep -c . "$smoke/station.log") lines)" ||
  check failed "the station's journal told its start and the link: $(sed 's/^/    /' "$smoke/station.log")"
cmp -s "$station_dir/options.ini" "$smoke/station-options.written" &&
  check ok "the station left its options.ini as it was written" ||
  check failed "the station left its options.ini as it was written: $(tr -d '\r' <"$station_dir/options.ini" | sed 's/^/    /')"

if [ "$failures" -gt 0 ]; then
  echo "Windows program: $failures check(s) failed under wine (program output: $smoke/virelo.log, screens: $smoke/)" >&2
  exit 1
fi
echo "Windows program: passed under wine in $((SECONDS - started)) s"
