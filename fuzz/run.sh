#!/bin/bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a while, growing the corpora
# kept in fuzz/corpus/. Crashes are written to fuzz/crashes/.
#   fuzz/run.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build-fuzz
scripts/install-deps.sh clang libclang-rt-dev
. scripts/as-user.sh
continue_as_invoking_user "$PWD/fuzz/run.sh" "$@"
CC=clang CXX=clang++ cmake -S . -B "$build" -DVIRELO_CORE_ONLY=ON -DVIRELO_BUILD_TESTS=OFF -DVIRELO_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" >/dev/null
cmake --build "$build" -j"$(nproc)"
mkdir -p fuzz/crashes
printf '| target | seconds | executions | corpus files |\n|---|---|---|---|\n' > fuzz/last-run.md
for target in parse_integer receive datagram ini bitmap rotctld rotor_datagrams cty dx_cluster tle wsjtx elements; do
  mkdir -p "fuzz/corpus/$target"
  log="$build/fuzz_$target.log"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -max_len=16384 -rss_limit_mb=2048 \
    -artifact_prefix="fuzz/crashes/$target-" "fuzz/corpus/$target" >"$log" 2>&1 || {
      echo "fuzz_$target found a problem; see $log and fuzz/crashes/"; tail -30 "$log"; exit 1; }
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  [ -n "$execs" ] || execs=$(grep -o '#[0-9]*' "$log" | tail -1 | tr -d '#')
  files=$(ls "fuzz/corpus/$target" | wc -l)
  printf '| %s | %s | %s | %s |\n' "$target" "$seconds" "$execs" "$files" | tee -a fuzz/last-run.md
done
