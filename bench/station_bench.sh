#!/bin/bash
# virelo --station beside the desktop program: CPU while idle and resident
# memory, each with the same settings (one rotator, the built-in protocol's
# simulator on a pseudo-terminal of its own reporting a standing heading,
# its rotctld port on) and nothing asking anything. The desktop program runs
# on an Xvfb of its own, as on a desktop. Prints a Markdown table.
#   station_bench.sh VIRELO ROTATOR_SIM [SECONDS]
set -euo pipefail
virelo=$(realpath "$1") sim=$(realpath "$2") seconds=${3:-30}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# CPU seconds (user + system) of a process, from /proc.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# measure NAME ARGS...: starts the program in a folder of its own with its
# simulator, lets it settle, then measures.
measure() {
  local name=$1; shift
  local dir="$work/$name"
  mkdir -p "$dir"
  "$sim" --link "$dir/rotator" --heading 123 >"$dir/sim.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "$dir/rotator" ] && break; sleep 0.1; done
  printf '[ComPort]\r\nComPort1=%s\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=%s\r\n' \
    "$dir/rotator" "$(free_port)" >"$dir/options.ini"
  (cd "$dir" && exec "$@" --settings "$dir/options.ini" >"$dir/out.log" 2>&1) &
  local pid=$!
  pids+=($pid)
  sleep 5
  local hz before after
  hz=$(getconf CLK_TCK)
  before=$(cpu_ticks "$pid")
  sleep "$seconds"
  after=$(cpu_ticks "$pid")
  local rss
  rss=$(rss_kb "$pid")
  awk -v n="$name" -v t=$((after - before)) -v hz="$hz" -v s="$seconds" -v r="$rss" \
    'BEGIN { printf "| %s | %.2f %% | %.1f MB |\n", n, 100 * t / hz / s, r / 1024 }'
  echo "$rss" >"$work/$name.rss"
  kill "$pid"
}

echo "| program | CPU while idle ($seconds s) | resident memory |"
echo "|---|---|---|"
measure "virelo --station" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$virelo" --station
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
measure "virelo (desktop)" env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=":$(cat "$work/display")" "$virelo"
station=$(cat "$work/virelo --station.rss") desktop=$(cat "$work/virelo (desktop).rss")
awk -v s="$station" -v d="$desktop" 'BEGIN { printf "\nThe station takes %.2f of the desktop program'"'"'s memory (goal: at most 0.5); its idle CPU goal is under 0.5 %% of a core.\n", s / d }'
