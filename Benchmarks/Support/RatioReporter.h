#pragma once

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace morvane::bench {

// Prints the runs as a plain table and then, for each "<name>/ours" beside a
// "<name>/floor", the lines "time <name> <ms> ms" and "ratio <name> <value>
// (aim <= <aim>)", without colour codes so that a script can read them.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Name, aim in milliseconds (0: none), aim of the ratio.
    using Aim = std::tuple<std::string, int, double>;

    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
            milliseconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printComparisons(const std::vector<Aim>& aims) const {
        for (const auto& [name, timeAim, ratioAim] : aims) {
            const auto ours = milliseconds_.find(name + "/ours");
            const auto floor = milliseconds_.find(name + "/floor");
            if (ours == milliseconds_.end()) continue;
            std::cout << "time " << name << " " << ours->second << " ms";
            if (timeAim > 0) std::cout << " (aim <= " << timeAim << ")";
            std::cout << "\n";
            if (floor == milliseconds_.end() || floor->second <= 0) continue;
            std::cout << "ratio " << name << " " << ours->second / floor->second << " (aim <= " << ratioAim << ")\n";
        }
    }

private:
    std::map<std::string, double> milliseconds_;
};

} // namespace morvane::bench
