// The stored life of a transcription run: its run row, its job row (request
// order and provider clean-up) and its two processing stages, and the reading
// of a run back together with the transcript sealed from it.

#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"

#include <charconv>

namespace morvane {

namespace {

using Failure = TranscriptionFailure::Case;

// Single throw point for TranscriptionFailure. Being noreturn, it can end lambdas and branches
// that would otherwise need a value.
[[noreturn]] void fail(Failure kase) { throw TranscriptionFailure(kase); }

// Every new run starts in 'requested' with the given request time. claimTranscription later moves
// it to 'processing'.
const char* const kInsertRun =
    "INSERT INTO transcription_run(id, recording_session_id, sequence_revision_id, audio_input_fingerprint,\n"
    "    language_code, model_provider, model_name, configuration_version, lifecycle_state, requested_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'requested', ?)";

// Each stage starts pending at zero progress, with equal created and updated times.
const char* const kInsertStage =
    "INSERT INTO processing_stage(id, project_id, transcription_run_id, stage_kind, status, progress, created_at, "
    "updated_at)\n"
    "VALUES (?, ?, ?, ?, 'pending', 0, ?, ?)";

// The bound progress is text; without the cast SQLite's MAX ranks any text
// above any REAL, and a lower report would replace a higher stored one.
const char* const kUpdateStageProgress =
    "UPDATE processing_stage SET status = ?, progress = MAX(progress, CAST(? AS REAL)),\n"
    "started_at = COALESCE(started_at, ?), updated_at = ?,\n"
    "completed_at = CASE WHEN ? = 'succeeded' THEN ? ELSE completed_at END\n"
    "WHERE transcription_run_id = ? AND stage_kind = ? AND status IN ('pending', 'running')";

// Touches only stages still pending or running, so a stage that already succeeded keeps its status
// and completion time.
const char* const kFailUnfinishedStages =
    "UPDATE processing_stage SET status = 'failed', error_code = ?, completed_at = ?, updated_at = ?\n"
    "WHERE transcription_run_id = ? AND status IN ('pending', 'running')";

// An inner join, so an utterance with no range row is not returned, and one with two ranges yields
// two rows. Ordering by utterance ordinal, then range ordinal, keeps transcript order.
const char* const kUtterancesOfVersion =
    "SELECT u.*, s.source_clip_id, s.start_us, s.end_us FROM utterance u\n"
    "JOIN utterance_source_range s ON s.utterance_id = u.id\n"
    "WHERE u.transcript_version_id = ? ORDER BY u.ordinal, s.range_ordinal";

// Only runs that have a job row are listed, ordered by the job row's ordinal.
const char* const kRunsOfSession =
    "SELECT r.id FROM transcription_run r JOIN transcription_job j ON j.run_id = r.id\n"
    "WHERE r.recording_session_id = ? ORDER BY j.ordinal";

// Token text and both bounds are required columns. Confidence is whatever decimalNumber yields for
// the column.
TranscriptionWord readWord(const SQLiteTextRow& row) {
    TranscriptionWord word;
    word.text = row.required("token_text");
    word.startUS = row.requiredInt64("start_us");
    word.endUS = row.requiredInt64("end_us");
    word.confidence = decimalNumber(row["confidence"]);
    const auto kind = row["token_kind"];
    // A null token kind, or one that names no known kind, falls back to unknown.
    word.kind = (kind ? TranscriptionWord::kindFromRawValue(*kind) : std::nullopt)
                    .value_or(TranscriptionWord::Kind::unknown);
    return word;
}

// One utterance per stored source range, in transcript order.
std::vector<TranscriptionUtterance> readUtterances(SQLiteDatabase& database, const std::string& versionID) {
    std::vector<TranscriptionUtterance> utterances;
    // Words and review notes are fetched by the joined row's utterance id. An utterance with two
    // ranges therefore appears twice, with the same words and notes but each range's own clip.
    for (const SQLiteTextRow& row : database.namedTextRows(kUtterancesOfVersion, {versionID})) {
        TranscriptionUtterance utterance;
        const SQLiteText utteranceID = row["id"];
        for (const SQLiteTextRow& wordRow :
             database.namedTextRows("SELECT * FROM word_alignment WHERE utterance_id = ? ORDER BY token_index",
                                    {utteranceID})) {
            utterance.words.push_back(readWord(wordRow));
        }
        utterance.clipID = SourceClipID(row.required("source_clip_id"));
        utterance.text = row.required("recognized_text");
        utterance.startUS = row.requiredInt64("start_us");
        utterance.endUS = row.requiredInt64("end_us");
        for (auto& noteRow : database.textRows(
                 "SELECT note FROM utterance_review_note WHERE utterance_id = ? ORDER BY ordinal", {utteranceID})) {
            // Empty or null note rows are skipped rather than treated as damage.
            if (!noteRow.empty() && noteRow.front()) utterance.reviewNotes.push_back(std::move(*noteRow.front()));
        }
        utterances.push_back(std::move(utterance));
    }
    return utterances;
}

ProjectTranscript readTranscript(SQLiteDatabase& database, const std::string& versionID) {
    ProjectTranscript transcript;
    // The id is taken as given; no row for it is checked here.
    transcript.id = TranscriptVersionID(versionID);
    transcript.utterances = readUtterances(database, versionID);
    // Only clips whose coverage status is 'unresolved' are collected; rows with any other status
    // are ignored.
    for (const SQLiteTextRow& row : database.namedTextRows(
             "SELECT source_clip_id FROM transcript_clip_coverage WHERE transcript_version_id = ? AND status = "
             "'unresolved'",
             {versionID})) {
        transcript.unresolvedClipIDs.insert(SourceClipID(row.required("source_clip_id")));
    }
    transcript.clipReviewNotes = readClipReviewNotes(database, versionID);
    return transcript;
}

TranscriptionStageSnapshot readStage(const SQLiteTextRow& row) {
    const auto kindText = row["stage_kind"];
    const auto statusText = row["status"];
    // A null or unknown stage kind or status makes the run unreadable with invalidState. A missing
    // progress reads as 0, and error_code passes through as optional text.
    const auto kind = kindText ? transcriptionStageKindFromRawValue(*kindText) : std::nullopt;
    const auto status = statusText ? transcriptionStageStatusFromRawValue(*statusText) : std::nullopt;
    if (!kind || !status) fail(Failure::invalidState);
    return TranscriptionStageSnapshot{*kind, *status, decimalNumber(row["progress"]).value_or(0),
                                      row["error_code"]};
}

// Only requested and processing runs can still be failed; sealed and failed runs are final.
bool isUnfinished(const SQLiteTextRow& runRow) {
    const auto state = runRow["lifecycle_state"];
    return state == "requested" || state == "processing";
}

// Progress and provider preparation are accepted only between the claim and the seal.
void requireProcessing(const SQLiteTextRow& runRow) {
    if (runRow["lifecycle_state"] != "processing") fail(Failure::invalidState);
}

} // namespace

// Each of the four configuration fields is read from its own required column of the run row.
TranscriptionConfiguration configuration(const SQLiteTextRow& runRow) {
    TranscriptionConfiguration result;
    result.provider = runRow.required("model_provider");
    result.model = runRow.required("model_name");
    result.version = runRow.required("configuration_version");
    result.language = runRow.required("language_code");
    return result;
}

TranscriptionRunID requestTranscription(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                        const SequenceRevisionID& sequenceID,
                                        const TranscriptionConfiguration& configuration) {
    // Through open, not a read-only validation: an old package is upgraded
    // and its open time stamped before anything below is checked.
    const MorvaneProject project = store.open(packageURL);
    // The revision must be confirmed and every configuration field non-empty before anything is
    // written. An empty field is invalidOutput.
    const RecordingSequence revision = sequence(store, packageURL, sequenceID);
    if (revision.status != RecordingSequence::Status::confirmed) fail(Failure::confirmationRequired);
    for (const std::string* field :
         {&configuration.provider, &configuration.model, &configuration.version, &configuration.language}) {
        if (field->empty()) fail(Failure::invalidOutput);
    }

    // The id and request time are made before the transaction, so the id returned is exactly the
    // one inserted.
    const TranscriptionRunID run(newUUIDString(UUIDCase::lower));
    const std::string now = store.nowText();
    // A separate writable connection that does not create the database file.
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false,
                            /*readOnly=*/false);
    // BEGIN IMMEDIATE takes the write lock before the pointer check. A staleSequence thrown inside
    // happens before any insert.
    ProjectPackageStore::runInTransaction(database, "BEGIN IMMEDIATE", /*commit=*/true, [&] {
        // Checked under the write lock, so no confirmation can slip in
        // between the check and the rows that depend on it.
        const auto pointer = database
                                 .textRow("SELECT current_sequence_revision_id FROM project_state WHERE project_id = ?",
                                          {project.id.rawValue}, 1)
                                 .front();
        // Stale when the project's current revision is null or is no longer the requested one.
        if (!pointer || *pointer != sequenceID.rawValue) fail(Failure::staleSequence);

        // The fingerprint column starts out as the revision's source sequence hash;
        // prepareProvider later overwrites it.
        database.execute(kInsertRun, {run.rawValue, project.recordingSessionID.rawValue, sequenceID.rawValue,
                                      revision.sourceSequenceHash, configuration.language, configuration.provider,
                                      configuration.model, configuration.version, now});
        // One job row per run. Its ordinal, which is not set here, orders transcriptionRuns.
        database.execute("INSERT INTO transcription_job(run_id) VALUES (?)", {run.rawValue});
        // Two stages, audio extraction then transcription, both pending.
        for (const auto kind : {TranscriptionStageKind::audioExtraction, TranscriptionStageKind::transcription}) {
            database.execute(kInsertStage, {newUUIDString(UUIDCase::upper), project.id.rawValue, run.rawValue,
                                            rawValue(kind), now, now});
        }
    });
    return run;
}

void claimTranscription(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                        const TranscriptionRunID& run) {
    // The lambda's result carries the outcome out of the write, so the stale failure is committed
    // before it is thrown.
    const bool claimed = transcriptionDB(
        store, packageURL, run, /*readOnly=*/false,
        [&](SQLiteDatabase& database, const MorvaneProject&, const SQLiteTextRow& runRow) {
            // Only a requested run can be claimed; a second claim sees processing and fails with
            // invalidState.
            if (runRow["lifecycle_state"] != "requested") fail(Failure::invalidState);
            const auto pointer =
                database.textRow("SELECT current_sequence_revision_id FROM project_state", {}, 1).front();
            // Compares the two optional texts; a run whose revision is still current moves to
            // processing.
            if (pointer == runRow["sequence_revision_id"]) {
                database.execute("UPDATE transcription_run SET lifecycle_state = 'processing' WHERE id = ?",
                                 {run.rawValue});
                return true;
            }
            // Otherwise the run, and only its still-pending stages, are failed with
            // stale_sequence.
            const std::string now = store.nowText();
            database.execute(
                "UPDATE transcription_run SET lifecycle_state = 'failed', error_code = 'stale_sequence' WHERE id = ?",
                {run.rawValue});
            database.execute(
                "UPDATE processing_stage SET status = 'failed', error_code = 'stale_sequence', completed_at = ?, "
                "updated_at = ? WHERE transcription_run_id = ? AND status = 'pending'",
                {now, now, run.rawValue});
            return false;
        });
    // Thrown only after the commit, so the stale failure is on record when
    // the caller hears of it.
    if (!claimed) fail(Failure::staleSequence);
}

void transcriptionProgress(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                           const TranscriptionRunID& run, TranscriptionStageKind kind,
                           TranscriptionStageStatus status, double progress) {
    // Only running and succeeded can be reported; failures go through failTranscription.
    if (status != TranscriptionStageStatus::running && status != TranscriptionStageStatus::succeeded) {
        fail(Failure::invalidState);
    }
    // Written so that a NaN fails too.
    if (!(progress >= 0 && progress <= 1)) fail(Failure::invalidOutput);

    // The run must be processing, otherwise invalidState.
    transcriptionDB(store, packageURL, run, /*readOnly=*/false,
                    [&](SQLiteDatabase& database, const MorvaneProject&, const SQLiteTextRow& runRow) {
                        requireProcessing(runRow);
                        const std::string now = store.nowText();
                        // The status text is bound twice: once as the new status, and once to
                        // decide whether completed_at is set. Progress is bound as
                        // doubleDescription text and cast back in the statement.
                        const std::string statusText = rawValue(status);
                        // A stage that has already ended matches no row; that is
                        // not an error.
                        database.execute(kUpdateStageProgress,
                                         {statusText, doubleDescription(progress), now, now, statusText, now,
                                          run.rawValue, rawValue(kind)});
                    });
}

// Stores the audio fingerprint and marks provider clean-up pending in one write. A run that
// reaches the provider this way therefore has clean-up owed on record.
void prepareProvider(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                     const TranscriptionRunID& run, const std::string& fingerprint) {
    transcriptionDB(store, packageURL, run, /*readOnly=*/false,
                    [&](SQLiteDatabase& database, const MorvaneProject&, const SQLiteTextRow& runRow) {
                        requireProcessing(runRow);
                        database.execute("UPDATE transcription_run SET audio_input_fingerprint = ? WHERE id = ?",
                                         {fingerprint, run.rawValue});
                        database.execute("UPDATE transcription_job SET cleanup_status = 'pending' WHERE run_id = ?",
                                         {run.rawValue});
                    });
}

void failTranscription(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                       const TranscriptionRunID& run, const std::string& code) {
    transcriptionDB(store, packageURL, run, /*readOnly=*/false,
                    [&](SQLiteDatabase& database, const MorvaneProject&, const SQLiteTextRow& runRow) {
                        // A sealed or failed run is final; a late failure report
                        // for it is ignored.
                        if (!isUnfinished(runRow)) return;
                        const std::string now = store.nowText();
                        // The run and each stage still pending or running get the same error code.
                        database.execute(
                            "UPDATE transcription_run SET lifecycle_state = 'failed', error_code = ? WHERE id = ?",
                            {code, run.rawValue});
                        database.execute(kFailUnfinishedStages, {code, now, now, run.rawValue});
                    });
}

void markTranscriptionInterrupted(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                  const TranscriptionRunID& run) {
    // Same as a failure with the code interrupted, and likewise ignored for a final run.
    failTranscription(store, packageURL, run, "interrupted");
}

void recordCleanup(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                   const TranscriptionRunID& run, bool succeeded) {
    // Unlike the other writes, this one requires no lifecycle state, so clean-up is recorded for
    // sealed and failed runs alike.
    transcriptionDB(store, packageURL, run, /*readOnly=*/false,
                    [&](SQLiteDatabase& database, const MorvaneProject&, const SQLiteTextRow&) {
                        database.execute("UPDATE transcription_job SET cleanup_status = ? WHERE run_id = ?",
                                         {std::string(succeeded ? "succeeded" : "failed"), run.rawValue});
                    });
}

TranscriptionRunSnapshot transcription(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                       const TranscriptionRunID& run) {
    return transcriptionDB(
        store, packageURL, run, /*readOnly=*/true,
        [&](SQLiteDatabase& database, const MorvaneProject&, const SQLiteTextRow& runRow) {
            TranscriptionRunSnapshot snapshot;
            snapshot.id = run;
            // Stages come back ordered by their stored kind text, not by pipeline order.
            for (const SQLiteTextRow& row : database.namedTextRows(
                     "SELECT * FROM processing_stage WHERE transcription_run_id = ? ORDER BY stage_kind",
                     {run.rawValue})) {
                snapshot.stages.push_back(readStage(row));
            }

            const auto versions =
                database.textRows("SELECT id FROM transcript_version WHERE transcription_run_id = ?", {run.rawValue});
            // Only the first transcript version row is used. A run without one leaves the
            // snapshot's transcript empty.
            if (!versions.empty() && !versions.front().empty() && versions.front().front()) {
                snapshot.transcript = readTranscript(database, *versions.front().front());
            }

            const auto cleanupText =
                database.textRow("SELECT cleanup_status FROM transcription_job WHERE run_id = ?", {run.rawValue}, 1)
                    .front();

            const auto stateText = runRow["lifecycle_state"];
            const auto state = stateText ? transcriptionRunStateFromRawValue(*stateText) : std::nullopt;
            // A null or unknown lifecycle state or clean-up status makes the run unreadable with
            // invalidState.
            if (!state) fail(Failure::invalidState);
            const auto cleanup = cleanupText ? transcriptionCleanupStatusFromRawValue(*cleanupText) : std::nullopt;
            if (!cleanup) fail(Failure::invalidState);
            snapshot.state = *state;
            snapshot.cleanupStatus = *cleanup;

            snapshot.sequenceID = SequenceRevisionID(runRow.required("sequence_revision_id"));
            snapshot.configuration = configuration(runRow);
            return snapshot;
        });
}

std::vector<TranscriptionRunID> transcriptionRuns(const ProjectPackageStore& store,
                                                  const std::filesystem::path& packageURL) {
    // store.read supplies the project's recording session; only runs of that session are listed.
    const MorvaneProject project = store.read(packageURL);
    // No explicit transaction: one statement on a read-only connection.
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false,
                            /*readOnly=*/true);
    std::vector<TranscriptionRunID> runs;
    for (const SQLiteTextRow& row : database.namedTextRows(kRunsOfSession, {project.recordingSessionID.rawValue})) {
        runs.emplace_back(row.required("id"));
    }
    return runs;
}

} // namespace morvane
