/*
 * Builds review snapshots of repeated-passage recommendations for one cut, and the source ranges
 * that play a passage. Both entry points first fix the cut's reading order through
 * storyUtterances. playback locates a run of consecutive utterances in that order and turns its
 * outer ends into source ranges across the included clips. passageGroupReview reads each linked
 * recommendation, checks its decoded proposal against the stored takes and preference, and fills
 * one snapshot per take. Each snapshot gets ranges, inclusion, withholding reasons and the speech
 * that keeping only the preferred take would drop.
 */
#include "MorvaneCore/TakeAnalysis/PassageGroupReview.h"

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "MorvaneCore/StoryCut/StoryCut.h"
#include "MorvaneCore/TakeAnalysis/PassageCalibration.h"
#include "MorvaneCore/TakeAnalysis/PassageTakes.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

namespace morvane {

namespace {

[[noreturn]] void invalidOutput() { throw TakeAnalysisError(TakeAnalysisError::Case::invalidOutput); }
[[noreturn]] void invalidState() { throw TakeAnalysisError(TakeAnalysisError::Case::invalidState); }

// Reading order is undefined for an utterance without a range on an included
// clip: the passage cannot be placed.
std::vector<ReviewUtterance> orderedUtterances(const EditingCutContext& context) {
    // A range failure from storyUtterances is re-reported. Building a SequenceRangeValidation lets
    // the sequence raise its own error; if construction succeeds, the failure becomes
    // invalidOutput.
    try {
        return storyUtterances(context);
    } catch (const SequenceRangeValidation::Failure&) {
        // An unconfirmed sequence keeps its own error.
        [[maybe_unused]] const SequenceRangeValidation validation(context.sequence);
        invalidOutput();
    }
}

// Finds the first id in reading order, then requires the remaining ids to follow it one by one.
// For example, with ordered [a,b,c,d], ids [b,c] pass and [b,d] fail. Ids [c,d,e] fail the length
// check before any index runs past the end.
std::vector<SourceMediaRange> playback(const std::vector<std::string>& ids, const EditingCutContext& context,
                                       const std::vector<ReviewUtterance>& ordered) {
    if (ids.empty() || ordered.empty()) invalidOutput();
    size_t start = 0;
    while (start < ordered.size() && ordered[start].id != ids.front()) ++start;
    if (start == ordered.size() || ordered.size() - start < ids.size()) invalidOutput();
    for (size_t k = 0; k < ids.size(); ++k) {
        if (ordered[start + k].id != ids[k]) invalidOutput();
    }
    const ReviewUtterance& firstUtterance = ordered[start];
    const ReviewUtterance& lastUtterance = ordered[start + ids.size() - 1];
    if (firstUtterance.ranges.empty() || lastUtterance.ranges.empty()) invalidOutput();
    // Only the first range of the first utterance and the last range of the last utterance are
    // used, so pauses and gaps between them are played too.
    const SourceMediaRange first = firstUtterance.ranges.front();
    const SourceMediaRange last = lastUtterance.ranges.back();

    // Positions are counted among included members only, so excluded clips between the two ends
    // are skipped rather than played.
    std::vector<const SequenceMember*> included;
    for (const SequenceMember& member : context.sequence.members) {
        if (member.isIncluded) included.push_back(&member);
    }
    const auto find = [&](const SourceClipID& clip) {
        for (size_t i = 0; i < included.size(); ++i) {
            if (included[i]->source.id == clip) return i;
        }
        invalidOutput();
    };
    const size_t from = find(first.sourceClipID);
    const size_t to = find(last.sourceClipID);
    // The last utterance's clip must not come before the first's. A clip that appears twice
    // resolves to its first included position.
    if (to < from) invalidOutput();
    const auto range = [](const SourceClipID& clip, int64_t startUS, int64_t endUS) {
        const auto made = SourceMediaRange::make(clip, startUS, endUS);
        if (!made) invalidOutput();
        return *made;
    };
    // Example: the first utterance starts at 2.0 s on clip A and the last ends at 1.5 s on clip C,
    // with B between. The result is A from 2.0 s to A's duration, all of B, and C from 0 to 1.5 s.
    // When both ends share a clip, one range spans them.
    if (from == to) return {range(first.sourceClipID, first.startUS, last.endUS)};
    std::vector<SourceMediaRange> ranges{
        range(first.sourceClipID, first.startUS, included[from]->source.metadata.durationUS)};
    for (size_t i = from + 1; i < to; ++i) {
        ranges.push_back(range(included[i]->source.id, 0, included[i]->source.metadata.durationUS));
    }
    ranges.push_back(range(last.sourceClipID, 0, last.endUS));
    return ranges;
}

} // namespace

std::vector<SourceMediaRange> passagePlaybackRanges(const std::vector<std::string>& ids,
                                                    const EditingCutContext& context) {
    return playback(ids, context, orderedUtterances(context));
}

std::vector<PassageGroupSnapshot> passageGroupReview(SQLiteDatabase& database, const EditingCutContext& context) {
    // Reading order is computed once and reused for every group's take resolution and playback
    // ranges.
    const std::vector<ReviewUtterance> ordered = orderedUtterances(context);
    std::vector<std::string> ids;
    for (const ReviewUtterance& utterance : ordered) ids.push_back(utterance.id);

    std::vector<PassageGroupSnapshot> groups;
    // Selects recommendations that are linked to this cut's snapshot, not ignored, and have at
    // least one stored passage candidate. Each is paired with its take_analysis stage output, in
    // recommendation order.
    for (const SQLiteTextRow& row : database.namedTextRows(
             "SELECT r.id, r.details_json, p.output_ref_json FROM ai_recommendation r\n"
             "JOIN processing_stage p ON p.analysis_run_id = r.analysis_run_id AND p.stage_kind = 'take_analysis'\n"
             "JOIN cut_variant_recommendation l ON l.recommendation_id = r.id\n"
             "JOIN recommendation_review_state s ON s.recommendation_id = r.id\n"
             "WHERE l.cut_variant_id = ? AND s.status != 'ignored'\n"
             "  AND EXISTS (SELECT 1 FROM passage_take_candidate p WHERE p.recommendation_id = r.id)\n"
             "ORDER BY r.recommendation_ordinal",
             {context.snapshot.id.rawValue})) {
        const SQLiteText id = row["id"];
        const SQLiteText details = row["details_json"];
        if (!id || !details) throw CleanCutError(CleanCutError::Case::invalidAnalysis);
        const TakeHypothesis hypothesis = decodeTakeHypothesis(parseJSON(*details));
        if (!hypothesis.passage) invalidState();
        const PassageTakeProposal& proposal = *hypothesis.passage;
        // Takes are resolved against the current reading order, so a proposal whose utterances
        // moved, vanished or repeat fails here. Each resolved take must equal the stored take at
        // the same position, and the stored preference must match the proposal's.
        const auto resolved = passageMembers(proposal, ids);
        const std::vector<PersistedPassageTake> stored = persistedPassageMembers(database, *id);
        if (stored.size() != resolved.size()) invalidState();
        for (size_t i = 0; i < stored.size(); ++i) {
            if (stored[i].utteranceIDs != resolved[i]) invalidState();
        }
        if (passagePreference(database, *id) != proposal.preferredCandidate) invalidState();

        PassageGroupSnapshot group;
        group.id = *id;
        for (size_t i = 0; i < stored.size(); ++i) {
            PassageCandidateSnapshot candidate;
            candidate.id = stored[i].candidateID;
            candidate.utteranceIDs = stored[i].utteranceIDs;
            // Indexing the proposal by stored position stays in range: after the checks above, the
            // stored, resolved and proposed candidates have equal counts.
            candidate.uniqueFacts = proposal.candidates[i].uniqueFacts;
            candidate.ranges = playback(candidate.utteranceIDs, context, ordered);
            candidate.inclusion = CreatorRangePlan::inclusion(candidate.ranges, context.snapshot.ranges);
            group.candidates.push_back(std::move(candidate));
        }
        const SQLiteText evidenceText = row["output_ref_json"];
        if (!evidenceText) throw CleanCutError(CleanCutError::Case::invalidAnalysis);
        const TakeAnalysisEvidence evidence = decodeTakeAnalysisEvidence(parseJSON(*evidenceText));
        // Reasons come from the input saved with the analysis evidence, screened at that input's
        // automatic-confidence threshold, not from the current cut.
        group.withholdingReasons =
            PassageCalibration::assess(hypothesis, evidence.input, evidence.input.configuration.automaticConfidence)
                .reasons;
        // Without a preferred take nothing is counted and the removal stays 0. Utterances between
        // takes belong to no take, so they are never counted.
        if (proposal.preferredCandidate) {
            std::unordered_set<std::string> others;
            for (size_t i = 0; i < stored.size(); ++i) {
                if (static_cast<int64_t>(i) != *proposal.preferredCandidate) {
                    others.insert(stored[i].utteranceIDs.begin(), stored[i].utteranceIDs.end());
                }
            }
            std::vector<SourceMediaRange> speech;
            for (const ReviewUtterance& utterance : context.utterances) {
                if (others.contains(utterance.id)) speech.insert(speech.end(), utterance.ranges.begin(), utterance.ranges.end());
            }
            // Sums the length in microseconds of each range that CreatorRangePlan::normalize
            // returns for the collected speech.
            for (const SourceMediaRange& range : CreatorRangePlan::normalize(speech, context.sequence)) {
                group.potentialSpeechRemovalUS += range.endUS - range.startUS;
            }
        }
        group.preferredCandidate = proposal.preferredCandidate;
        group.reason = hypothesis.evidence;
        group.confidence = hypothesis.confidence;
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace morvane
