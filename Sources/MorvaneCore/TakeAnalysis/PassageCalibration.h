#pragma once

#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

// How one repeated passage rates at one screening threshold, and why it is
// not cut without the creator. `reasons` always ends with the two sentences
// on unchecked boundaries and the missing quality calibration.
struct PassageSelectionAssessment {
    bool confidenceQualified = false;
    bool textQualified = false;
    // First or last utterances of takes with uncertain alignment, in input order.
    std::vector<std::string> uncertainBoundaryUtteranceIDs;
    // Other utterances of takes with uncertain alignment, in input order.
    std::vector<std::string> uncertainInteriorUtteranceIDs;
    std::vector<std::string> reasons;
    bool operator==(const PassageSelectionAssessment&) const = default;
};

// The counts over all passages of an analysis at one threshold. Every passage
// is withheld; none is ever cut automatically.
struct PassageThresholdComparison {
    double threshold = 0;
    int64_t confidenceQualifiedCount = 0;
    int64_t textQualifiedCount = 0;
    int64_t withheldCount = 0;
    int64_t automaticCutCount = 0;
    bool operator==(const PassageThresholdComparison&) const = default;
};

namespace PassageCalibration {

inline constexpr std::array<double, 4> thresholds{0.93, 0.95, 0.96, 0.99};

// Throws TakeAnalysisError: invalidConfiguration for a threshold outside
// (0, 1], passage detection off, a hypothesis without a passage or a
// configuration that fails its own check; invalidContext for repeated
// utterance ids or clip ordinals that are negative, inverted or run
// backwards; the policy's and the proposal's invalidOutput.
PassageSelectionAssessment assess(const TakeHypothesis& hypothesis, const TakeAnalysisInput& input, double threshold);

// One comparison per threshold, in threshold order; the hypotheses are also
// checked together by the decision policy.
std::vector<PassageThresholdComparison> compare(const std::vector<TakeHypothesis>& hypotheses,
                                                const TakeAnalysisInput& input);

} // namespace PassageCalibration

// The comparisons of a stored run's recommendations, of every kind and review
// state. A run whose stage has not succeeded: TakeAnalysisError invalidState.
std::vector<PassageThresholdComparison> passageCalibration(const ProjectPackageStore& store,
                                                           const std::filesystem::path& packageURL,
                                                           const AnalysisRunID& run);

} // namespace morvane
