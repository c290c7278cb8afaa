#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Foundation/RawValues.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The errors of evaluation scoring. No payloads and no message texts.
class EvaluationError final : public Error {
public:
    enum class Case { invalidInput, candidateMismatch, invalidTimeline };

    explicit EvaluationError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "EvaluationError"; }
    std::string caseName() const override;
    bool operator==(const EvaluationError&) const = default;

    Case kase;
};

enum class EvaluationGate { pass, fail, inconclusive };
inline constexpr auto evaluationGateRawValues = makeRawValueTable<EvaluationGate>(
    std::pair{EvaluationGate::pass, "pass"}, std::pair{EvaluationGate::fail, "fail"},
    std::pair{EvaluationGate::inconclusive, "inconclusive"});

// The reference rule of the evaluation side (the registry's rule with this
// side's error): throws `invalidInput`.
void evaluationReference(std::string_view text);

// One utterance a candidate's cut left out, with the reviewer's verdict.
struct EvaluationExclusion {
    enum class Outcome { correct, incorrect, critical, unresolved };

    std::string utteranceID;
    Outcome outcome = Outcome::correct;
    // A code word; required when unresolved.
    std::optional<std::string> reason;

    nlohmann::ordered_json json() const;
    // Throws JSONReadError; checks no rule (the scorer does).
    static EvaluationExclusion fromJSON(const nlohmann::json& value);
    bool operator==(const EvaluationExclusion&) const = default;
};

inline constexpr auto evaluationOutcomeRawValues = makeRawValueTable<EvaluationExclusion::Outcome>(
    std::pair{EvaluationExclusion::Outcome::correct, "correct"},
    std::pair{EvaluationExclusion::Outcome::incorrect, "incorrect"},
    std::pair{EvaluationExclusion::Outcome::critical, "critical"},
    std::pair{EvaluationExclusion::Outcome::unresolved, "unresolved"});

struct EvaluationSafety {
    int64_t scored = 0;
    int64_t correct = 0;
    int64_t critical = 0;
    int64_t unresolved = 0;
    std::optional<double> precision;
    std::optional<double> unresolvedLowerBound;
    std::optional<double> unresolvedUpperBound;

    // A record alone never passes: `fail` with any critical exclusion, else
    // `inconclusive`.
    EvaluationGate gate() const { return critical > 0 ? EvaluationGate::fail : EvaluationGate::inconclusive; }

    // The record with the precision and bounds its counts give.
    static EvaluationSafety fromCounts(int64_t scored, int64_t correct, int64_t critical, int64_t unresolved);

    nlohmann::ordered_json json() const;
    static EvaluationSafety fromJSON(const nlohmann::json& value);
    bool operator==(const EvaluationSafety&) const = default;
};

namespace EvaluationScorer {
// Checks the exclusions (distinct identifiers, references, a reason for every
// unresolved one) and counts them. Throws EvaluationError::invalidInput.
EvaluationSafety safety(const std::vector<EvaluationExclusion>& exclusions);
} // namespace EvaluationScorer

} // namespace morvane
