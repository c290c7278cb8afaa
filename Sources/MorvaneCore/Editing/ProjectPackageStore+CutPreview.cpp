/*
 * Builds a cut's preview snapshot by pairing each range of its plan with the sequence member that
 * plays the range's clip, and by reading the cut's stored review flags. It then uses that snapshot
 * to record a finished preview and an approval. Both writers rebuild the snapshot inside their
 * write transaction and compare it with what the caller holds, so a plan or source that changed in
 * between throws before anything is written. Approval passes only once recordCompletedPreview has
 * stored the same plan hash, so the two calls must run in that order.
 */
#include "MorvaneCore/Editing/ProjectPackageStore+CutPreview.h"

#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <algorithm>

namespace morvane {

namespace {

// Readiness is decided by the snapshot itself; any failure is reported as sourceUnavailable.
void requireReady(const CutPreviewSnapshot& snapshot) {
    if (!snapshot.isReady()) throw CutPreviewError(CutPreviewError::Case::sourceUnavailable);
}

} // namespace

CutPreviewSnapshot previewSnapshot(SQLiteDatabase& database, const MorvaneProject& project,
                                   const EditingCutContext& input) {
    const SQLiteTextRow pointers = projectStateRow(database, project);
    const auto sequence = pointers["current_sequence_revision_id"];
    const auto transcript = pointers["current_transcript_version_id"];
    // A null pointer counts as a mismatch, so a project with no current sequence or transcript
    // rejects every cut.
    if (!sequence || *sequence != input.snapshot.sequenceID.rawValue || !transcript ||
        *transcript != input.snapshot.transcriptID.rawValue) {
        throw CreatorCutError(CreatorCutError::Case::invalidContext);
    }

    CutPreviewSnapshot snapshot;
    snapshot.cut = input.snapshot;
    snapshot.segments.reserve(input.snapshot.ranges.size());
    // Segments follow the plan's range order. find_if keeps the first member of a clip, so two
    // members playing one clip always pair a range with the earlier one.
    for (const SourceMediaRange& range : input.snapshot.ranges) {
        const auto member = std::find_if(input.sequence.members.begin(), input.sequence.members.end(),
                                         [&](const SequenceMember& m) { return m.source.id == range.sourceClipID; });
        if (member == input.sequence.members.end()) throw CreatorCutError(CreatorCutError::Case::invalidPlan);
        snapshot.segments.push_back(CutPreviewSegment{range, *member});
    }

    // With no review row for the cut, both flags keep the snapshot's defaults.
    if (const auto row = database.firstNamedTextRow("SELECT * FROM cut_review_state WHERE cut_variant_id = ?",
                                                    {input.snapshot.id.rawValue})) {
        const std::string& hash = input.snapshot.planHash;
        // The flags are compared with the current plan hash rather than cleared. For example, if
        // the row holds "A" and the plan is now "B", previewed reads false while the row stays as
        // it is.
        snapshot.previewed = (*row)["previewed_plan_hash"] == hash;
        // A matching approved hash counts only if approved_at is also set.
        snapshot.approved = (*row)["approved_plan_hash"] == hash && (*row)["approved_at"].has_value();
    }
    return snapshot;
}

CutPreviewSnapshot cutPreview(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                              const CutVariantID& cutID) {
    return store.readTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        return previewSnapshot(database, project, editingCutContext(database, project, cutID));
    });
}

void recordCompletedPreview(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                            const CompletedCutPreview& completion) {
    const CutPreviewSnapshot& watched = completion.snapshot();
    store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        // The snapshot is rebuilt inside the write transaction, so the comparison and the insert
        // see one state of the database.
        const CutPreviewSnapshot current =
            previewSnapshot(database, project, editingCutContext(database, project, watched.cut.id));
        // The member's location is part of a segment, so a source relinked or
        // lost during the preview makes the viewing stale.
        if (current.cut != watched.cut || current.segments != watched.segments) {
            throw CutPreviewError(CutPreviewError::Case::stalePlan);
        }
        // Staleness is checked first, so a changed plan reports stalePlan even when a source is
        // also missing.
        requireReady(current);
        // The conflict branch sets only the previewed hash and updated_at; the approval columns of
        // an existing row are not named.
        database.execute("INSERT INTO cut_review_state(cut_variant_id, previewed_plan_hash, updated_at) VALUES (?, ?, ?)\n"
                         "ON CONFLICT(cut_variant_id) DO UPDATE SET previewed_plan_hash = excluded.previewed_plan_hash,\n"
                         "  updated_at = excluded.updated_at",
                         {current.cut.id.rawValue, current.cut.planHash, store.nowText()});
    });
}

void approveCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL, const CutVariantID& cutID,
                int64_t expectedRevision, const std::string& planHash) {
    store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const CutPreviewSnapshot current =
            previewSnapshot(database, project, editingCutContext(database, project, cutID));
        // Both values must match. A caller holding revision 4 while the cut is now at revision 5
        // gets stalePlan, even if the hash matches.
        if (current.cut.revision != expectedRevision || current.cut.planHash != planHash) {
            throw CutPreviewError(CutPreviewError::Case::stalePlan);
        }
        requireReady(current);
        // This check comes after readiness, so an unplayable source is reported before a missing
        // preview.
        if (!current.previewed) throw CutPreviewError(CutPreviewError::Case::incompletePlayback);
        // One timestamp is used for approved_at and updated_at, so the two are equal after
        // approval.
        const std::string now = store.nowText();
        database.execute(
            "UPDATE cut_review_state SET approved_plan_hash = ?, approved_at = ?, updated_at = ? WHERE cut_variant_id = ?",
            {planHash, now, now, cutID.rawValue});
    });
}

} // namespace morvane
