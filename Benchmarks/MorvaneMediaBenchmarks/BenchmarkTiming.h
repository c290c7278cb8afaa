/*
 * Keeps the wall-clock seconds of every benchmark iteration, by name, so that comparisons can be
 * printed after all runs have finished. `timed` reports each iteration's steady-clock duration to
 * Google Benchmark's manual timing and appends the same value to the shared map. `printRatio` then
 * averages two names and prints ours over theirs next to a target. `shell` runs the tools' side.
 */
#pragma once

// What the media benchmarks share: each side's seconds per run, kept for the
// "ratio" lines printed after all runs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::bench {

inline void shell(const std::string& command) {
    // Any nonzero status from std::system throws, including a shell that could not start, so a
    // failed tool run is never recorded as a fast one.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// Seconds of each run of each side.
inline std::map<std::string, std::vector<double>>& measured() {
    // A function-local static, so every benchmark file writes to and reads from one map.
    static std::map<std::string, std::vector<double>> seconds;
    return seconds;
}

inline double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values) sum += value;
    return values.empty() ? 0 : sum / double(values.size());
}

template <class Work>
void timed(benchmark::State& state, const std::string& name, Work&& work) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        measured()[name].push_back(seconds);
    }
}

inline void printRatio(const std::string& name, const std::string& ours, const std::string& theirs, double aim) {
    const auto& seconds = measured();
    // Prints nothing if either side never ran or the reference mean is zero, so there is no
    // division by zero.
    if (!seconds.count(ours) || !seconds.count(theirs) || mean(seconds.at(theirs)) <= 0) return;
    std::printf("ratio %s %.3f (aim <= %g)\n", name.c_str(), mean(seconds.at(ours)) / mean(seconds.at(theirs)), aim);
}

} // namespace morvane::bench
