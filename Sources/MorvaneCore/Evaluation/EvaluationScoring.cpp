/*
 * Implements the evaluation error names, the reference check, exclusion JSON and the safety
 * record. EvaluationScorer::safety checks one session's exclusions and tallies them by outcome.
 * fromCounts turns tallies into precision and bounds; the same step combines summed counts across
 * sessions in the report.
 */
#include "MorvaneCore/Evaluation/EvaluationScoring.h"

#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/JSON/JSONReader.h"

#include <set>

namespace morvane {

std::string EvaluationError::caseName() const {
    switch (kase) {
    case Case::invalidInput: return "invalidInput";
    case Case::candidateMismatch: return "candidateMismatch";
    case Case::invalidTimeline: return "invalidTimeline";
    }
    // Reached only for a value outside the enum's cases, and returns an empty name.
    return {};
}

void evaluationReference(std::string_view text) {
    if (!TextComparison::isValidReference(text)) throw EvaluationError(EvaluationError::Case::invalidInput);
}

nlohmann::ordered_json EvaluationExclusion::json() const {
    nlohmann::ordered_json object;
    object["utteranceID"] = utteranceID;
    object["outcome"] = std::string(evaluationOutcomeRawValues.text(outcome));
    if (reason) object["reason"] = *reason;
    return object;
}

EvaluationExclusion EvaluationExclusion::fromJSON(const nlohmann::json& value) {
    EvaluationExclusion exclusion;
    exclusion.utteranceID = requiredString(value, "utteranceID");
    const auto outcome = evaluationOutcomeRawValues.value(requiredString(value, "outcome"));
    if (!outcome) throw JSONReadError(JSONReadError::Case::typeMismatch, "Unknown exclusion outcome");
    exclusion.outcome = *outcome;
    exclusion.reason = optionalString(value, "reason");
    return exclusion;
}

// For example, 8 scored with 6 correct and 2 unresolved gives precision 6/8 = 0.75 and bounds 6/10
// = 0.6 and 8/10 = 0.8: the bounds count every unresolved exclusion as wrong, then as right.
EvaluationSafety EvaluationSafety::fromCounts(int64_t scored, int64_t correct, int64_t critical, int64_t unresolved) {
    EvaluationSafety safety{scored, correct, critical, unresolved, std::nullopt, std::nullopt, std::nullopt};
    // With nothing scored, precision stays empty; with nothing scored or unresolved, both bounds
    // stay empty too.
    if (scored > 0) safety.precision = static_cast<double>(correct) / static_cast<double>(scored);
    const int64_t decided = scored + unresolved;
    if (decided > 0) {
        safety.unresolvedLowerBound = static_cast<double>(correct) / static_cast<double>(decided);
        safety.unresolvedUpperBound = static_cast<double>(correct + unresolved) / static_cast<double>(decided);
    }
    return safety;
}

nlohmann::ordered_json EvaluationSafety::json() const {
    nlohmann::ordered_json object;
    object["scored"] = scored;
    object["correct"] = correct;
    object["critical"] = critical;
    object["unresolved"] = unresolved;
    if (precision) object["precision"] = *precision;
    if (unresolvedLowerBound) object["unresolvedLowerBound"] = *unresolvedLowerBound;
    if (unresolvedUpperBound) object["unresolvedUpperBound"] = *unresolvedUpperBound;
    return object;
}

EvaluationSafety EvaluationSafety::fromJSON(const nlohmann::json& value) {
    return EvaluationSafety{
        requiredInt64(value, "scored"),
        requiredInt64(value, "correct"),
        requiredInt64(value, "critical"),
        requiredInt64(value, "unresolved"),
        optionalDouble(value, "precision"),
        optionalDouble(value, "unresolvedLowerBound"),
        optionalDouble(value, "unresolvedUpperBound"),
    };
}

EvaluationSafety EvaluationScorer::safety(const std::vector<EvaluationExclusion>& exclusions) {
    // Duplicate utterance identifiers are caught before any reference check; the set size falls
    // below the count when any identifier repeats.
    std::set<std::string_view> identifiers;
    for (const auto& exclusion : exclusions) identifiers.insert(exclusion.utteranceID);
    if (identifiers.size() != exclusions.size()) throw EvaluationError(EvaluationError::Case::invalidInput);
    int64_t scored = 0, correct = 0, critical = 0, unresolved = 0;
    for (const auto& exclusion : exclusions) {
        evaluationReference(exclusion.utteranceID);
        // A reason is optional except for unresolved outcomes, but any reason that is given must
        // pass the reference rule, whatever the outcome.
        if (exclusion.reason) {
            evaluationReference(*exclusion.reason);
        } else if (exclusion.outcome == EvaluationExclusion::Outcome::unresolved) {
            throw EvaluationError(EvaluationError::Case::invalidInput);
        }
        switch (exclusion.outcome) {
        // Correct, incorrect and critical all count as scored; a critical exclusion is never
        // correct, and an unresolved one is kept out of scored.
        case EvaluationExclusion::Outcome::correct: ++scored, ++correct; break;
        case EvaluationExclusion::Outcome::incorrect: ++scored; break;
        case EvaluationExclusion::Outcome::critical: ++scored, ++critical; break;
        case EvaluationExclusion::Outcome::unresolved: ++unresolved; break;
        }
    }
    return EvaluationSafety::fromCounts(scored, correct, critical, unresolved);
}

} // namespace morvane
