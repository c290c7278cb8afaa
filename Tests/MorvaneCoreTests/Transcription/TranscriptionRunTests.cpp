/*
 * Tests for the transcription run lifecycle in a package's SQLite state. They cover requesting a
 * run and its refusals, listing runs within a session, and claiming a run. They also cover stage
 * progress reports, provider preparation and cleanup results, failure and interruption, and
 * scoping to the project's recording session. The fixture's column helpers read one value through
 * COALESCE, so NULL shows as "-" and a missing row as "NULL". storeTranscript writes a sealed
 * transcript by hand, and the snapshot tests read it back, including rows damaged on purpose.
 */
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Transcription/TranscriptReviewError.h"
#include "MorvaneCoreTests/Transcription/TranscriptionTestSupport.h"

#include <gmock/gmock.h>

#include <cctype>
#include <cmath>
#include <limits>

namespace morvane::test {
namespace {

using ::testing::ElementsAre;
using Failure = TranscriptionFailure::Case;
using Kind = TranscriptionWord::Kind;

// "ok", the message of a database error, or the id of one of our errors.
std::string outcomeOf(const std::function<void()>& body) {
    // A database error is caught first and gives its message. Any other Error gives its id, and
    // any other exception propagates out of outcomeOf.
    try {
        body();
    } catch (const SQLiteDatabaseError& error) {
        return error.message;
    } catch (const Error& error) {
        return error.errorID();
    }
    return "ok";
}

// Canonical 8-4-4-4-12 UUID text whose letters are all of one case.
bool isUUID(const std::string& text, bool upperCase) {
    // Dashes must sit at 8, 13, 18 and 23 and every other character must be a hex digit. Letters
    // are allowed in the requested case only, so mixed-case text is rejected.
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hexLetter = upperCase ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f');
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || hexLetter)) return false;
    }
    return true;
}

class TranscriptionRunTest : public TranscriptionStoreFixture {
protected:
    // name is pasted into the SELECT, so it can be an expression such as CAST(progress AS TEXT). A
    // NULL value reads as "-", and when no row matches, value_or gives "NULL".
    std::string stageColumn(const TranscriptionRunID& run, const std::string& kind, const std::string& name) const {
        return text("SELECT COALESCE(" + name + ", '-') FROM processing_stage WHERE transcription_run_id = '" +
                    run.rawValue + "' AND stage_kind = '" + kind + "'")
            .value_or("NULL");
    }
    std::string runColumn(const TranscriptionRunID& run, const std::string& name) const {
        return text("SELECT COALESCE(" + name + ", '-') FROM transcription_run WHERE id = '" + run.rawValue + "'")
            .value_or("NULL");
    }
    std::string cleanupStatus(const TranscriptionRunID& run) const {
        // The value is dereferenced, so the run must have a transcription_job row.
        return *text("SELECT cleanup_status FROM transcription_job WHERE run_id = '" + run.rawValue + "'");
    }

    // Each row comes back keyed by column name, with values as optional text.
    std::vector<SQLiteTextRow> rows(const std::string& sql, const SQLiteBindings& bindings = {}) const {
        SQLiteDatabase database(package / "state.sqlite", false, true);
        return database.namedTextRows(sql, bindings);
    }

    // A sealed transcript as sealing leaves it, written by hand with rows in
    // a scrambled order: utterance 0 spans clips a and b, utterance 1 lies in
    // a; b is unresolved.
    void storeTranscript(const TranscriptionRunID& run, const RecordingSequence& revision,
                         const std::string& version) const {
        const std::string a = revision.members[0].source.id.rawValue;
        const std::string b = revision.members[1].source.id.rawValue;
        executeBound("INSERT INTO transcript_version (id, transcription_run_id, sequence_revision_id) "
                     "VALUES (?, ?, ?)",
                     {version, run.rawValue, revision.id.rawValue});
        // u1 is inserted before u0, so the order the snapshot expects must come from the ordinal
        // column and not from insertion order.
        executeBound("INSERT INTO utterance VALUES ('u1', ?1, 1, '你好，', 'zh-CN', ?2), "
                     "('u0', ?1, 0, '开始', 'zh-CN', ?2)",
                     {version, nowText()});
        // u0 has two ranges inserted out of order: ordinal 0 in clip a at 100–200 and ordinal 1 in
        // clip b at 200–300.
        executeBound("INSERT INTO utterance_source_range VALUES ('R1', 'u1', 0, ?1, 1000, 2000), "
                     "('R01', 'u0', 1, ?2, 200, 300), ('R00', 'u0', 0, ?1, 100, 200)",
                     {a, b});
        // The capitalized 'Word' and the NULL kind read as unknown. The confidences '0.5' and
        // '1e-05' parse, while NULL and 'abc' become absent instead of failing the read.
        executeBound("INSERT INTO word_alignment VALUES "
                     "('W01', 'u0', 1, '始', ?2, 150, 200, NULL, 'Word'), "
                     "('W00', 'u0', 0, '开', ?1, 100, 150, '0.5', 'word'), "
                     "('W11', 'u1', 1, '，', ?1, 1800, 2000, '1e-05', 'punctuation'), "
                     "('W10', 'u1', 0, '你好', ?1, 1000, 1800, 'abc', NULL)",
                     {a, b});
        // The NULL note at ordinal 2 does not appear among the expected notes of u0.
        executeBound("INSERT INTO utterance_review_note VALUES ('u0', 1, 'second'), ('u0', 0, 'first'), "
                     "('u0', 2, NULL)",
                     {});
        // Clip b's unresolved coverage is what puts b in the transcript's unresolved list.
        executeBound("INSERT INTO transcript_clip_coverage VALUES (?1, ?2, 'complete'), (?1, ?3, 'unresolved')",
                     {version, a, b});
        // The clip notes are inserted with ordinals 2, 0, 1 and must come back in ordinal order.
        // The empty note of clip b is kept.
        executeBound("INSERT INTO transcription_clip_review_note VALUES (?1, ?2, 2, 'late'), "
                     "(?1, ?2, 0, 'no_speech_detected'), (?1, ?3, 1, '')",
                     {version, a, b});
    }

    // Moves the run into another recording session of the same database, as
    // if two projects shared one file.
    void moveToAnotherSession(const TranscriptionRunID& run) const {
        // Foreign keys are switched off so that the run can point to a session id that has no row.
        SQLiteDatabase database(package / "state.sqlite", false, false);
        database.executeScript("PRAGMA foreign_keys = OFF");
        database.execute("UPDATE transcription_run SET recording_session_id = 'another-session' WHERE id = ?",
                         {run.rawValue});
    }
};

TEST_F(TranscriptionRunTest, RequestWritesOneRequestedRunWithJobAndPendingStages) {
    const RecordingSequence revision = confirmedSequence();
    advanceClock(1500);
    const TranscriptionRunID run = requestRun(revision);

    // The run id is lowercase, while the stage ids checked below are uppercase.
    EXPECT_TRUE(isUUID(run.rawValue, /*upperCase=*/false)) << run.rawValue;
    const auto stored = rows("SELECT * FROM transcription_run");
    ASSERT_EQ(stored.size(), 1u);
    const SQLiteTextRow& row = stored.front();
    EXPECT_EQ(row["id"], run.rawValue);
    EXPECT_EQ(row["recording_session_id"], store.read(package).recordingSessionID.rawValue);
    EXPECT_EQ(row["sequence_revision_id"], revision.id.rawValue);
    // A new run stores the revision's sourceSequenceHash as its fingerprint. prepareProvider
    // replaces it later.
    EXPECT_EQ(row["audio_input_fingerprint"], revision.sourceSequenceHash);
    EXPECT_EQ(row["model_provider"], "doubao");
    EXPECT_EQ(row["model_name"], "bigmodel");
    EXPECT_EQ(row["configuration_version"], "2026-01");
    EXPECT_EQ(row["language_code"], "zh-CN");
    EXPECT_EQ(row["lifecycle_state"], "requested");
    EXPECT_EQ(row["requested_at"], nowText());
    EXPECT_EQ(row["error_code"], std::nullopt);

    EXPECT_EQ(cleanupStatus(run), "not_required");
    // The progress column is cast to text, so a stored real zero reads as "0.0".
    const auto stages = rows(
        "SELECT id, project_id, stage_kind, status, CAST(progress AS TEXT) AS progress, created_at, updated_at, "
        "started_at FROM processing_stage WHERE transcription_run_id = ? ORDER BY stage_kind",
        {run.rawValue});
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[0]["stage_kind"], "audio_extraction");
    EXPECT_EQ(stages[1]["stage_kind"], "transcription");
    for (const auto& stage : stages) {
        EXPECT_TRUE(isUUID(*stage["id"], /*upperCase=*/true)) << *stage["id"];
        EXPECT_EQ(stage["project_id"], store.read(package).id.rawValue);
        EXPECT_EQ(stage["status"], "pending");
        EXPECT_EQ(stage["progress"], "0.0");
        EXPECT_EQ(stage["created_at"], nowText());
        EXPECT_EQ(stage["updated_at"], nowText());
        EXPECT_EQ(stage["started_at"], std::nullopt);
    }

    // The snapshot mirrors the rows. No transcript exists until one is stored for the run.
    const TranscriptionRunSnapshot snapshot = transcription(store, package, run);
    EXPECT_EQ(snapshot.id, run);
    EXPECT_EQ(snapshot.sequenceID, revision.id);
    EXPECT_EQ(snapshot.state, TranscriptionRunState::requested);
    EXPECT_EQ(snapshot.configuration, speechConfiguration());
    EXPECT_EQ(snapshot.cleanupStatus, TranscriptionCleanupStatus::notRequired);
    EXPECT_THAT(snapshot.stages,
                ElementsAre(TranscriptionStageSnapshot{TranscriptionStageKind::audioExtraction,
                                                       TranscriptionStageStatus::pending, 0, std::nullopt},
                            TranscriptionStageSnapshot{TranscriptionStageKind::transcription,
                                                       TranscriptionStageStatus::pending, 0, std::nullopt}));
    EXPECT_FALSE(snapshot.transcript);
}

TEST_F(TranscriptionRunTest, RefusedRequestsWriteNoRowsButKeepTheOpenStamp) {
    const RecordingSequence confirmedEarlier = confirmedSequence();
    // Two more drafts: the first becomes superseded, the second stays current.
    const RecordingSequence superseded = reviseSequence(store, package, confirmedEarlier.id,
                                                        {confirmedEarlier.members[1].source.id,
                                                         confirmedEarlier.members[0].source.id},
                                                        {});
    const RecordingSequence draft = reviseSequence(
        store, package, superseded.id,
        {confirmedEarlier.members[0].source.id, confirmedEarlier.members[1].source.id}, {});
    // The pointer to member lets one helper blank any single string field of the configuration.
    const auto withEmpty = [](std::string TranscriptionConfiguration::*field) {
        TranscriptionConfiguration configuration = speechConfiguration();
        configuration.*field = "";
        return configuration;
    };

    const struct {
        const char* name;
        SequenceRevisionID revision;
        TranscriptionConfiguration configuration;
        Failure expected;
    } cases[] = {
        {"draft", draft.id, speechConfiguration(), Failure::confirmationRequired},
        {"superseded", superseded.id, speechConfiguration(), Failure::confirmationRequired},
        {"confirmed but not current", confirmedEarlier.id, speechConfiguration(), Failure::staleSequence},
        // The configuration is checked before the current pointer.
        {"empty provider", confirmedEarlier.id, withEmpty(&TranscriptionConfiguration::provider),
         Failure::invalidOutput},
        {"empty model", confirmedEarlier.id, withEmpty(&TranscriptionConfiguration::model), Failure::invalidOutput},
        {"empty version", confirmedEarlier.id, withEmpty(&TranscriptionConfiguration::version),
         Failure::invalidOutput},
        {"empty language", confirmedEarlier.id, withEmpty(&TranscriptionConfiguration::language),
         Failure::invalidOutput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock moves before each attempt, so the last_opened_at check proves that this
        // attempt wrote the stamp.
        advanceClock(1000);
        EXPECT_EQ(transcriptionFailureOf([&] { requestTranscription(store, package, c.revision, c.configuration); }),
                  c.expected);
        // No table gains a row, which shows the refusal comes before any run is written.
        EXPECT_EQ(count("transcription_run") + count("transcription_job") + count("processing_stage"), 0);
        // The open step ran before the refusal and stays.
        EXPECT_EQ(text("SELECT last_opened_at FROM project"), nowText());
        EXPECT_EQ(ProjectManifest::decode(readWholeFile(package / "manifest.json")).lastOpenedAt, nowText());
    }
}

TEST_F(TranscriptionRunTest, RunsAreListedInRequestOrderWithinTheProjectsSession) {
    const RecordingSequence revision = confirmedSequence();
    EXPECT_TRUE(transcriptionRuns(store, package).empty());
    std::vector<TranscriptionRunID> requested;
    for (int i = 0; i < 3; ++i) requested.push_back(requestRun(revision));
    EXPECT_EQ(transcriptionRuns(store, package), requested);

    // A run moved to another session disappears from the list, and the others keep their request
    // order.
    moveToAnotherSession(requested[1]);
    EXPECT_EQ(transcriptionRuns(store, package), (std::vector<TranscriptionRunID>{requested[0], requested[2]}));
}

TEST_F(TranscriptionRunTest, ClaimStartsProcessingOnceAndRefusesASecondClaim) {
    const TranscriptionRunID run = requestRun(confirmedSequence());
    claimTranscription(store, package, run);
    EXPECT_EQ(transcription(store, package, run).state, TranscriptionRunState::processing);
    // A "-" means the error_code column is NULL after the claim.
    EXPECT_EQ(runColumn(run, "error_code"), "-");

    const auto before = runRecords();
    EXPECT_EQ(transcriptionFailureOf([&] { claimTranscription(store, package, run); }), Failure::invalidState);
    // The refused claim leaves all run records as they were.
    EXPECT_EQ(runRecords(), before);
}

TEST_F(TranscriptionRunTest, ClaimOfAnOutdatedRevisionStoresTheStaleFailureBeforeThrowing) {
    const TranscriptionRunID run = requestRun(confirmedSequence());
    // Confirming another revision makes the run's revision outdated by the time it is claimed.
    confirmAnotherRevision();
    advanceClock(2000);

    // The failure is written to the run and its stages before the throw, and it persists after the
    // throw.
    EXPECT_EQ(transcriptionFailureOf([&] { claimTranscription(store, package, run); }), Failure::staleSequence);
    EXPECT_EQ(runColumn(run, "lifecycle_state"), "failed");
    EXPECT_EQ(runColumn(run, "error_code"), "stale_sequence");
    for (const char* kind : {"audio_extraction", "transcription"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(stageColumn(run, kind, "status"), "failed");
        EXPECT_EQ(stageColumn(run, kind, "error_code"), "stale_sequence");
        EXPECT_EQ(stageColumn(run, kind, "completed_at"), nowText());
        EXPECT_EQ(stageColumn(run, kind, "updated_at"), nowText());
    }
    // Final: a later claim is a state error, not another stale failure.
    EXPECT_EQ(transcriptionFailureOf([&] { claimTranscription(store, package, run); }), Failure::invalidState);
}

TEST_F(TranscriptionRunTest, ProgressNeverGoesDownAndStampsStartOnce) {
    const TranscriptionRunID run = processingRun(confirmedSequence());
    const auto report = [&](TranscriptionStageStatus status, double progress) {
        transcriptionProgress(store, package, run, TranscriptionStageKind::transcription, status, progress);
    };
    const std::string firstReport = nowText();
    report(TranscriptionStageStatus::running, 0.4);
    advanceClock(1000);
    // Compared as numbers: as texts, "0.3" would rank above the stored 0.4.
    report(TranscriptionStageStatus::running, 0.3);
    EXPECT_EQ(stageColumn(run, "transcription", "CAST(progress AS TEXT)"), "0.4");
    // started_at keeps the time of the first running report.
    EXPECT_EQ(stageColumn(run, "transcription", "started_at"), firstReport);
    EXPECT_EQ(stageColumn(run, "transcription", "updated_at"), nowText());
    EXPECT_EQ(stageColumn(run, "transcription", "completed_at"), "-");
    // The other stage is untouched.
    EXPECT_EQ(stageColumn(run, "audio_extraction", "status"), "pending");

    advanceClock(1000);
    const std::string succeededAt = nowText();
    // Succeeding with a lower progress marks the stage done but does not lower the stored 0.4.
    report(TranscriptionStageStatus::succeeded, 1e-05);
    EXPECT_EQ(stageColumn(run, "transcription", "status"), "succeeded");
    EXPECT_EQ(stageColumn(run, "transcription", "CAST(progress AS TEXT)"), "0.4");
    EXPECT_EQ(stageColumn(run, "transcription", "completed_at"), succeededAt);

    // A stage that has ended is left alone, silently.
    advanceClock(1000);
    const auto before = runRecords();
    EXPECT_NO_THROW(report(TranscriptionStageStatus::running, 1.0));
    EXPECT_EQ(runRecords(), before);

    const auto stages = transcription(store, package, run).stages;
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[1], (TranscriptionStageSnapshot{TranscriptionStageKind::transcription,
                                                     TranscriptionStageStatus::succeeded, 0.4, std::nullopt}));
}

TEST_F(TranscriptionRunTest, ProgressRefusalsComeBeforeThePackageIsTouched) {
    // No package at this location: a check that opened it would fail differently.
    const auto missing = folder / "Missing.morvane";
    // The run id need not exist, since every case here is refused before the package is opened.
    const TranscriptionRunID run("00000000-0000-4000-8000-000000000000");
    const struct {
        TranscriptionStageStatus status;
        double progress;
        Failure expected;
    } cases[] = {
        {TranscriptionStageStatus::failed, 0.5, Failure::invalidState},
        {TranscriptionStageStatus::pending, 0.5, Failure::invalidState},
        {TranscriptionStageStatus::cancelled, 0.5, Failure::invalidState},
        {TranscriptionStageStatus::running, 1.5, Failure::invalidOutput},
        {TranscriptionStageStatus::running, -0.1, Failure::invalidOutput},
        {TranscriptionStageStatus::running, std::nan(""), Failure::invalidOutput},
        {TranscriptionStageStatus::succeeded, std::numeric_limits<double>::infinity(), Failure::invalidOutput},
    };
    // Only running and succeeded are accepted as reported statuses. The progress must be a finite
    // number in 0 to 1, so 1.5, −0.1, NaN and infinity are refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.status) + " " + std::to_string(c.progress));
        EXPECT_EQ(transcriptionFailureOf([&] {
                      transcriptionProgress(store, missing, run, TranscriptionStageKind::audioExtraction, c.status,
                                            c.progress);
                  }),
                  c.expected);
    }
}

TEST_F(TranscriptionRunTest, WritesIntoARunThatIsNotProcessingAreRefused) {
    const RecordingSequence revision = confirmedSequence();
    const TranscriptionRunID requested = requestRun(revision);
    const TranscriptionRunID sealed = processingRun(revision);
    setRunState(sealed, "sealed");
    const TranscriptionRunID failed = processingRun(revision);
    failTranscription(store, package, failed, "transcription_failed");

    const auto before = runRecords();
    for (const auto& run : {requested, sealed, failed}) {
        SCOPED_TRACE(runColumn(run, "lifecycle_state"));
        EXPECT_EQ(transcriptionFailureOf([&] {
                      transcriptionProgress(store, package, run, TranscriptionStageKind::audioExtraction,
                                            TranscriptionStageStatus::running, 0.5);
                  }),
                  Failure::invalidState);
        EXPECT_EQ(transcriptionFailureOf([&] { prepareProvider(store, package, run, "fingerprint"); }),
                  Failure::invalidState);
    }
    // No refused write, whether progress or prepareProvider, changes any row in any of the three
    // states.
    EXPECT_EQ(runRecords(), before);
}

TEST_F(TranscriptionRunTest, PrepareProviderRecordsTheFingerprintAndPendingCleanup) {
    const TranscriptionRunID run = processingRun(confirmedSequence());
    prepareProvider(store, package, run, "input-fingerprint");
    EXPECT_EQ(runColumn(run, "audio_input_fingerprint"), "input-fingerprint");
    // Preparing the provider moves cleanup from not_required to pending.
    EXPECT_EQ(transcription(store, package, run).cleanupStatus, TranscriptionCleanupStatus::pending);

    // Clean-up results are recorded whatever the run's state, and again on retry.
    failTranscription(store, package, run, "transcription_failed");
    // A failed cleanup can be recorded and then replaced by a later success on the same failed
    // run.
    recordCleanup(store, package, run, false);
    EXPECT_EQ(cleanupStatus(run), "failed");
    recordCleanup(store, package, run, true);
    EXPECT_EQ(transcription(store, package, run).cleanupStatus, TranscriptionCleanupStatus::succeeded);
}

TEST_F(TranscriptionRunTest, FailureEndsUnfinishedStagesOnlyAndIgnoresFinishedRuns) {
    const RecordingSequence revision = confirmedSequence();
    const TranscriptionRunID run = processingRun(revision);
    transcriptionProgress(store, package, run, TranscriptionStageKind::audioExtraction,
                          TranscriptionStageStatus::succeeded, 1);
    const std::string audioDoneAt = nowText();
    advanceClock(1000);
    // Only the unfinished transcription stage fails. The succeeded audio stage keeps its status,
    // its NULL error code and its earlier completed_at.
    markTranscriptionInterrupted(store, package, run);

    EXPECT_EQ(runColumn(run, "lifecycle_state"), "failed");
    EXPECT_EQ(runColumn(run, "error_code"), "interrupted");
    EXPECT_EQ(stageColumn(run, "transcription", "status"), "failed");
    EXPECT_EQ(stageColumn(run, "transcription", "error_code"), "interrupted");
    EXPECT_EQ(stageColumn(run, "transcription", "completed_at"), nowText());
    EXPECT_EQ(stageColumn(run, "audio_extraction", "status"), "succeeded");
    EXPECT_EQ(stageColumn(run, "audio_extraction", "error_code"), "-");
    EXPECT_EQ(stageColumn(run, "audio_extraction", "completed_at"), audioDoneAt);

    // A requested run can be failed too (a cancellation before the claim).
    const TranscriptionRunID requested = requestRun(revision);
    // The error code passed in is stored on the run and on each of its stages.
    failTranscription(store, package, requested, "cancelled");
    EXPECT_EQ(runColumn(requested, "error_code"), "cancelled");
    EXPECT_EQ(stageColumn(requested, "audio_extraction", "error_code"), "cancelled");

    // Failed and sealed runs are final: late reports change nothing.
    const TranscriptionRunID sealed = processingRun(revision);
    setRunState(sealed, "sealed");
    advanceClock(1000);
    const auto before = runRecords();
    EXPECT_NO_THROW(markTranscriptionInterrupted(store, package, sealed));
    // run already failed through the interruption, so this second failure is a no-op, like the
    // interruption of the sealed run.
    EXPECT_NO_THROW(failTranscription(store, package, run, "transcription_failed"));
    EXPECT_EQ(runRecords(), before);
}

TEST_F(TranscriptionRunTest, RunsOfAnotherSessionOrUnknownIdsAreNotFound) {
    const RecordingSequence revision = confirmedSequence();
    const TranscriptionRunID foreign = processingRun(revision);
    moveToAnotherSession(foreign);
    const TranscriptionRunID unknown("ffffffff-ffff-4fff-bfff-ffffffffffff");

    const auto before = runRecords();
    for (const auto& run : {foreign, unknown}) {
        // Every operation, reads included, reports notFound both for a run in another session and
        // for an unknown id.
        const std::pair<const char*, std::function<void()>> operations[] = {
            {"claim", [&] { claimTranscription(store, package, run); }},
            {"progress",
             [&] {
                 transcriptionProgress(store, package, run, TranscriptionStageKind::transcription,
                                       TranscriptionStageStatus::running, 0.5);
             }},
            {"prepare", [&] { prepareProvider(store, package, run, "f"); }},
            {"fail", [&] { failTranscription(store, package, run, "transcription_failed"); }},
            {"interrupted", [&] { markTranscriptionInterrupted(store, package, run); }},
            {"cleanup", [&] { recordCleanup(store, package, run, true); }},
            {"snapshot", [&] { transcription(store, package, run); }},
        };
        for (const auto& [name, operation] : operations) {
            SCOPED_TRACE(std::string(name) + " " + run.rawValue);
            EXPECT_EQ(transcriptionFailureOf(operation), Failure::notFound);
        }
    }
    // None of the refused operations changes any run records.
    EXPECT_EQ(runRecords(), before);
}

TEST_F(TranscriptionRunTest, SnapshotCarriesTheSealedTranscript) {
    const RecordingSequence revision = confirmedSequence();
    const SourceClipID a = revision.members[0].source.id;
    const SourceClipID b = revision.members[1].source.id;
    const TranscriptionRunID run = processingRun(revision);
    const TranscriptionRunID otherRun = processingRun(revision);
    storeTranscript(run, revision, "v1");
    // Another run's transcript stays out of this snapshot.
    executeBound("INSERT INTO transcript_version (id, transcription_run_id) VALUES ('v2', ?)", {otherRun.rawValue});
    executeBound("INSERT INTO transcription_clip_review_note VALUES ('v2', ?, 0, 'other')", {a.rawValue});

    const auto transcript = transcription(store, package, run).transcript;
    ASSERT_TRUE(transcript);
    const std::vector<TranscriptionWord> firstWords{{"开", 100, 150, 0.5, Kind::word},
                                                    {"始", 150, 200, std::nullopt, Kind::unknown}};
    const std::vector<std::string> firstNotes{"first", "second"};
    // u0's two ranges give two entries, with the same words and notes and their own clip and
    // times. They come in range order before u1, and u1 has no notes.
    const ProjectTranscript expected{
        TranscriptVersionID("v1"),
        {
            // One utterance per source range, ranges in their order.
            {a, "开始", 100, 200, firstWords, firstNotes},
            {b, "开始", 200, 300, firstWords, firstNotes},
            {a, "你好，", 1000, 2000,
             {{"你好", 1000, 1800, std::nullopt, Kind::unknown}, {"，", 1800, 2000, 1e-05, Kind::punctuation}},
             {}},
        },
        {b},
        {{a, "no_speech_detected"}, {b, ""}, {a, "late"}},
    };
    EXPECT_EQ(*transcript, expected);
}

TEST_F(TranscriptionRunTest, ClipReviewNotesComeInOrdinalOrderAndRefuseHalfRows) {
    const RecordingSequence revision = confirmedSequence();
    const TranscriptionRunID run = processingRun(revision);
    executeBound("INSERT INTO transcript_version (id, transcription_run_id) VALUES ('v', ?)", {run.rawValue});
    executeBound("INSERT INTO transcription_clip_review_note VALUES ('v', 'c2', 2, 'two'), ('v', 'c0', 0, ''), "
                 "('v', 'c1', 1, 'one')",
                 {});

    SQLiteDatabase database(package / "state.sqlite", false, true);
    EXPECT_THAT(readClipReviewNotes(database, "v"),
                ElementsAre(TranscriptionClipReviewNote{SourceClipID("c0"), ""},
                            TranscriptionClipReviewNote{SourceClipID("c1"), "one"},
                            TranscriptionClipReviewNote{SourceClipID("c2"), "two"}));
    // An unknown version gives an empty list, not an error.
    EXPECT_TRUE(readClipReviewNotes(database, "unknown").empty());

    // A NULL note or a NULL clip id on a single row fails the whole read, while an empty note
    // passes.
    for (const char* damage : {"UPDATE transcription_clip_review_note SET note = NULL WHERE ordinal = 1",
                               "UPDATE transcription_clip_review_note SET note = 'one', source_clip_id = NULL "
                               "WHERE ordinal = 1"}) {
        SCOPED_TRACE(damage);
        execute(damage);
        EXPECT_EQ(outcomeOf([&] { readClipReviewNotes(database, "v"); }), "TranscriptReviewError.inconsistentContext");
    }
}

// Stored values read back strictly: each kind of damage fails the whole
// snapshot the way the stored data's owner says, and nothing is repaired.
struct SnapshotDamage {
    // The name also becomes the test's name, with each non-alphanumeric character replaced by an
    // underscore.
    const char* name;
    const char* sql;
    // "ok", a database error message, or an error id, in the form outcomeOf returns.
    const char* outcome;
};

class TranscriptionRunSnapshotDamage : public TranscriptionRunTest,
                                       public ::testing::WithParamInterface<SnapshotDamage> {};

TEST_P(TranscriptionRunSnapshotDamage, ReadsAsStated) {
    const RecordingSequence revision = confirmedSequence();
    const TranscriptionRunID run = processingRun(revision);
    storeTranscript(run, revision, "v1");
    // Most of these statements have no WHERE clause, so they damage every row of their table.
    execute(GetParam().sql);
    EXPECT_EQ(outcomeOf([&] { transcription(store, package, run); }), GetParam().outcome);
}

// A cancelled status and a non-numeric progress still read as "ok". Stored states are matched
// case-sensitively, so 'Running' and 'Processing' fail. Missing required columns and missing rows
// fail with the messages shown.
INSTANTIATE_TEST_SUITE_P(
    TranscriptionRun, TranscriptionRunSnapshotDamage,
    ::testing::Values(
        SnapshotDamage{"cancelled stage", "UPDATE processing_stage SET status = 'cancelled'", "ok"},
        SnapshotDamage{"progress not a number", "UPDATE processing_stage SET progress = 'half'", "ok"},
        SnapshotDamage{"stage status case", "UPDATE processing_stage SET status = 'Running'",
                       "TranscriptionFailure.invalidState"},
        SnapshotDamage{"stage kind missing", "UPDATE processing_stage SET stage_kind = NULL",
                       "TranscriptionFailure.invalidState"},
        SnapshotDamage{"lifecycle case", "UPDATE transcription_run SET lifecycle_state = 'Processing'",
                       "TranscriptionFailure.invalidState"},
        SnapshotDamage{"cleanup unknown", "UPDATE transcription_job SET cleanup_status = 'done'",
                       "TranscriptionFailure.invalidState"},
        SnapshotDamage{"job missing", "DELETE FROM transcription_job", "Expected one SQLite row"},
        SnapshotDamage{"model missing", "UPDATE transcription_run SET model_name = NULL",
                       "Required column 'model_name' is missing or empty"},
        SnapshotDamage{"sequence missing", "UPDATE transcription_run SET sequence_revision_id = NULL",
                       "Required column 'sequence_revision_id' is missing or empty"},
        SnapshotDamage{"range start", "UPDATE utterance_source_range SET start_us = 'x'",
                       "Required column 'start_us' is not an integer"},
        SnapshotDamage{"word text", "UPDATE word_alignment SET token_text = NULL",
                       "Required column 'token_text' is missing or empty"},
        SnapshotDamage{"recognized text", "UPDATE utterance SET recognized_text = NULL",
                       "Required column 'recognized_text' is missing or empty"},
        SnapshotDamage{"unresolved clip", "UPDATE transcript_clip_coverage SET source_clip_id = NULL",
                       "Required column 'source_clip_id' is missing or empty"},
        SnapshotDamage{"clip note", "UPDATE transcription_clip_review_note SET note = NULL WHERE ordinal = 0",
                       "TranscriptReviewError.inconsistentContext"}),
    [](const auto& info) {
        std::string name = info.param.name;
        // For example, "stage status case" becomes "stage_status_case", a name gtest accepts.
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

} // namespace
} // namespace morvane::test
