#pragma once

#include "MorvaneCore/Reference/ReferenceReconstruction.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace morvane {

// A source whose frame-confirmed segments at rate 1.0 drift steadily: it was
// used at a speed the matcher's rates lack.
struct ReferenceRateEvidence {
    std::string sourceID;
    double sourceSecondsPerFinalSecond = 0;
    int64_t supportingPairs = 0;
    int64_t anchors = 0;

    nlohmann::ordered_json json() const;
    // Throws JSONReadError; all four keys are required.
    static ReferenceRateEvidence fromJSON(const nlohmann::json& value);
    bool operator==(const ReferenceRateEvidence&) const = default;
};

namespace ReferenceTimingDiagnostics {
// Sorted by source id. Pure; cannot fail.
std::vector<ReferenceRateEvidence> suspectedRates(const std::vector<ReferenceMatch>& matches);
} // namespace ReferenceTimingDiagnostics

} // namespace morvane
