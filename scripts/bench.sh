#!/usr/bin/env bash
# Builds the benchmarks in Release (installing missing packages first), makes
# their fixtures once into build-bench/bench-cache and runs them; the optional
# argument filters benchmarks by name. Each benchmark program ends with one
# line per comparison: "ratio <name> <value> (aim <= <aim>)".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
{
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF \
    -DMORVANE_BUILD_BENCHMARKS=ON
  cmake --build "$build" --target MorvaneCoreBenchmarks MorvaneCloudBenchmarks MorvaneMediaBenchmarks \
    MorvaneMacBenchmarks MorvaneMacWindowBenchmarks MorvaneMacReviewBenchmarks MorvaneMacReviewEditBenchmarks
} >&2
export MORVANE_BENCH_CACHE="$build/bench-cache"
mkdir -p "$MORVANE_BENCH_CACHE"
# Repetitions in random order alternate the two sides of each comparison.
"$build/MorvaneCoreBenchmarks" --benchmark_filter="${1:-.}" --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
if [[ doubao-upload =~ ${1:-.} ]]; then
  "$build/MorvaneCloudBenchmarks"
fi

# --- MorvaneMediaBenchmarks ---------------------------------------------------
# A run takes minutes, so each side runs once per round, the sides alternating
# (MORVANE_BENCH_ROUNDS rounds of the render). Media fixtures are made by the
# tests' fixture maker, into the same cache.
MORVANE_TEST_TMP="$MORVANE_BENCH_CACHE" "$build/MorvaneMediaBenchmarks" --benchmark_filter="${1:-.}"

# --- MorvaneMacBenchmarks -----------------------------------------------------
# The service beside the store; its clips come from the tests' fixture maker.
MORVANE_TEST_TMP="$MORVANE_BENCH_CACHE" "$build/MorvaneMacBenchmarks" --benchmark_filter="${1:-.}" \
  --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
if [[ project-window-stall =~ ${1:-.} ]]; then
  MORVANE_TEST_TMP="$MORVANE_BENCH_CACHE" QT_QPA_PLATFORM=offscreen "$build/MorvaneMacWindowBenchmarks"
fi
# The review window on the talk MorvaneCoreBenchmarks built above. These two
# choose the offscreen platform themselves, with a screen that has room for
# the window's 1600 x 1000.
MORVANE_TEST_TMP="$MORVANE_BENCH_CACHE" "$build/MorvaneMacReviewBenchmarks" --benchmark_filter="${1:-.}" --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
# One line edit through the review window beside its service calls.
"$build/MorvaneMacReviewEditBenchmarks" --benchmark_filter="${1:-.}"
