/*
 * Rates repeated-passage hypotheses for automatic selection and explains why each one stays
 * withheld. assess checks the threshold and the input and runs the decision policy on the single
 * hypothesis. It then resolves the passage's takes against the input's utterance order, sorts
 * uncertain utterances into boundary and interior ones, and gathers the flags behind textQualified
 * and the reasons. compare runs assess for each hypothesis at each fixed threshold and counts the
 * qualified ones. passageCalibration feeds compare every recommendation of a stored run whose
 * stage succeeded.
 */
#include "MorvaneCore/TakeAnalysis/PassageCalibration.h"

#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/TakeAnalysis/PassageTakes.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisPolicy.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace morvane::PassageCalibration {

namespace {

[[noreturn]] void fail(TakeAnalysisError::Case kase) { throw TakeAnalysisError(kase); }

// Rejects input that later index lookups rely on. Ids must be unique, so the position map in
// assess has one entry per id. Each utterance's clip ordinals must be non-negative, with the last
// not before the first. First ordinals must not decrease along the list: for example, 3 then 2
// fails, while 3 then 3 passes.
void validateInput(const TakeAnalysisInput& input) {
    std::unordered_set<std::string> ids;
    for (const TakeAnalysisUtterance& utterance : input.utterances) {
        if (!ids.insert(utterance.id).second) fail(TakeAnalysisError::Case::invalidContext);
    }
    for (const TakeAnalysisUtterance& utterance : input.utterances) {
        if (utterance.firstClipOrdinal < 0 || utterance.lastClipOrdinal < utterance.firstClipOrdinal) {
            fail(TakeAnalysisError::Case::invalidContext);
        }
    }
    for (size_t i = 1; i < input.utterances.size(); ++i) {
        if (input.utterances[i].firstClipOrdinal < input.utterances[i - 1].firstClipOrdinal) {
            fail(TakeAnalysisError::Case::invalidContext);
        }
    }
    input.configuration.validate();
}

// Passage detection must be set to true; any other value is an invalid configuration.
void requirePassageMode(const TakeAnalysisInput& input) {
    if (input.configuration.passageDetection != true) fail(TakeAnalysisError::Case::invalidConfiguration);
}

} // namespace

PassageSelectionAssessment assess(const TakeHypothesis& hypothesis, const TakeAnalysisInput& input, double threshold) {
    // The threshold must lie in (0, 1]: 0 and NaN fail, 1 passes.
    if (!std::isfinite(threshold) || threshold <= 0 || threshold > 1) fail(TakeAnalysisError::Case::invalidConfiguration);
    requirePassageMode(input);
    if (!hypothesis.passage) fail(TakeAnalysisError::Case::invalidConfiguration);
    validateInput(input);
    // Called only for its checks: its decisions are discarded, and any error it throws ends the
    // assessment.
    TakeAnalysisPolicy::decisions({hypothesis}, input);

    std::vector<std::string> allIDs;
    std::unordered_map<std::string, size_t> positions;
    for (const TakeAnalysisUtterance& utterance : input.utterances) {
        positions.emplace(utterance.id, allIDs.size());
        allIDs.push_back(utterance.id);
    }
    const PassageTakeProposal& proposal = *hypothesis.passage;
    const auto takes = passageMembers(proposal, allIDs);

    // Worked example: takes [u1,u2,u3] and [u5,u6] give boundary {u1,u3,u5,u6} and members
    // {u1,u2,u3,u5,u6}. u4, which lies between the takes, is in neither set. A one-utterance take
    // is both first and last, so it counts as boundary.
    std::unordered_set<std::string> boundary;
    std::unordered_set<std::string> members;
    for (const auto& take : takes) {
        boundary.insert(take.front());
        boundary.insert(take.back());
        members.insert(take.begin(), take.end());
    }
    const std::unordered_set<std::string> uncertain(input.uncertainAlignmentUtteranceIDs.begin(),
                                                    input.uncertainAlignmentUtteranceIDs.end());
    PassageSelectionAssessment assessment;
    // Walks allIDs rather than the uncertain list, so both outputs keep input order and skip
    // uncertain ids the input does not know. A boundary id is never also listed as interior.
    for (const std::string& id : allIDs) {
        if (!uncertain.contains(id)) continue;
        if (boundary.contains(id)) {
            assessment.uncertainBoundaryUtteranceIDs.push_back(id);
        } else if (members.contains(id)) {
            assessment.uncertainInteriorUtteranceIDs.push_back(id);
        }
    }
    // The policy has checked that the group's ids are known and ascending.
    const size_t first = positions.at(hypothesis.utteranceIDs.front());
    const size_t last = positions.at(hypothesis.utteranceIDs.back());
    bool crossesIncomplete = false;
    // The span runs from the first clip ordinal of the group's first utterance to the last clip
    // ordinal of its last, with both ends included. For example, span 4..7 with unresolved {7} is
    // flagged, but {8} is not.
    for (const int64_t ordinal : input.unresolvedClipOrdinals) {
        crossesIncomplete = crossesIncomplete || (ordinal >= input.utterances[first].firstClipOrdinal &&
                                                  ordinal <= input.utterances[last].lastClipOrdinal);
    }
    bool interveningUncertain = false;
    // Only utterances inside the group's span that belong to no take can set this, such as u4 in
    // the example above when it is uncertain.
    for (size_t at = first; at <= last; ++at) {
        const std::string& id = input.utterances[at].id;
        interveningUncertain = interveningUncertain || (!members.contains(id) && uncertain.contains(id));
    }
    bool uniqueExcluded = false;
    // Unique facts on any take other than the preferred one block text qualification. When no take
    // is preferred, every take counts as excluded.
    for (size_t c = 0; c < proposal.candidates.size(); ++c) {
        const bool preferred = proposal.preferredCandidate == static_cast<int64_t>(c);
        uniqueExcluded = uniqueExcluded || (!preferred && !proposal.candidates[c].uniqueFacts.empty());
    }

    // The comparison is inclusive: confidence 0.95 qualifies at threshold 0.95.
    assessment.confidenceQualified = hypothesis.confidence >= threshold;
    const bool semanticMet = hypothesis.semanticSimilarity >= input.configuration.semanticThreshold;
    const bool hasPreferred = proposal.preferredCandidate.has_value();
    // Needs all five conditions, so it implies confidenceQualified. Timing and boundary
    // uncertainty never affect it; they only add reasons.
    assessment.textQualified = assessment.confidenceQualified && semanticMet && !uniqueExcluded && hasPreferred &&
                               hypothesis.progression == TakeProgression::none;

    std::vector<std::string>& reasons = assessment.reasons;
    if (!assessment.confidenceQualified) {
        reasons.push_back("Confidence is below the " + doubleDescription(threshold) + " screening threshold.");
    }
    if (!semanticMet) reasons.push_back("The attempts do not meet the semantic-equivalence threshold.");
    if (hypothesis.progression != TakeProgression::none) {
        reasons.push_back("Story progression is meaningful or uncertain.");
    }
    if (!hasPreferred) reasons.push_back("No supported preferred take.");
    if (uniqueExcluded) reasons.push_back("An excluded take contains unique information that needs review.");
    if (crossesIncomplete) reasons.push_back("The span crosses incomplete source transcription.");
    if (!assessment.uncertainBoundaryUtteranceIDs.empty()) {
        reasons.push_back(std::to_string(assessment.uncertainBoundaryUtteranceIDs.size()) +
                          " boundary utterance(s) have uncertain alignment; review these against audio first.");
    }
    if (!assessment.uncertainInteriorUtteranceIDs.empty()) {
        reasons.push_back(std::to_string(assessment.uncertainInteriorUtteranceIDs.size()) +
                          " interior utterance(s) have uncertain word timing; this does not establish the outer "
                          "boundaries.");
    }
    if (interveningUncertain) reasons.push_back("Intervening speech has uncertain timing and must remain protected.");
    // These two sentences are appended unconditionally, so reasons is never empty, even when both
    // qualifications hold.
    reasons.push_back("Passage start/end boundaries have not been validated against audio.");
    reasons.push_back("Automatic passage selection has not passed quality calibration.");
    return assessment;
}

std::vector<PassageThresholdComparison> compare(const std::vector<TakeHypothesis>& hypotheses,
                                                const TakeAnalysisInput& input) {
    requirePassageMode(input);
    validateInput(input);
    TakeAnalysisPolicy::decisions(hypotheses, input);
    std::vector<PassageThresholdComparison> comparisons;
    for (const double threshold : thresholds) {
        // At every threshold, each hypothesis counts as withheld and the automatic-cut count stays
        // zero.
        PassageThresholdComparison comparison{threshold, 0, 0, static_cast<int64_t>(hypotheses.size()), 0};
        for (const TakeHypothesis& hypothesis : hypotheses) {
            // assess repeats the input checks and the single-hypothesis policy run on each call.
            // One hypothesis without a passage makes the whole comparison throw
            // invalidConfiguration.
            const PassageSelectionAssessment assessment = assess(hypothesis, input, threshold);
            comparison.confidenceQualifiedCount += assessment.confidenceQualified ? 1 : 0;
            comparison.textQualifiedCount += assessment.textQualified ? 1 : 0;
        }
        comparisons.push_back(comparison);
    }
    return comparisons;
}

} // namespace morvane::PassageCalibration

namespace morvane {

std::vector<PassageThresholdComparison> passageCalibration(const ProjectPackageStore& store,
                                                           const std::filesystem::path& packageURL,
                                                           const AnalysisRunID& run) {
    // compare then uses the input saved with this snapshot, not the project's present state;
    // recommendations of every kind and review state are included.
    const TakeAnalysisSnapshot snapshot = takeAnalysis(store, packageURL, run);
    if (snapshot.status != TakeAnalysisStatus::succeeded) throw TakeAnalysisError(TakeAnalysisError::Case::invalidState);
    std::vector<TakeHypothesis> hypotheses;
    for (const TakeAnalysisRecommendation& recommendation : snapshot.recommendations) {
        hypotheses.push_back(recommendation.hypothesis);
    }
    return PassageCalibration::compare(hypotheses, snapshot.input);
}

} // namespace morvane
