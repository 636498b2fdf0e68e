#!/bin/bash
# Builds and runs the benchmarks and writes bench/RESULTS.md.
#   bench/run.sh [LINE_RATE_SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
scripts/install-deps.sh libbenchmark-dev python3-skyfield
. scripts/as-user.sh
continue_as_invoking_user "$PWD/bench/run.sh" "$@"
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVIRELO_BENCH=ON -DVIRELO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target benchmarks default_map virelo rotator_sim
out=bench/RESULTS.md
{
  echo "# Benchmark results"
  echo
  # Comparisons with earlier versions are written by hand, once, and kept.
  if [ -f bench/comparisons.md ]; then
    cat bench/comparisons.md
    echo
  fi
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(free -g | awk '/Mem:/{print $2}') GiB."
  echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'). Build: Release, $(g++ --version | head -1)."
  echo
  echo "## One valid report: receive, turn control, reload the map, draw, schedule the repaint"
  echo
  echo "Heading and target line drawn (a turn under way). cached: the map control as shipped;"
  echo "plain: reading and decoding the whole file with Qt's image reader at every report."
  echo
  echo "| map | bits | cached | plain | plain / cached |"
  echo "|---|---|---|---|---|"
  QT_QPA_PLATFORM=offscreen "$build/bench/report_path_bench" --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_Report/ {
      gsub(/"/, "", $1); split($1, a, "[/:]"); size=a[3]; bpp=a[5]; mode=a[7]; t[size" "bpp" "mode]=$4 }
      END { split("400 2000 6000", S, " "); split("8 24", B, " ");
        for (i=1;i<=3;i++) for (j=1;j<=2;j++) { k=S[i]" "B[j];
          printf "| %s x %s | %s | %.1f us | %.1f us | %.0f |\n", S[i], S[i], B[j],
            t[k" 0"], t[k" 1"], t[k" 1"]/t[k" 0"] } }'
  echo
  echo "## The main window under load (offscreen display, default 400 x 400 map)"
  echo
  QT_QPA_PLATFORM=offscreen "$build/bench/line_rate" "$seconds" "$PWD/$build/default_map.bmp"
  echo
  echo "## The real program under its own Xvfb, beside the floor"
  echo
  echo "bench/program_bench: the built virelo with its own settings, and the floor: the same window"
  echo "made the simplest way (bench/minimal_window.cpp --floor: a main window with a menu bar, the"
  echo "400 x 400 map and a status line, reading the same reports with QSerialPort and writing each"
  echo "into the status line). Start-up is the time to the main window being mapped, the two"
  echo "started in turn. Then both run side by side, each on a pseudo-terminal of its own, and a"
  echo "controller reports 240 times a second to one and then the other in slices of a second, the"
  echo "heading moving a degree a report; each one's CPU time (from /proc) counts in its own slices"
  echo "only, so that the load swings of a shared machine fall on both alike. Last, the program"
  echo "alone with the heading standing still."
  echo
  "$build/bench/program_bench" "$build/virelo" "$build/bench/minimal_window" "$PWD/$build/default_map.bmp" \
    "$seconds" 15
  echo
  echo "## virelo --station beside the desktop program (station_bench.sh)"
  echo
  echo "One rotator on the simulator reporting a standing heading, its rotctld port on, nobody asking;"
  echo "the desktop program on an Xvfb of its own. Goals: the station's idle CPU under 0.5 % of a core,"
  echo "its resident memory at most half the desktop program's."
  echo
  bench/station_bench.sh "$build/virelo" "$build/rotator_sim" 30
  echo
  echo "## World map: drawing the station's map and writing it (400 x 400, 24-bit BMP)"
  echo
  "$build/bench/worldmap_bench"
  echo "## Rotator server: get_pos round trips on loopback, ours vs Hamlib's rotctld"
  echo
  echo "Blocking clients each send \"p\\n\" and wait for the whole reply; the two servers take turns,"
  echo "5 runs of 5 s each; medians, and the latency of the last run. Goal: ratio at least 1.0 for 1"
  echo "client and 0.9 for 8."
  echo
  "$build/bench/rotctld_bench" 5 5
  echo
  echo "## A Hamlib controller polled on its worker thread"
  echo
  echo "Headings go to a counter (not the map); the simulator's own CPU is not counted. Polling:"
  echo "4 a second while turning, 1 a second idle. Pauses near the first row's are this machine's jitter."
  echo
  "$build/bench/hamlib_poll" 20
  echo
  echo "## The remote-control page under a flood (web_flood)"
  echo
  echo "Floods on loopback, one after another: 300 wrong passwords from 300 source addresses, 20 at"
  echo "a time, against a password stored at full cost (Argon2id); a page that sends pings as fast as"
  echo "it can and never reads; 60 connections from two addresses that send nothing or a byte now"
  echo "and then, reopened as soon as they are closed (10 s); 30 rounds of 20 heads of 64 KB, 20"
  echo "request lines of 32 KB, 20 bodies announced at 1 MB, 20 junk requests, 40 wrong passwords"
  echo "from 40 source addresses, 20 WebSocket upgrades from a foreign Origin, and 120 slow heads"
  echo "left hanging at once (beyond the connection limit). Meanwhile a 5 ms timer measures the"
  echo "longest pause of the server's event loop, and another address sends GET /login every 50 ms."
  echo "Goal: no pause over 100 ms, every probe answered 200, memory bounded."
  echo
  "$build/bench/web_flood" 30
  echo
  echo "## A busy DX cluster with the panel's cluster tab shown (cluster_flood)"
  echo
  echo "A loopback cluster sends spots from a thread of its own; the event loop's pauses are timed from"
  echo "the first spot until the list shows the newest, and a click on the map is posted halfway."
  echo "Goal: longest pause under 100 ms."
  echo
  "$build/bench/cluster_flood" 10 0 20 200 2000
  echo
  echo "## Satellites: orbit model, look angles, pass search, element files"
  echo
  echo "| benchmark | time |"
  echo "|---|---|"
  "$build/bench/sgp4_bench" --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_/ { gsub(/"/, "", $1); printf "| %s | %.3g %s |\n", $1, $4, $5 }'
  echo
  "$build/bench/catalogue_bench" "$PWD/bench/skyfield_passes.py" || echo "(goal not met)"
  echo
  "$build/bench/pointing_bench" || echo "(goal not met)"
  if [ -f fuzz/last-run.md ]; then
    echo
    echo "## Fuzzing (fuzz/run.sh): executions per target"
    echo
    cat fuzz/last-run.md
  fi
} > "$out.tmp"
mv "$out.tmp" "$out"
cat "$out"
