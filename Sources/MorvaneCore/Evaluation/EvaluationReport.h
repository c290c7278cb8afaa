#pragma once

#include "MorvaneCore/Dataset/DatasetRegistry.h"
#include "MorvaneCore/Evaluation/EvaluationSecondaryMetrics.h"

#include <map>
#include <string>

namespace morvane {

// The candidate build being evaluated.
struct EvaluationConfiguration {
    std::string candidateReference;
    std::string appVersion;
    std::string processingConfiguration;
    std::string mediaConfiguration;

    nlohmann::ordered_json json() const;
    static EvaluationConfiguration fromJSON(const nlohmann::json& value);
    bool operator==(const EvaluationConfiguration&) const = default;
};

// The scores of one candidate against a frozen manifest, with its safety and
// review-time gates.
struct EvaluationReport {
    DatasetManifestID manifestID;
    EvaluationConfiguration configuration;
    EvaluationSafety safety;
    EvaluationGate safetyGate = EvaluationGate::inconclusive;
    EvaluationGate reviewGate = EvaluationGate::inconclusive;
    EvaluationDistribution reviewTime;
    int64_t syntheticSessions = 0;
    int64_t scoredSessions = 0;
    int64_t scoredCreators = 0;
    int64_t unscoredItems = 0;
    std::map<std::string, EvaluationSafety> subsets;
    EvaluationRatio takes;
    EvaluationRatio stories;
    int64_t storyRestorations = 0;
    int64_t storiesWithinTarget = 0;
    EvaluationDistribution processingTime;
    EvaluationDistribution exportTime;
    EvaluationDistribution wallTime;
    std::map<std::string, int64_t> unresolvedReasons;

    // Every key, in field order; the two maps sorted by key.
    nlohmann::ordered_json json() const;
    // The compact JSON text.
    std::string encoded() const;
    bool operator==(const EvaluationReport&) const = default;
};

// Thresholds of the gates.
struct EvaluationGateThresholds {
    static constexpr int64_t minimumScoredSessions = 20;
    static constexpr int64_t minimumScoredExclusions = 500;
    static constexpr int64_t minimumScoredCreators = 10;
    static constexpr double minimumPrecision = 0.98;
    static constexpr double maximumMedianReviewSeconds = 900.0;
    static constexpr int64_t acceptedLabelVersion = 1;
};

// Reads the label of every scored entry of the manifest, checks and scores the
// labels and applies the gates, in one transaction that writes nothing.
EvaluationReport evaluationReport(const DatasetRegistry& registry, const DatasetManifestID& manifest,
                                  const EvaluationConfiguration& configuration);

} // namespace morvane
