#!/usr/bin/env bash
# Builds the benchmarks in Release (installing missing packages first), makes
# their fixtures once into the build tree, runs them and ends with one line
# per comparison: "ratio <name> <value> (aim <= <aim>)".
# Usage: scripts/bench.sh [filter]   (a Google Benchmark name filter)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCHMARKS=ON
cmake --build "$build"
export MORVANE_BENCH_CACHE="$build/bench-cache"
export MORVANE_TEST_TMP="$build/bench-cache"
filter=${1:-}
logs=()

# --- MorvaneMediaBenchmarks ---------------------------------------------------
if [ -x "$build/MorvaneMediaBenchmarks" ]; then
  log="$build/MorvaneMediaBenchmarks.log"
  "$build/MorvaneMediaBenchmarks" ${filter:+--benchmark_filter="$filter"} | tee "$log"
  logs+=("$log")
fi

echo
cat "${logs[@]}" | grep '^ratio ' || true
