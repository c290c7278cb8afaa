// A creator cut's revision always equals the number of its log rows: the plan
// write, the log row and the pointer move of one edit happen in the caller's
// one transaction or not at all.

#include "MorvaneCore/Editing/CreatorCutPersistence.h"

#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Sequence/SourceAvailability.h"
#include "MorvaneCore/TakeAnalysis/CreatorGroups.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <limits>

namespace morvane {

namespace {

// Marked noreturn so each guard below needs no else branch; the CreatorCutError refusals in this
// file all go through here.
[[noreturn]] void fail(CreatorCutError::Case kase) { throw CreatorCutError(kase); }

// Both the plan revision and the log's operation number are refused at this value, because adding
// 1 to it would overflow int64_t.
constexpr int64_t kLargestRevision = std::numeric_limits<int64_t>::max();

} // namespace

CutVariantID forkCreatorCut(SQLiteDatabase& database, const MorvaneProject& project, const EditingCutContext& input,
                            const std::string& now) {
    const EditingCutSnapshot& ai = input.snapshot;
    // A creator cut is returned as it is with nothing written, so an edit on a creator cut writes
    // to it in place and only an AI cut is forked.
    if (ai.kind == EditingCutKind::creator) return ai.id;
    const CutVariantID id(newUUIDString(UUIDCase::lower));
    // The fork's parent is the AI cut, and it copies that cut's duration and plan hash at
    // state_revision 0. No segment rows are written here; writeCreatorEdit writes the plan right
    // after the fork.
    database.execute(
        "INSERT INTO cut_variant(id, project_id, recording_session_id, origin_analysis_run_id, parent_cut_variant_id,\n"
        "  variant_kind, lifecycle_status, display_name, state_revision, resolved_duration_us, resolved_plan_hash, "
        "created_at, updated_at)\n"
        "VALUES (?, ?, ?, ?, ?, 'creator', 'ready', 'Creator Cut', 0, ?, ?, ?, ?)",
        {id.rawValue, project.id.rawValue, project.recordingSessionID.rawValue, ai.analysisRunID.rawValue,
         ai.id.rawValue, decimalText(ai.durationUS), ai.planHash, now, now});
    // Each link is copied with a new upper-case id and `now` as its time, keeping state, chosen
    // candidate and decision source; the INSERT is positional and so follows the table's column
    // order.
    for (const SQLiteTextRow& link :
         database.namedTextRows("SELECT * FROM cut_variant_recommendation WHERE cut_variant_id = ?", {ai.id.rawValue})) {
        database.execute("INSERT INTO cut_variant_recommendation VALUES (?, ?, ?, ?, ?, ?, ?)",
                         {newUUIDString(UUIDCase::upper), id.rawValue, link["recommendation_id"],
                          link["application_state"], link["selected_take_candidate_id"], link["decision_source"], now});
    }
    // Must run after the links are copied, because seeding reads the fork's own link rows, not the
    // AI cut's.
    seedCreatorGroups(database, id.rawValue, input.transcriptID, now);
    return id;
}

void seedCreatorGroups(SQLiteDatabase& database, const std::string& cutID, const std::string& transcriptID,
                       const std::string& now) {
    // DISTINCT folds link rows with the same take group and chosen utterance into one group. Only
    // take groups of the given transcript are kept.
    const auto pairs = database.textRows(
        "SELECT DISTINCT r.take_group_id, chosen.utterance_id AS preferred FROM cut_variant_recommendation link\n"
        "JOIN ai_recommendation r ON r.id = link.recommendation_id\n"
        "JOIN take_group g ON g.id = r.take_group_id AND g.transcript_version_id = ?\n"
        "JOIN take_group_candidate chosen ON chosen.id = link.selected_take_candidate_id AND chosen.take_group_id = "
        "g.id\n"
        "WHERE link.cut_variant_id = ? AND link.application_state = 'applied' AND r.recommendation_kind = "
        "'take_selection'",
        {transcriptID, cutID});
    for (const auto& pair : pairs) {
        CreatorGroupEvidence group;
        group.id = newUUIDString(UUIDCase::upper);
        group.sourceAIID = pair.at(0);
        group.preferred = pair.at(1).value_or("");
        group.createdAt = now;
        // Members follow candidate_ordinal, and the utterance join drops candidates from other
        // transcripts. For example, candidates A, B, C with B chosen give preferred B and members
        // A, B, C.
        for (auto& member : database.textRows(
                 "SELECT c.utterance_id FROM take_group_candidate c JOIN utterance u ON u.id = c.utterance_id "
                 "WHERE c.take_group_id = ? AND u.transcript_version_id = ? ORDER BY c.candidate_ordinal",
                 {pair.at(0), transcriptID})) {
            group.members.push_back(member.at(0).value_or(""));
        }
        // A refusal here after earlier groups were inserted relies on the caller's rollback to
        // undo them.
        if (group.members.size() < 2) fail(CreatorCutError::Case::invalidContext);
        // Both columns come from joins on their own values, so neither is NULL.
        insertCreatorGroup(database, cutID, group, now);
    }
}

// The plan is replaced wholesale: ordinals 0..n-1 follow the vector's order, and every segment row
// carries the new revision. The cut-row UPDATE matches only creator rows.
void writeCreatorPlan(SQLiteDatabase& database, const CutVariantID& id, int64_t revision,
                      const std::vector<SourceMediaRange>& ranges, int64_t duration, const std::string& hash,
                      const std::string& now) {
    // Deleting first means an empty `ranges` leaves the cut with no segments at all.
    database.execute("DELETE FROM cut_variant_segment WHERE cut_variant_id = ?", {id.rawValue});
    const std::string revisionText = decimalText(revision);
    for (size_t i = 0; i < ranges.size(); ++i) {
        database.execute(
            "INSERT INTO cut_variant_segment(id, cut_variant_id, ordinal, plan_revision, source_clip_id,\n"
            "  source_start_us, source_end_us, semantic_kind, created_at, updated_at)\n"
            "VALUES (?, ?, ?, ?, ?, ?, ?, 'other', ?, ?)",
            {newUUIDString(UUIDCase::upper), id.rawValue, decimalText(static_cast<int64_t>(i)), revisionText,
             ranges[i].sourceClipID.rawValue, decimalText(ranges[i].startUS), decimalText(ranges[i].endUS), now, now});
    }
    database.execute("UPDATE cut_variant SET state_revision = ?, resolved_duration_us = ?, resolved_plan_hash = ?, "
                     "updated_at = ? WHERE id = ? AND variant_kind = 'creator'",
                     {revisionText, decimalText(duration), hash, now, id.rawValue});
    // The upsert creates the review row when the cut has none yet; otherwise it clears both hashes
    // and the approval time, so a preview or approval of an older plan no longer counts.
    database.execute("INSERT INTO cut_review_state(cut_variant_id, updated_at) VALUES (?, ?)\n"
                     "ON CONFLICT(cut_variant_id) DO UPDATE SET previewed_plan_hash = NULL, approved_plan_hash = NULL, "
                     "approved_at = NULL, updated_at = excluded.updated_at",
                     {id.rawValue, now});
}

CreatorEditEvidence creatorEvidence(SQLiteDatabase& database, const EditingCutSnapshot& cut,
                                    const std::optional<std::vector<CreatorGroupEvidence>>& groups) {
    CreatorEditEvidence evidence;
    // Links are read in recommendation_id order, so the before and after states list the same
    // links in the same order.
    for (const SQLiteTextRow& row : database.namedTextRows(
             "SELECT * FROM cut_variant_recommendation WHERE cut_variant_id = ? ORDER BY recommendation_id",
             {cut.id.rawValue})) {
        SQLiteText id = row["recommendation_id"];
        SQLiteText state = row["application_state"];
        SQLiteText source = row["decision_source"];
        // The selected candidate may be NULL and is passed through as read; the other three
        // columns are required.
        if (!id || !state || !source) throw CleanCutError(CleanCutError::Case::invalidAnalysis);
        evidence.recommendations.push_back(
            {std::move(*id), std::move(*state), row["selected_take_candidate_id"], std::move(*source)});
    }
    // The presence of `groups` picks the version, so an empty group list still gives version 2.
    evidence.version = groups ? 2 : 1;
    evidence.cutID = cut.id.rawValue;
    evidence.revision = cut.revision;
    evidence.planHash = cut.planHash;
    evidence.durationUS = cut.durationUS;
    evidence.ranges.reserve(cut.ranges.size());
    // Ranges become plain (clip id, start, end) triples in plan order.
    for (const SourceMediaRange& range : cut.ranges) {
        evidence.ranges.push_back({range.sourceClipID.rawValue, range.startUS, range.endUS});
    }
    evidence.groups = groups;
    return evidence;
}

void appendCreatorOperation(SQLiteDatabase& database, const MorvaneProject& project, const EditingCutSnapshot& cut,
                            const std::string& kind, const std::string& targetKind,
                            const std::optional<std::string>& targetID, const CreatorEditEvidence& before,
                            const CreatorEditEvidence& after, const std::optional<EditSessionID>& session,
                            const std::optional<std::string>& inverseID,
                            const std::optional<std::string>& recommendationID, const std::string& now) {
    // COALESCE makes an empty log read as 0, so the first row is numbered 1. For example, rows 1
    // to 4 give 5 next.
    const SQLiteText last = database.textRow("SELECT COALESCE(MAX(operation_number), 0) AS n FROM edit_operation "
                                             "WHERE cut_variant_id = ?",
                                             {cut.id.rawValue}, 1)
                                .front();
    const std::optional<int64_t> number = last ? parseInt64(*last) : std::nullopt;
    // A NULL or unparsable maximum is refused like a full one, before anything is written.
    if (!number || *number == kLargestRevision) fail(CreatorCutError::Case::invalidPlan);
    const std::string beforeText = before.storedText();
    const std::string afterText = after.storedText();
    // actor_type is always 'creator', and a missing session stores NULL in edit_session_id.
    database.execute(
        "INSERT INTO edit_operation(id, project_id, cut_variant_id, edit_session_id, operation_number, operation_kind, "
        "actor_type,\n"
        "  analysis_run_id, target_kind, target_id, before_state_json, after_state_json, inverse_of_operation_id, "
        "recommendation_id, created_at)\n"
        "VALUES (?, ?, ?, ?, ?, ?, 'creator', ?, ?, ?, ?, ?, ?, ?, ?)",
        {newUUIDString(UUIDCase::upper), project.id.rawValue, cut.id.rawValue,
         session ? SQLiteText(session->rawValue) : std::nullopt, decimalText(*number + 1), kind,
         cut.analysisRunID.rawValue, targetKind, targetID, beforeText, afterText, inverseID, recommendationID, now});
    if (session) {
        database.execute("UPDATE edit_session SET last_activity_at = ? WHERE id = ?", {now, session->rawValue});
    }
    // The pointer is set even when `cut` was already current, which keeps updated_at fresh on
    // every logged edit.
    database.execute("UPDATE project_state SET current_creator_cut_id = ?, updated_at = ? WHERE project_id = ?",
                     {cut.id.rawValue, now, project.id.rawValue});
}

OpenedCreatorEdit openCreatorEdit(SQLiteDatabase& database, const MorvaneProject& project,
                                  const CreatorEditRequest& request, bool creatorOnly) {
    // The session is checked before the cut is read, so an invalid session is reported ahead of
    // any staleness.
    requireEditSession(database, project, request.session);
    OpenedCreatorEdit edit{editingCutContext(database, project, request.cutID), {}};
    edit.pointers = projectStateRow(database, project);

    // An absent expectation maps to NULL, so a caller that saw no creator cut passes only while
    // the pointer is still NULL. For example, a caller that saw revision 3 fails with
    // staleRevision once another edit has made it 4.
    const SQLiteText expectedCreator =
        request.expectedCurrentCreatorCutID ? SQLiteText(request.expectedCurrentCreatorCutID->rawValue) : std::nullopt;
    if (edit.context.snapshot.revision != request.expectedRevision ||
        edit.pointers["current_creator_cut_id"] != expectedCreator) {
        fail(CreatorCutError::Case::staleRevision);
    }
    if (creatorOnly && edit.context.snapshot.kind != EditingCutKind::creator) fail(CreatorCutError::Case::invalidContext);
    const SQLiteText sequence = edit.pointers["current_sequence_revision_id"];
    // A NULL pointer is refused the same way as a different one.
    if (!sequence || *sequence != edit.context.sequence.id.rawValue) fail(CreatorCutError::Case::invalidContext);
    const SQLiteText transcript = edit.pointers["current_transcript_version_id"];
    if (!transcript || *transcript != edit.context.transcriptID) fail(CreatorCutError::Case::invalidContext);
    return edit;
}

EditingCutSnapshot writeCreatorEdit(SQLiteDatabase& database, const MorvaneProject& project,
                                    const OpenedCreatorEdit& edit, const std::vector<SourceMediaRange>& plan,
                                    const CutPlanIdentity& identity, const CreatorEditRecord& record,
                                    const EditSessionID& session, const std::string& now,
                                    const std::function<void(const CutVariantID&)>& ownChanges) {
    const EditingCutSnapshot& current = edit.context.snapshot;
    // For a fork, `before` reads the AI cut's groups and `after` reads the fork's freshly seeded
    // groups.
    const auto groupsOf = [&](const CutVariantID& cut) -> std::optional<std::vector<CreatorGroupEvidence>> {
        if (!record.recordGroups) return std::nullopt;
        return creatorGroups(database, cut.rawValue);
    };
    const CreatorEditEvidence before = creatorEvidence(database, current, groupsOf(current.id));

    // A fork is inserted at revision 0, and its first plan write makes it 1. A creator cut at
    // revision 7 becomes 8.
    int64_t revision = 1;
    if (current.kind == EditingCutKind::creator) {
        // This is checked before the fork and the plan write, and only reads happen before it, so
        // the refusal comes before this function writes anything.
        if (current.revision == kLargestRevision) fail(CreatorCutError::Case::invalidPlan);
        revision = current.revision + 1;
    }
    const CutVariantID target = forkCreatorCut(database, project, edit.context, now);
    writeCreatorPlan(database, target, revision, plan, identity.duration, identity.hash, now);
    // Runs after the plan write and before the re-read, so its writes are part of the `after`
    // evidence.
    if (ownChanges) ownChanges(target);

    // Re-reading takes revision, duration and hash as stored, so the log row and the returned
    // snapshot match the database.
    const EditingCutContext written = editingCutContext(database, project, target);
    const CreatorEditEvidence after = creatorEvidence(database, written.snapshot, groupsOf(target));
    // For a fork, the target id exists only from here on, which is why `targetsWrittenCut`
    // substitutes it for targetID.
    appendCreatorOperation(database, project, written.snapshot, record.kind, record.targetKind,
                           record.targetsWrittenCut ? SQLiteText(target.rawValue) : record.targetID, before, after,
                           session, record.inverseID, record.recommendationID, now);
    return written.snapshot;
}

// One availability report serves all lists; lists and their ranges are checked in order, and empty
// lists pass.
void requirePlayable(const RecordingSequence& sequence, const std::vector<std::vector<SourceMediaRange>>& lists) {
    const SourceAvailabilityReport report(sequence);
    for (const auto& list : lists) {
        for (const SourceMediaRange& range : list) {
            if (!report.canPlay(range)) fail(CreatorCutError::Case::sourceUnavailable);
        }
    }
}

} // namespace morvane
