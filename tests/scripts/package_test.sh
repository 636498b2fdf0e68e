#!/bin/bash
# The Debian package from end to end: cpack builds it from this build tree,
# lintian finds no error in it, apt installs it (its dependencies computed by
# dpkg-shlibdeps), the installed program starts from the menu's command under
# its own Xvfb as a fresh user would meet it (HOME and XDG folders of its own,
# no settings yet, a Russian desktop), shows its main window on the shipped
# map at once (the package's default settings), offers a Russian file dialog,
# starts without the saved port from the desktop entry's action, saves its
# settings in ~/.config/virelo/ when the session ends, and the package is
# removed again.
#   package_test.sh BUILD_DIR
# Needs root (exit 77, a CTest skip, otherwise). The package is machine-wide:
# a lock file keeps two runs (from two checkouts) apart, and a package left
# installed by an earlier run is simply replaced, then removed.
set -Eeuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing a Debian package needs root (CI runs the tests as root)"
  exit 77
fi
for tool in cpack lintian apt-get dpkg-deb Xvfb xdotool flock; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is needed (scripts/install-deps.sh --test)"; exit 1; }
done

lock_dir=/run/lock
[ -d "$lock_dir" ] || lock_dir=/tmp
exec 9>"$lock_dir/virelo-package-test.lock"
flock -w 900 9 || { echo "FAIL: another package test held the lock too long"; exit 1; }

work=$(mktemp -d)
pids=()
installed=0
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ "$installed" = 1 ]; then
    apt-get purge -y -q -o DPkg::Lock::Timeout=300 virelo >/dev/null 2>&1 || echo "could not remove the package"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
# until SECONDS COMMAND...: retries COMMAND every 0.1 s until it succeeds.
until_ok() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.1; done
}

# --- build and check the package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/pkg/virelo_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$work/pkg"; fail "no $deb"; }
lintian --fail-on error --allow-root "$deb" || fail "lintian reports errors"
# Free software, said in Debian's format: GPL-3+ for the program, LGPL-3+
# for the GSHHG tables.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/virelo/copyright >"$work/copyright"
grep -qx 'License: GPL-3+' "$work/copyright" || fail "the package's copyright does not say GPL-3+"
grep -qx 'License: LGPL-3+' "$work/copyright" || fail "the GSHHG tables lost their LGPL-3+"
cmp -s "$source/LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE is not the GPL version 3"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6serialport6 libqt6network6 libc6 libargon2-1 hamradio-files qt6-translations-l10n; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/virelo ./usr/share/virelo/read.pdf ./usr/share/virelo/default_map.bmp ./usr/share/virelo/options.ini \
  ./usr/share/applications/virelo.desktop ./usr/share/man/man1/virelo.1.gz \
  ./usr/share/icons/hicolor/128x128/apps/virelo.png ./usr/share/doc/virelo/copyright \
  ./lib/systemd/system/virelo-station.service ./usr/lib/sysusers.d/virelo.conf; do
  grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done

# --- install
apt-get install -y -q --reinstall --no-install-recommends -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install"; }
installed=1
desktop=/usr/share/applications/virelo.desktop
grep -qx 'Exec=virelo' "$desktop" || fail "the desktop entry's command: $(grep Exec "$desktop")"
grep -q '^Categories=.*HamRadio;' "$desktop" || fail "the desktop entry is not in HamRadio"
grep -qx 'Exec=virelo --no-port' "$desktop" || fail "the desktop entry has no action starting without the port"
grep -qx 'Name\[ru\]=Запустить без порта' "$desktop" || fail "the action is not named in Russian"
[ "$(env -i PATH=/usr/bin:/bin virelo --version)" = "virelo $version" ] || fail "virelo --version"

# --- the station as a service: a unit systemd accepts, disabled until the
# operator enables it, a system user of its own in dialout that can run it
unit=/lib/systemd/system/virelo-station.service
systemd-analyze verify "$unit" >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "systemd-analyze verify $unit"; }
[ "$(systemctl is-enabled virelo-station.service 2>/dev/null || true)" != enabled ] || fail "the service is enabled"
id -nG virelo | grep -qw dialout || fail "the system user virelo is not in dialout: $(id virelo 2>&1)"
state=$(mktemp -d)  # beside $work, which the user virelo cannot enter
chown virelo:virelo "$state"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=%s\r\n[Controller]\r\nKind=hamlib\r\nModel=1\r\n' "$port" >"$state/options.ini"
chown virelo:virelo "$state/options.ini"
setpriv --reuid=virelo --regid=virelo --init-groups env -i PATH=/usr/bin:/bin virelo --station --settings "$state/options.ini" 2>"$work/station.log" &
station=$!
pids+=($station)
ask() { python3 -c 'import socket,sys; s=socket.create_connection(("127.0.0.1",int(sys.argv[1])),2); s.sendall(b"p\n"); print(s.recv(100).decode().split()[0])' "$port" 2>/dev/null; }
until_ok 20 ask >/dev/null || fail "the station as virelo did not answer rotctld: $(cat "$work/station.log")"
kill -TERM "$station"
wait "$station" || fail "the station did not end cleanly on SIGTERM: $(cat "$work/station.log")"
grep -q 'Станция остановлена' "$work/station.log" || fail "the station's journal: $(cat "$work/station.log")"
rm -rf "$state"

# --- first start as a fresh user, on a display of its own
home="$work/home"
mkdir -p "$home"
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
until_ok 60 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(head -1 "$work/display")"
app_env=(env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display" LANG=ru_RU.UTF-8)
"${app_env[@]}" virelo >"$work/virelo.log" 2>&1 &
app=$!
pids+=($app)
x() { "${app_env[@]}" xdotool "$@" 2>/dev/null; }
visible() { x search --onlyvisible --pid "$app" --name "$1" | head -1; }

# No settings yet: the package's defaults name the shipped map, and the main
# window comes straight away.
main=""
until_ok 60 eval 'main=$(visible "^Virelo v1$") && [ -n "$main" ]' ||
  fail "the main window did not appear; the program said: $(cat "$work/virelo.log")"
grep -q $'^Image1=/usr/share/virelo/default_map.bmp\r$' "$home/.config/virelo/options.ini" ||
  fail "the shipped defaults were not copied: $(find "$home" -type f)"
# "Настройки → Карта": Qt's own file dialog speaks Russian.
x windowfocus --sync "$main" || true
height=$(x getwindowgeometry "$main" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
menu_middle=$(( (height - 547) / 2 ))
x mousemove --window "$main" 25 "$menu_middle" click 1
sleep 0.5
x key Down Return
until_ok 20 eval '[ -n "$(visible "^Открыть$")" ]' || fail "no Russian file dialog (Открыть)"
x key Escape
sleep 0.5

# The desktop session ends (log-out sends SIGTERM): the program saves its
# settings as its Exit command does.
kill -TERM "$app"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the program did not end on SIGTERM"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status: $(cat "$work/virelo.log")"

ini="$home/.config/virelo/options.ini"
[ -f "$ini" ] || fail "no settings in $ini (found: $(find "$home" -type f))"
grep -q $'^Image1=/usr/share/virelo/default_map.bmp\r$' "$ini" || fail "the map was not saved: $(cat -A "$ini")"
grep -q '^Form1Top=' "$ini" || fail "the window position was not saved: $(cat -A "$ini")"
[ ! -e /usr/bin/options.ini ] || fail "settings were written into /usr/bin"
[ "$(stat -c %a "$home/.config/virelo")" = 700 ] || fail "the settings folder is not private"

# The desktop entry's action: the saved port is missing, yet the window opens
# (in the "choose a port" state) and the port's name is kept.
sed -i 's|^\[ComPort\]\r$|&|; s|^ComPort1=.*|ComPort1=/dev/virelo-no-such-adapter\r|' "$ini"
grep -q '^ComPort1=/dev/virelo-no-such-adapter' "$ini" ||
  printf '[ComPort]\r\nComPort1=/dev/virelo-no-such-adapter\r\n' >>"$ini"
"${app_env[@]}" virelo --no-port >"$work/virelo.log" 2>&1 &
app=$!
pids+=($app)
until_ok 60 eval 'main=$(visible "^Virelo v1$") && [ -n "$main" ]' ||
  fail "started without the port, the main window did not appear: $(cat "$work/virelo.log")"
kill -TERM "$app"
wait "$app" || true
grep -q '^ComPort1=/dev/virelo-no-such-adapter' "$ini" || fail "the saved port was lost: $(cat -A "$ini")"

# --- remove
apt-get purge -y -q -o DPkg::Lock::Timeout=300 virelo >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge"; }
installed=0
[ ! -e /usr/bin/virelo ] && [ ! -e /usr/share/virelo ] || fail "files left after removal"
echo "PASS"
