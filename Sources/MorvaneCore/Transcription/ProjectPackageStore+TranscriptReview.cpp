// The store side of the transcript review: the pieces of the current
// transcript gathered in one transaction and handed to the row builder.

#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+CleanCut.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Sequence/StoredRange.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"

namespace morvane {

namespace {

// Every mismatch among the stored pieces ends the review with inconsistentContext.
[[noreturn]] void inconsistent() { throw TranscriptReviewError(TranscriptReviewError::Case::inconsistentContext); }

// Exactly one row only when the transcript belongs to the current sequence revision and comes from
// a run of the project's recording session.
constexpr const char* kBelongTogetherSQL =
    "SELECT v.id FROM transcript_version v JOIN transcription_run t ON t.id = v.transcription_run_id\n"
    "WHERE v.id = ? AND v.sequence_revision_id = ? AND t.recording_session_id = ?";

// Yields no row unless the pointed clean cut is a sealed, ready AI clean cut of this project. It
// must also be made by the current sealed analysis run, which must be of a clean or reanalysis
// kind and built on the same transcript and sequence.
constexpr const char* kCleanCutSQL =
    "SELECT c.id, c.state_revision FROM cut_variant c JOIN analysis_run a ON a.id = c.origin_analysis_run_id\n"
    "WHERE c.id = ? AND c.project_id = ? AND c.variant_kind = 'ai_clean' AND c.lifecycle_status = 'ready'\n"
    "  AND c.sealed_at IS NOT NULL AND a.sealed_at IS NOT NULL AND a.id = ?\n"
    "  AND a.transcript_version_id = ? AND a.sequence_revision_id = ?\n"
    "  AND a.run_kind IN ('clean_analysis', 'reanalysis')";

// One stored stretch; any fault is inconsistentContext.
SourceMediaRange reviewRange(const SQLiteTextRow& row) { return storedRange(row, inconsistent, inconsistent); }

} // namespace

namespace {

TranscriptReviewSnapshot readTranscriptReview(SQLiteDatabase& database, const MorvaneProject& project,
                                              const SQLiteTextRow& pointers, TranscriptReads* reads) {

    // 1-2.
    const SQLiteText transcript = pointers["current_transcript_version_id"];
    const SQLiteText sequenceID = pointers["current_sequence_revision_id"];
    // Either pointer missing means there is no transcript to review.
    if (!transcript || !sequenceID) throw TranscriptReviewError(TranscriptReviewError::Case::noTranscript);
    if (database.textRows(kBelongTogetherSQL, {transcript, sequenceID, project.recordingSessionID.rawValue}).size() !=
        1) {
        inconsistent();
    }

    // 3.
    const RecordingSequence sequence = readSequence(database, project, SequenceRevisionID(*sequenceID));
    // With `reads`, the utterances come through it and `own` stays empty; otherwise they are read
    // here.
    const std::vector<ReviewUtterance> own = reads ? std::vector<ReviewUtterance>() : readReviewUtterances(database, *transcript);
    const std::vector<ReviewUtterance>& utterances = reads ? readReviewUtterances(database, *transcript, *reads) : own;

    // 4.
    std::vector<ReviewContextSpan> context;
    for (const SQLiteTextRow& row :
         database.namedTextRows("SELECT * FROM non_speech_context_span WHERE transcript_version_id = ?", {transcript})) {
        SQLiteText id = row["id"];
        if (!id) inconsistent();
        // Only the status "shown" marks a span as shown; any other value, or none, leaves it
        // hidden.
        context.push_back({std::move(*id), reviewRange(row), row["display_status"] == "shown"});
    }

    // 5.
    std::set<SourceClipID> completed;
    for (auto& row : database.textRows(
             "SELECT source_clip_id FROM transcript_clip_coverage WHERE transcript_version_id = ? AND status = "
             "'complete'",
             {transcript})) {
        // A null clip id in the coverage rows is inconsistentContext.
        if (row.empty() || !row[0]) inconsistent();
        completed.insert(SourceClipID(std::move(*row[0])));
    }

    // 6-7. A pointer to a cut that no longer fits is no cut, not an error.
    bool cleanCutReady = false;
    std::set<SourceClipID> requiredClips;
    std::vector<SourceMediaRange> requiredRanges;
    std::map<std::string, CleanCutUtteranceState> states;
    const std::vector<SQLiteTextRow> cuts = database.namedTextRows(
        kCleanCutSQL, {pointers["current_ai_clean_cut_id"], project.id.rawValue, pointers["current_analysis_run_id"],
                       transcript, sequenceID});
    // With no matching cut, cleanCutReady stays false and the required clips, ranges and states
    // stay empty.
    if (!cuts.empty()) {
        const SQLiteTextRow& cut = cuts.front();
        // Only the segments of the cut's current plan revision, its state_revision, count.
        for (const SQLiteTextRow& row : database.namedTextRows(
                 "SELECT source_clip_id, source_start_us AS start_us, source_end_us AS end_us FROM cut_variant_segment "
                 "WHERE cut_variant_id = ? AND plan_revision = ?",
                 {cut["id"], cut["state_revision"]})) {
            requiredRanges.push_back(reviewRange(row));
            requiredClips.insert(requiredRanges.back().sourceClipID);
        }
        cleanCutReady = true;
        const SQLiteText cutID = cut["id"];
        if (!cutID) inconsistent();
        states = cleanCutUtteranceStates(database, *cutID);
    }

    // 8-10.
    const SQLiteText revision = pointers["current_correction_revision_id"];
    // An absent revision gives no corrections; a revision that does not fit throws
    // TranscriptCorrectionError.
    const std::map<std::string, std::string> corrections = transcriptOverlays(database, *transcript, revision);
    const std::vector<TranscriptionClipReviewNote> notes = readClipReviewNotes(database, *transcript);
    std::optional<TranscriptCorrectionRevisionID> revisionID;
    if (revision) revisionID = TranscriptCorrectionRevisionID(*revision);
    return TranscriptReviewSnapshot::build(TranscriptVersionID(*transcript), sequence, utterances, context, completed,
                                           cleanCutReady, requiredClips, requiredRanges, states, revisionID,
                                           corrections, notes);
}

} // namespace

// The hook runs after the caller's pointers are in hand and before any other read.
TranscriptReviewSnapshot transcriptReview(SQLiteDatabase& database, const MorvaneProject& project,
                                          const SQLiteTextRow& pointers, const ReviewPointersHook& afterPointersRead) {
    if (afterPointersRead) afterPointersRead();
    return readTranscriptReview(database, project, pointers, nullptr);
}

TranscriptReviewSnapshot transcriptReview(SQLiteDatabase& database, const MorvaneProject& project,
                                          const SQLiteTextRow& pointers, TranscriptReads& reads) {
    return readTranscriptReview(database, project, pointers, &reads);
}

// The project-state row is read inside the same transaction, so the pointers and the review agree.
TranscriptReviewSnapshot transcriptReview(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                          const ReviewPointersHook& afterPointersRead) {
    return store.readTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const SQLiteTextRow pointers = projectStateRow(database, project);
        return transcriptReview(database, project, pointers, afterPointersRead);
    });
}

// Only the first matching row is returned.
SQLiteTextRow projectStateRow(SQLiteDatabase& database, const MorvaneProject& project) {
    std::optional<SQLiteTextRow> row =
        database.firstNamedTextRow("SELECT * FROM project_state WHERE project_id = ?", {project.id.rawValue});
    if (!row) throw SQLiteDatabaseError("Expected one SQLite row");
    return std::move(*row);
}

} // namespace morvane
