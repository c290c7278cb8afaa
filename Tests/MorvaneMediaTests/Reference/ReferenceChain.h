#pragma once

#include "MorvaneCore/Reference/ReferenceReport.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace morvane::test {

struct ReferenceInput {
    std::string id;
    std::filesystem::path path;
};

struct ReferenceChainTimes {
    double analysisSeconds = 0;
    double matchingSeconds = 0;
    double visualSeconds = 0;
};

// The whole reconstruction as a caller puts it together: analyze every file;
// match; send each placed segment of 2 s or more through the progressive
// screening over up to 256 candidates when it is ambiguous, else through
// `resolve` over up to 8, with frames from the analyzer; make the report.
ReferenceReport reconstruct(const ReferenceInput& final, const std::vector<ReferenceInput>& sources,
                            const std::function<std::string()>& reportID, ReferenceChainTimes* times = nullptr);

} // namespace morvane::test
