#pragma once

#include "MorvaneCore/Evaluation/EvaluationReviewClock.h"
#include "MorvaneCore/Evaluation/EvaluationScoring.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Count, median and 90th percentile of a list of durations in seconds.
struct EvaluationDistribution {
    int64_t count = 0;
    std::optional<double> median;
    std::optional<double> p90;

    EvaluationDistribution() = default;
    explicit EvaluationDistribution(std::vector<double> values);

    nlohmann::ordered_json json() const;
    static EvaluationDistribution fromJSON(const nlohmann::json& value);
    bool operator==(const EvaluationDistribution&) const = default;
};

// How many verdicts were approved, decided (true or false) and left open.
struct EvaluationRatio {
    int64_t approved = 0;
    int64_t scored = 0;
    int64_t unresolved = 0;
    std::optional<double> ratio;

    EvaluationRatio() = default;
    explicit EvaluationRatio(const std::vector<std::optional<bool>>& verdicts);

    nlohmann::ordered_json json() const;
    static EvaluationRatio fromJSON(const nlohmann::json& value);
    bool operator==(const EvaluationRatio&) const = default;
};

struct EvaluationChoice {
    std::string id;
    std::optional<bool> approved;  // absent: unresolved
    std::optional<std::string> reason;

    nlohmann::ordered_json json() const;
    static EvaluationChoice fromJSON(const nlohmann::json& value);
    bool operator==(const EvaluationChoice&) const = default;
};

struct EvaluationStory {
    std::string id;
    std::optional<bool> approved;  // absent: unresolved
    std::optional<std::string> reason;
    int64_t restorations = 0;
    double minimumSeconds = 0;
    double maximumSeconds = 0;
    double actualSeconds = 0;

    nlohmann::ordered_json json() const;
    static EvaluationStory fromJSON(const nlohmann::json& value);
    bool operator==(const EvaluationStory&) const = default;
};

struct EvaluationSystemTime {
    double processingSeconds = 0;
    double exportSeconds = 0;
    double wallSeconds = 0;

    nlohmann::ordered_json json() const;
    static EvaluationSystemTime fromJSON(const nlohmann::json& value);
    bool operator==(const EvaluationSystemTime&) const = default;
};

// The labelled record of one review session of a candidate build, stored as
// the content of a label artifact.
struct EvaluationSessionLabel {
    enum class Evidence { synthetic, real };

    int64_t version = 1;
    std::string sessionReference;
    std::string candidateReference;
    Evidence evidence = Evidence::real;
    std::string subset;
    std::vector<EvaluationExclusion> exclusions;
    std::vector<EvaluationReviewEvent> reviewEvents;
    std::vector<EvaluationChoice> takes;
    std::vector<EvaluationStory> stories;
    std::optional<EvaluationSystemTime> systemTime;

    // Checks the references, choices, stories and system times; the version,
    // candidate, exclusions and timeline are checked where they are used.
    // Throws EvaluationError::invalidInput.
    void validate() const;

    nlohmann::ordered_json json() const;
    // The label JSON; throws JSONReadError (wrong or missing keys, an integer
    // with a fraction, an unknown evidence, outcome or event kind).
    static EvaluationSessionLabel fromJSON(const nlohmann::json& value);
    bool operator==(const EvaluationSessionLabel&) const = default;
};

inline constexpr auto evaluationEvidenceRawValues = makeRawValueTable<EvaluationSessionLabel::Evidence>(
    std::pair{EvaluationSessionLabel::Evidence::synthetic, "synthetic"},
    std::pair{EvaluationSessionLabel::Evidence::real, "real"});

} // namespace morvane
