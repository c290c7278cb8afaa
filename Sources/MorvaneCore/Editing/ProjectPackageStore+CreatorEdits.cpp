// The creator's edits of a cut plan: inclusion of lines and non-speech rows,
// enclosed-gap removal and pause shortening. Each is one logged edit of the
// shared protocol; an edit that would not change the plan writes nothing.

#include "MorvaneCore/Editing/CreatorCutPersistence.h"
#include "MorvaneCore/Editing/EnclosedGapRemoval.h"
#include "MorvaneCore/Editing/PauseShortening.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/StoryCut/ProjectPackageStore+StoryCut.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <algorithm>
#include <set>

namespace morvane {

namespace {

// Marked [[noreturn]] so that helpers such as nonSpeechRow can end on a call to it without a
// return statement after it.
[[noreturn]] void fail(CreatorCutError::Case kase) { throw CreatorCutError(kase); }

// Tests every range against every protected range and stops at the first overlap it finds. An
// empty list on either side gives false, so nothing is treated as blocked.
bool overlapsAny(const std::vector<SourceMediaRange>& ranges, const std::vector<SourceMediaRange>& protectedRanges) {
    for (const SourceMediaRange& range : ranges) {
        for (const SourceMediaRange& other : protectedRanges) {
            if (rangesOverlap(range, other)) return true;
        }
    }
    return false;
}

// `first` is taken by value and `second` is appended to it unchanged. Nothing is sorted or merged
// here; CreatorRangePlan::normalize tidies the result later.
std::vector<SourceMediaRange> concatenated(std::vector<SourceMediaRange> first, const std::vector<SourceMediaRange>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The first review row of kind nonSpeech with this id; an utterance row of the
// same id is passed over.
const TranscriptReviewRow& nonSpeechRow(const TranscriptReviewSnapshot& review, const std::string& rowID) {
    // Returns a reference into review.rows, so the review must stay alive for as long as the row
    // is used.
    for (const TranscriptReviewRow& row : review.rows) {
        if (row.id == rowID && row.kind == TranscriptReviewRow::Kind::nonSpeech) return row;
    }
    // An id that is unknown, or that only matches an utterance row, ends here with invalidContext.
    fail(CreatorCutError::Case::invalidContext);
}

// Flattens the rows' ranges in row order, keeping each row's ranges in their stored order.
std::vector<SourceMediaRange> rangesOfRows(const std::vector<TranscriptReviewRow>& rows) {
    std::vector<SourceMediaRange> ranges;
    for (const TranscriptReviewRow& row : rows) ranges.insert(ranges.end(), row.ranges.begin(), row.ranges.end());
    return ranges;
}

// The gaps that removing media from `plan` (giving `next`) newly encloses;
// gaps enclosed already are not this edit's to cut.
std::vector<SourceMediaRange> newlyEnclosedGaps(const TranscriptReviewSnapshot& review,
                                                const std::vector<SourceMediaRange>& plan,
                                                const std::vector<SourceMediaRange>& next) {
    // Gaps that the plan already encloses before the edit are collected by id. For example, if gap
    // A is enclosed before and gaps A and B after, only B's ranges come back.
    const auto before = EnclosedGapRemoval::candidates(review.rows, review.sequence, plan, review.incompleteCoverage);
    std::set<std::string> known;
    for (const TranscriptReviewRow& row : before) known.insert(row.id);
    std::vector<TranscriptReviewRow> enclosed;
    // Rows are moved out of the fresh candidate list, because only the ids of the earlier list are
    // kept.
    for (TranscriptReviewRow& row :
         EnclosedGapRemoval::candidates(review.rows, review.sequence, next, review.incompleteCoverage)) {
        // Rows are matched by id, not by range, so a gap whose id is already known is never cut by
        // this edit.
        if (!known.contains(row.id)) enclosed.push_back(std::move(row));
    }
    return rangesOfRows(enclosed);
}

} // namespace

namespace {

// Supplies the write transaction that applyCreatorInclusion itself never begins or commits.
EditingCutSnapshot inclusionEdit(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                 const CreatorEditRequest& request, const CreatorInclusionTarget& target) {
    return store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        return applyCreatorInclusion(database, store, project, request, target);
    });
}

} // namespace

EditingCutSnapshot applyCreatorInclusion(SQLiteDatabase& database, const ProjectPackageStore& store,
                                         const MorvaneProject& project, const CreatorEditRequest& request,
                                         const CreatorInclusionTarget& target) {
    // Everything after this reads from the one opened edit: its context, its snapshot and its
    // pointers into the transcript.
    const OpenedCreatorEdit edit = openCreatorEdit(database, project, request);
    const EditingCutContext& context = edit.context;
    const EditingCutSnapshot& snapshot = context.snapshot;
    // Both no-op checks and the final comparison against `normalized` are made against this plan
    // as loaded.
    const std::vector<SourceMediaRange>& plan = snapshot.ranges;

    // The target, its ranges and the utterances it touches.
    std::optional<TranscriptReviewSnapshot> review;
    std::vector<SourceMediaRange> targetRanges;
    std::vector<std::string> targetUtterances;
    std::string targetID;
    // The order of these branches sets the precedence: a non-speech row wins over a section, and a
    // section over an utterance. A non-speech target touches no utterances, so targetUtterances
    // stays empty and no recommendation row is overridden for it.
    if (target.contextRowID) {
        review = transcriptReview(database, project, edit.pointers);
        targetRanges = nonSpeechRow(*review, *target.contextRowID).ranges;
        targetID = *target.contextRowID;
    } else if (target.sectionID) {
        // The story snapshot is read for the requested cut, and the section is looked up in it.
        const StoryCutSnapshot story = storySnapshot(database, project, request.cutID);
        const auto found = std::find_if(story.sections.begin(), story.sections.end(),
                                        [&](const StorySectionSnapshot& section) { return section.id == *target.sectionID; });
        if (found == story.sections.end()) fail(CreatorCutError::Case::invalidContext);
        targetRanges = found->ranges;
        // The section's utterances are recorded so that they do not protect themselves from
        // removal and so that their recommendations get overridden.
        for (const UtteranceID& id : found->utteranceIDs) targetUtterances.push_back(id.rawValue);
        targetID = found->id.rawValue;
    } else {
        // When no utterance id is given, the iterator is set to end, so the target counts as not
        // found and the edit fails with invalidContext.
        const auto found = target.utteranceID ? std::find_if(context.utterances.begin(), context.utterances.end(),
                                                             [&](const ReviewUtterance& utterance) {
                                                                 return utterance.id == target.utteranceID->rawValue;
                                                             })
                                              : context.utterances.end();
        if (found == context.utterances.end()) fail(CreatorCutError::Case::invalidContext);
        targetRanges = found->ranges;
        targetUtterances = {found->id};
        targetID = found->id;
    }
    // Both the plan and the target are checked against the sequence before any range arithmetic is
    // done on them.
    requirePlayable(context.sequence, {plan, targetRanges});
    // Only the states included and excluded short-circuit below; any other state goes on to a real
    // edit.
    const UtteranceInclusion inclusion = CreatorRangePlan::inclusion(targetRanges, plan);

    // What a removal or a trim must not cut into.
    const auto protectedRanges = [&](bool sparingOwnSpans) {
        std::vector<SourceMediaRange> ranges;
        for (const SourceMediaRange& span : context.context) {
            if (sparingOwnSpans && std::find(targetRanges.begin(), targetRanges.end(), span) != targetRanges.end()) {
                continue;
            }
            ranges.push_back(span);
        }
        for (const ReviewUtterance& utterance : context.utterances) {
            if (std::find(targetUtterances.begin(), targetUtterances.end(), utterance.id) != targetUtterances.end()) {
                continue;
            }
            ranges.insert(ranges.end(), utterance.ranges.begin(), utterance.ranges.end());
        }
        return ranges;
    };

    std::vector<SourceMediaRange> next;
    if (target.boundary) {
        const BoundaryAdjustment& boundary = *target.boundary;
        // The adjustment must have been computed against this same sequence and these same
        // original ranges; otherwise it is stale and sourceChanged is thrown.
        if (boundary.sequence != context.sequence || boundary.original != targetRanges) {
            throw UtteranceBoundaryError(UtteranceBoundaryError::Case::sourceChanged);
        }
        // Both calls are made for their checks, which throw UtteranceBoundaryError; the result of
        // current is not kept.
        UtteranceBoundaryPlan::validate(boundary.adjusted, targetRanges);
        UtteranceBoundaryPlan::current(plan, targetRanges);
        // subtract(a, b) yields b minus a, so this is the original media that the adjustment gives
        // up. For example, original [10,20] adjusted to [12,20] trims [10,12], which must not
        // touch another line or any stored span.
        const auto trimmed = CreatorRangePlan::subtract(boundary.adjusted, targetRanges);
        if (overlapsAny(trimmed, protectedRanges(false))) fail(CreatorCutError::Case::overlappingContent);
        // The target's media is replaced as a whole by the adjusted ranges. For example, plan
        // [0,30], original [10,20] and adjusted [12,20] give [0,10], [20,30] and [12,20], which
        // normalize to [0,10], [12,30].
        next = concatenated(CreatorRangePlan::subtract(targetRanges, plan), boundary.adjusted);
    } else {
        // These two no-op checks return before anything is read or written.
        if (!target.included && inclusion == UtteranceInclusion::excluded) return snapshot;
        if (target.included && inclusion == UtteranceInclusion::included) return snapshot;
        if (target.included) {
            // Ranges that overlap the plan are left for normalize to merge.
            next = concatenated(plan, targetRanges);
        } else {
            // Only a non-speech removal spares its own spans. For an utterance or a section, any
            // stored span overlapping the target blocks the removal.
            if (overlapsAny(targetRanges, protectedRanges(target.contextRowID.has_value()))) {
                fail(CreatorCutError::Case::overlappingContent);
            }
            // This computes the section's media that its own lines do not cover. If any such media
            // exists, the removal is refused rather than taking media that belongs to no line of
            // the section.
            if (target.sectionID && !target.contextRowID) {
                // A section goes only as its own lines: media of the cut
                // between or around them that no line of it covers stays.
                std::vector<SourceMediaRange> speech;
                for (const ReviewUtterance& utterance : context.utterances) {
                    if (std::find(targetUtterances.begin(), targetUtterances.end(), utterance.id) !=
                        targetUtterances.end()) {
                        speech.insert(speech.end(), utterance.ranges.begin(), utterance.ranges.end());
                    }
                }
                if (!CreatorRangePlan::subtract(speech, targetRanges).empty()) {
                    fail(CreatorCutError::Case::overlappingContent);
                }
            }
            // The plan minus the target's ranges.
            next = CreatorRangePlan::subtract(targetRanges, plan);
            // Only utterance removals can newly enclose gaps. removalMayEncloseGaps acts as a
            // prefilter, so the transcript review is read only when it might matter.
            if (!target.contextRowID && !target.sectionID &&
                EnclosedGapRemoval::removalMayEncloseGaps(context.utterances, context.sequence, targetID, next)) {
                review = transcriptReview(database, project, edit.pointers);
                // The newly enclosed gaps are taken out of `next`, so the removal and its gaps
                // become one edit.
                next = CreatorRangePlan::subtract(newlyEnclosedGaps(*review, plan, next), next);
            }
        }
    }
    // Even when the inclusion state differed, an edit whose normalized plan equals the current one
    // writes nothing.
    const std::vector<SourceMediaRange> normalized = CreatorRangePlan::normalize(next, context.sequence);
    if (normalized == plan) return snapshot;
    // The identity is taken from the normalized plan, and the result is checked again so that an
    // unplayable plan is never written.
    const CutPlanIdentity identity = CleanCutPlan::identify(normalized, context.sequence);
    requirePlayable(context.sequence, {normalized});

    // One timestamp serves both the logged edit and the recommendation updates.
    const std::string now = store.nowText();
    CreatorEditRecord record;
    // The kind follows the same precedence as the target, with a boundary adjustment first. Its
    // target kind still comes out as "utterance".
    if (target.boundary) {
        record.kind = "adjust_utterance_boundary";
    } else if (target.contextRowID) {
        record.kind = target.included ? "restore_context" : "remove_context";
    } else if (target.sectionID) {
        record.kind = target.included ? "restore_story_section" : "remove_story_section";
    } else {
        record.kind = target.included ? "keep_utterance" : "remove_utterance";
    }
    record.targetKind = target.contextRowID ? "non_speech_context" : target.sectionID ? "story_section" : "utterance";
    record.targetID = targetID;
    // The callback receives the cut that was actually written, which is a forked creator cut when
    // the request named an AI cut. The recommendation updates therefore land on that cut, not on
    // request.cutID.
    return writeCreatorEdit(database, project, edit, normalized, identity, record, request.session, now,
                            [&](const CutVariantID& cut) {
                                // The creator now decides these lines, whatever the analysis chose.
                                for (const std::string& utterance : targetUtterances) {
                                    // Every recommendation of the written cut that targets this
                                    // utterance is marked overridden by the creator, and its
                                    // selected take is cleared.
                                    database.execute(
                                        "UPDATE cut_variant_recommendation SET application_state = 'overridden', "
                                        "selected_take_candidate_id = NULL,\n"
                                        "  decision_source = 'creator', updated_at = ? WHERE cut_variant_id = ? AND "
                                        "recommendation_id IN\n"
                                        "  (SELECT recommendation_id FROM recommendation_target_utterance WHERE "
                                        "utterance_id = ?)",
                                        {now, cut.rawValue, utterance});
                                }
                            });
}

// Runs in a read transaction and returns only the snapshot of the loaded context.
EditingCutSnapshot editingCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                              const CutVariantID& id) {
    return store.readTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        return editingCutContext(database, project, id).snapshot;
    });
}

EditingCutSnapshot setUtteranceIncluded(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                        const CutVariantID& cutID, int64_t expectedRevision,
                                        const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                        const UtteranceID& utteranceID, bool included, const EditSessionID& session) {
    CreatorInclusionTarget target;
    target.utteranceID = utteranceID;
    target.included = included;
    // The request is brace-initialized in the order cutID, expectedRevision,
    // expectedCurrentCreatorCutID, session, so it depends on the field order of
    // CreatorEditRequest.
    return inclusionEdit(store, packageURL, {cutID, expectedRevision, expectedCurrentCreatorCutID, session}, target);
}

EditingCutSnapshot setStorySectionIncluded(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                           const CutVariantID& cutID, int64_t expectedRevision,
                                           const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                           const StorySectionID& sectionID, bool included,
                                           const EditSessionID& session) {
    CreatorInclusionTarget target;
    target.sectionID = sectionID;
    target.included = included;
    return inclusionEdit(store, packageURL, {cutID, expectedRevision, expectedCurrentCreatorCutID, session}, target);
}

EditingCutSnapshot restoreStorySection(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                       const CutVariantID& cutID, int64_t expectedRevision,
                                       const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                       const StorySectionID& sectionID, const EditSessionID& session) {
    // Same as setStorySectionIncluded with `included` set to true.
    return setStorySectionIncluded(store, packageURL, cutID, expectedRevision, expectedCurrentCreatorCutID, sectionID,
                                   true, session);
}

EditingCutSnapshot setNonSpeechContextIncluded(const ProjectPackageStore& store,
                                               const std::filesystem::path& packageURL, const CutVariantID& cutID,
                                               int64_t expectedRevision,
                                               const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                               const std::string& rowID, bool included, const EditSessionID& session) {
    CreatorInclusionTarget target;
    target.contextRowID = rowID;
    target.included = included;
    return inclusionEdit(store, packageURL, {cutID, expectedRevision, expectedCurrentCreatorCutID, session}, target);
}

// Takes out every gap the current plan encloses, not only new ones. No protected-range check is
// made, and the record carries no target id.
EditingCutSnapshot removeEnclosedGaps(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                      const CutVariantID& cutID, int64_t expectedRevision,
                                      const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                      const EditSessionID& session) {
    return store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const OpenedCreatorEdit edit =
            openCreatorEdit(database, project, {cutID, expectedRevision, expectedCurrentCreatorCutID, session});
        const EditingCutSnapshot& snapshot = edit.context.snapshot;
        const TranscriptReviewSnapshot review = transcriptReview(database, project, edit.pointers);
        const auto gaps =
            EnclosedGapRemoval::candidates(review.rows, review.sequence, snapshot.ranges, review.incompleteCoverage);
        // The current plan is checked against the sequence before the gaps are subtracted from it.
        requirePlayable(edit.context.sequence, {snapshot.ranges});
        const auto normalized = CreatorRangePlan::normalize(CreatorRangePlan::subtract(rangesOfRows(gaps), snapshot.ranges),
                                                            edit.context.sequence);
        // With no candidates, or none inside the plan, nothing is written.
        if (normalized == snapshot.ranges) return snapshot;
        const CutPlanIdentity identity = CleanCutPlan::identify(normalized, edit.context.sequence);
        CreatorEditRecord record;
        record.kind = "remove_enclosed_gaps";
        record.targetKind = "cut_variant";
        record.targetsWrittenCut = true;
        return writeCreatorEdit(database, project, edit, normalized, identity, record, session, store.nowText());
    });
}

EditingCutSnapshot shortenNonSpeechContext(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                           const CutVariantID& cutID, int64_t expectedRevision,
                                           const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                           const std::string& rowID, int64_t retainingUS,
                                           const EditSessionID& session) {
    return store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const OpenedCreatorEdit edit =
            openCreatorEdit(database, project, {cutID, expectedRevision, expectedCurrentCreatorCutID, session});
        const EditingCutContext& context = edit.context;
        const EditingCutSnapshot& snapshot = context.snapshot;
        const TranscriptReviewSnapshot review = transcriptReview(database, project, edit.pointers);
        const TranscriptReviewRow& row = nonSpeechRow(review, rowID);
        // A row with several ranges has no single middle to cut, so it is refused with
        // invalidContext.
        if (row.ranges.size() != 1) fail(CreatorCutError::Case::invalidContext);
        const SourceMediaRange& pause = row.ranges.front();
        // PauseShortening::removal gives the middle part of the pause to cut so that retainingUS
        // of it remains.
        const SourceMediaRange cut = PauseShortening::removal(pause, retainingUS);

        // Never into speech, nor into another stored span; the pause's own
        // span does not protect it from its own shortening.
        std::vector<SourceMediaRange> protectedRanges;
        for (const ReviewUtterance& utterance : context.utterances) {
            protectedRanges.insert(protectedRanges.end(), utterance.ranges.begin(), utterance.ranges.end());
        }
        for (const SourceMediaRange& span : context.context) {
            // Spans are skipped by exact equality only, so a span that merely overlaps the pause
            // still protects.
            if (span != pause) protectedRanges.push_back(span);
        }
        if (overlapsAny({cut}, protectedRanges)) fail(CreatorCutError::Case::overlappingContent);
        // Both the plan and the pause must be playable in the sequence.
        requirePlayable(context.sequence, {snapshot.ranges, {pause}});

        const auto normalized =
            CreatorRangePlan::normalize(CreatorRangePlan::subtract({cut}, snapshot.ranges), context.sequence);
        // A pause that is already short enough, or that lies outside the plan, leaves the
        // normalized plan unchanged, so the cut returns as it is.
        if (normalized == snapshot.ranges) return snapshot;
        const CutPlanIdentity identity = CleanCutPlan::identify(normalized, context.sequence);
        CreatorEditRecord record;
        record.kind = "shorten_context";
        record.targetKind = "non_speech_context";
        record.targetID = rowID;
        return writeCreatorEdit(database, project, edit, normalized, identity, record, session, store.nowText());
    });
}

} // namespace morvane
