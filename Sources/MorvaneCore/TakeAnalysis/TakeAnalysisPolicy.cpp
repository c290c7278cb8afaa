/*
 * Checks every hypothesis in a provider answer against the run's input and turns each one that
 * survives into a take selection or a suggestion. positionIndex validates the input and maps each
 * utterance id to its index. decisions then applies the rules to each hypothesis in answer order.
 * The loop shares two pieces of state across hypotheses: the groups already seen and the
 * utterances already claimed. That state lets a later hypothesis be refused for repeating an
 * earlier group or reusing a claimed utterance. Any broken rule throws, so a partly judged answer
 * never escapes.
 */
#include "MorvaneCore/TakeAnalysis/TakeAnalysisPolicy.h"

#include "MorvaneCore/TakeAnalysis/PassageTakes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace morvane::TakeAnalysisPolicy {

namespace {

[[noreturn]] void invalidOutput() { throw TakeAnalysisError(TakeAnalysisError::Case::invalidOutput); }

// NaN and both infinities fail; 0 and 1 themselves pass.
bool isUnitInterval(double value) { return std::isfinite(value) && value >= 0 && value <= 1; }

// The input as a run builds it; anything else would make positions and clip
// spans meaningless, so it is refused before any hypothesis is judged.
std::unordered_map<std::string, size_t> positionIndex(const TakeAnalysisInput& input) {
    std::unordered_map<std::string, size_t> index;
    // Starting at the lowest value lets the first utterance pass the ordering check whatever its
    // ordinal.
    int64_t previousFirst = INT64_MIN;
    for (const TakeAnalysisUtterance& utterance : input.utterances) {
        // The position is the map's size before the insert, so ids get 0, 1, 2… in input order,
        // and a repeated id fails the emplace. First ordinals may repeat but never fall: firsts 3,
        // 3, 5 pass, while 5 then 4 throws.
        if (!index.emplace(utterance.id, index.size()).second || utterance.firstClipOrdinal > utterance.lastClipOrdinal ||
            utterance.firstClipOrdinal < previousFirst) {
            throw TakeAnalysisError(TakeAnalysisError::Case::invalidContext);
        }
        previousFirst = utterance.firstClipOrdinal;
    }
    return index;
}

} // namespace

std::vector<TakeAnalysisDecision> decisions(const std::vector<TakeHypothesis>& hypotheses,
                                            const TakeAnalysisInput& input) {
    const auto index = positionIndex(input);
    // Pairs are looked up with the earlier utterance first. The position check below forces each
    // group into input order, so only pairs stored in that order match.
    const std::set<TakeAnalysisPair> eligible(input.eligiblePairs.begin(), input.eligiblePairs.end());
    const std::unordered_set<std::string> uncertain(input.uncertainAlignmentUtteranceIDs.begin(),
                                                    input.uncertainAlignmentUtteranceIDs.end());
    // Only a value equal to true selects passage mode.
    const bool passageMode = input.configuration.passageDetection == true;
    // allIDs is filled only in passage mode, where passageMembers needs the full utterance order.
    std::vector<std::string> allIDs;
    if (passageMode) {
        for (const TakeAnalysisUtterance& utterance : input.utterances) allIDs.push_back(utterance.id);
    }

    std::set<std::vector<std::string>> seenGroups;
    std::unordered_set<std::string> used;
    std::vector<TakeAnalysisDecision> result;
    // claim checks every id before inserting any, and `used` lives across the whole loop. Two
    // automatic selections, or two passages, that share an utterance therefore refuse the entire
    // answer.
    const auto claim = [&](const std::vector<std::string>& ids) {
        for (const std::string& id : ids) {
            if (used.contains(id)) invalidOutput();
        }
        used.insert(ids.begin(), ids.end());
    };

    for (const TakeHypothesis& hypothesis : hypotheses) {
        const std::vector<std::string>& ids = hypothesis.utteranceIDs;
        // 1-9, common to both modes.
        if (ids.size() < 2) invalidOutput();
        if (std::unordered_set<std::string>(ids.begin(), ids.end()).size() != ids.size()) invalidOutput();
        // Exact sequences are compared. Because positions must strictly increase, each set of
        // utterances has only one valid order, so the same set sent twice is caught here.
        if (!seenGroups.insert(ids).second) invalidOutput();
        if (hypothesis.evidence.empty()) invalidOutput();
        if (!isUnitInterval(hypothesis.semanticSimilarity) || !isUnitInterval(hypothesis.confidence)) invalidOutput();
        if (hypothesis.preferredUtteranceID &&
            std::find(ids.begin(), ids.end(), *hypothesis.preferredUtteranceID) == ids.end()) {
            invalidOutput();
        }
        std::vector<size_t> positions;
        for (const std::string& id : ids) {
            const auto found = index.find(id);
            if (found == index.end()) invalidOutput();
            // Positions must strictly increase: ids [u3, u1] give positions 2 then 0, and since 0
            // ≤ 2 the answer is refused.
            if (!positions.empty() && found->second <= positions.back()) invalidOutput();
            positions.push_back(found->second);
        }
        // A dropped hypothesis has already passed the checks above and, in pair mode, the
        // eligibility check below. It is only left out of the result.
        const bool dropped = hypothesis.semanticSimilarity < input.configuration.semanticThreshold ||
                             hypothesis.progression == TakeProgression::meaningful;

        if (passageMode) {
            if (!hypothesis.passage || hypothesis.preferredUtteranceID) invalidOutput();
            std::vector<std::string> joined;
            // The passage's takes, joined in their own order, must equal the hypothesis ids
            // exactly, element by element.
            for (auto& take : passageMembers(*hypothesis.passage, allIDs)) {
                joined.insert(joined.end(), take.begin(), take.end());
            }
            if (joined != ids) invalidOutput();
            // A dropped passage still claims its utterances.
            claim(ids);
            if (!dropped) result.push_back({hypothesis, TakeRecommendationKind::possibleAlternatives});
            continue;
        }

        if (hypothesis.passage) invalidOutput();
        // Every pair in the group must be eligible, so a group of 3 needs 3 pairs and a group of 4
        // needs 6.
        for (size_t i = 0; i < ids.size(); ++i) {
            for (size_t j = i + 1; j < ids.size(); ++j) {
                if (!eligible.contains({ids[i], ids[j]})) invalidOutput();
            }
        }
        if (dropped) continue;
        const size_t first = positions.front();
        const size_t last = positions.back();
        bool uncertainSpan = false;
        // The scan covers every utterance from the first member to the last, including non-members
        // in between. With members at positions 2 and 5 and an uncertain utterance at 4, the group
        // can only be suggested.
        for (size_t at = first; at <= last && !uncertainSpan; ++at) {
            uncertainSpan = uncertain.contains(input.utterances[at].id);
        }
        if (uncertainSpan) {
            result.push_back({hypothesis, TakeRecommendationKind::possibleAlternatives});
            continue;
        }
        // The span runs from the first member's first clip to the last member's last clip. An
        // unresolved ordinal on either bound counts as inside it.
        const int64_t spanStart = input.utterances[first].firstClipOrdinal;
        const int64_t spanEnd = input.utterances[last].lastClipOrdinal;
        bool crossesUnresolved = false;
        for (const int64_t ordinal : input.unresolvedClipOrdinals) {
            crossesUnresolved = crossesUnresolved || (ordinal >= spanStart && ordinal <= spanEnd);
        }
        // Only this branch claims utterances, so suggestions may overlap each other or a
        // selection. A selection is refused, however, when a selection earlier in the answer
        // already holds one of its utterances.
        if (hypothesis.preferredUtteranceID && hypothesis.progression == TakeProgression::none && !crossesUnresolved &&
            hypothesis.confidence >= input.configuration.automaticConfidence) {
            claim(ids);
            result.push_back({hypothesis, TakeRecommendationKind::takeSelection});
        } else {
            result.push_back({hypothesis, TakeRecommendationKind::possibleAlternatives});
        }
    }
    return result;
}

} // namespace morvane::TakeAnalysisPolicy
