/*
 * Exercises opening, ending and reading take analysis runs on a review package fixture.
 * beginTakeAnalysis validates the configuration and builds the input from the reviewed transcript.
 * It stores an analysis_run row and a running processing_stage row whose output_ref_json holds
 * that input as evidence, and returns the input. failTakeAnalysis, recordTakeDiagnostics,
 * takeAnalysis and takeAnalysisRuns then act on the stored run, and the helpers count rows so
 * tests can show that refused requests leave nothing behind. A final test checks that
 * newRunEvidenceJSON produces exactly takeJSON of the evidence document.
 */
#include "MorvaneCoreTests/Transcription/ReviewPackageFixture.h"

#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

// The defaults allow 1 intervening utterance and no intervening clips, with passage detection
// unset. Threshold 0.5 and confidence 0.9 stay fixed.
TakeAnalysisConfiguration configuration(int64_t maxUtterances = 1, int64_t maxClips = 0,
                                        std::optional<bool> passages = std::nullopt) {
    return {"take-analysis-v1", "openai", "gpt-test", maxUtterances, maxClips, 0.5, 0.9, passages};
}

class TakeAnalysisRunTest : public ::testing::Test {
protected:
    TakeAnalysisInput begin(const TakeAnalysisConfiguration& config = configuration(),
                            const std::optional<CorrectedTextAnalysisRequest>& request = std::nullopt) {
        return beginTakeAnalysis(f.package.store(), f.package.package(), config, request);
    }

    // Each call opens and stores a new run, so the run count grows with every use.
    std::vector<TakeAnalysisPair> pairs(const TakeAnalysisConfiguration& config) { return begin(config).eligiblePairs; }

    // Returns, for the run's single row: run kind, correction revision, sealed time, stage status,
    // error code, completion time and progress, in that order.
    std::vector<SQLiteText> runRow(const AnalysisRunID& run) const {
        return f.package
            .rows("SELECT a.run_kind, a.correction_revision_id, a.sealed_at, s.status, s.error_code, s.completed_at, "
                  "s.progress FROM analysis_run a JOIN processing_stage s ON s.analysis_run_id = a.id WHERE a.id = ?",
                  {run.rawValue})
            .at(0);
    }

    // The count comes back as text, so comparisons use strings such as "0".
    std::string runs() const { return f.count("analysis_run"); }

    ReviewPackageFixture f;
};

// The evidence must match byte for byte. What the sqlite3 tool prints must equal both the
// hand-built text and takeJSON of the returned input under an "input" key.
TEST_F(TakeAnalysisRunTest, StoresTheExactProviderInputAsEvidence) {
    const TakeAnalysisInput input = begin();
    const std::string a = f.a.rawValue;
    const std::string c = f.c.rawValue;
    // Builds a source range object with its keys in sorted order and microsecond bounds.
    const auto range = [](const std::string& clip, const char* start, const char* end) {
        return std::string("{\"endUS\":") + end + ",\"sourceClipID\":\"" + clip + "\",\"startUS\":" + start + "}";
    };
    const auto word = [&](const std::string& clip, const char* start, const char* end, const char* text, bool usable) {
        return "{\"range\":" + range(clip, start, end) + ",\"text\":\"" + text +
               "\",\"timingUsable\":" + (usable ? "true" : "false") + "}";
    };
    // Every utterance here lies on one clip ordinal, so its first and last ordinal are the same
    // number.
    const auto utterance = [&](const std::string& id, int64_t ordinal, const std::string& ranges,
                               const char* text, const std::string& words) {
        const std::string o = std::to_string(ordinal);
        return "{\"firstClipOrdinal\":" + o + ",\"id\":\"" + id + "\",\"lastClipOrdinal\":" + o +
               ",\"sourceRanges\":[" + ranges + "],\"text\":\"" + text + "\",\"words\":[" + words + "]}";
    };
    // u0 is the only utterance listed as uncertain, and its word "there" is the only one with
    // timingUsable false. u2 sits on clip ordinal 2, and ordinal 3 is unresolved.
    const std::string expected =
        "{\"input\":{\"configuration\":{\"automaticConfidence\":0.9,\"maxInterveningClips\":0,"
        "\"maxInterveningUtterances\":1,\"model\":\"gpt-test\",\"provider\":\"openai\",\"semanticThreshold\":0.5,"
        "\"version\":\"take-analysis-v1\"},\"eligiblePairs\":[{\"first\":\"" + f.u[0] + "\",\"second\":\"" + f.u[1] +
        "\"}],\"runID\":\"" + input.runID.rawValue + "\",\"sequenceID\":\"" + f.package.sequence().id.rawValue +
        "\",\"transcriptID\":\"" + f.transcript.rawValue + "\",\"uncertainAlignmentUtteranceIDs\":[\"" + f.u[0] +
        "\"],\"unresolvedClipOrdinals\":[3],\"utterances\":[" +
        utterance(f.u[0], 0, range(a, "500000", "1500000"), "Hello there",
                  word(a, "500000", "1000000", "Hello", true) + "," + word(a, "1000000", "1500000", "there", false)) +
        "," +
        utterance(f.u[1], 0, range(a, "2000000", "3000000"), "Hello there",
                  word(a, "2000000", "2500000", "Hello", true) + "," + word(a, "2500000", "3000000", "there", true)) +
        "," +
        utterance(f.u[2], 2, range(c, "1000000", "2000000"), "Next part",
                  word(c, "1000000", "1500000", "Next", true) + "," + word(c, "1500000", "2000000", "part", true)) +
        "]}}";

    std::string printed;
    // Reads the column through the sqlite3 command-line tool, so the text is checked as stored in
    // the file. The tool adds the trailing newline expected below.
    ASSERT_EQ(runCommand("sqlite3 '" + (f.package.package() / "state.sqlite").string() +
                             "' \"select output_ref_json from processing_stage where stage_kind='take_analysis'\"",
                         &printed),
              0);
    EXPECT_EQ(printed, expected + "\n");
    EXPECT_EQ(takeJSON(nlohmann::json{{"input", encodeTakeAnalysisInput(input)}}), expected);

    // Run ids are lowercase UUID text, while the stage row id below is uppercase.
    EXPECT_TRUE(isUUIDText(input.runID.rawValue, UUIDLetters::lower));
    const auto stage = f.package.rows(
        "SELECT id, project_id, status, progress, input_fingerprint, created_at, started_at, updated_at, "
        "completed_at, error_code FROM processing_stage WHERE analysis_run_id = ?",
        {input.runID.rawValue});
    ASSERT_EQ(stage.size(), 1u);
    EXPECT_TRUE(isUUIDText(*stage[0][0], UUIDLetters::upper));
    const std::vector<SQLiteText> rest(stage[0].begin() + 1, stage[0].end());
    const std::string now = f.package.now();
    // A new stage is running with progress "0.0". It was created, started and updated now, and
    // uses the sequence hash as its input fingerprint. It has no completion time and no error
    // code.
    EXPECT_EQ(rest, (std::vector<SQLiteText>{f.package.project().id.rawValue, "running", "0.0",
                                             f.package.sequence().sourceSequenceHash, now, now, now, std::nullopt,
                                             std::nullopt}));
    // The run row is a clean_analysis with no correction revision, and it is not sealed.
    EXPECT_EQ(f.package.rows("SELECT recording_session_id, sequence_revision_id, transcript_version_id, run_kind, "
                             "analysis_configuration_version, model_provider, model_name, requested_at, "
                             "correction_revision_id, sealed_at FROM analysis_run")
                  .at(0),
              (std::vector<SQLiteText>{f.package.project().recordingSessionID.rawValue,
                                       f.package.sequence().id.rawValue, f.transcript.rawValue, "clean_analysis",
                                       "take-analysis-v1", "openai", "gpt-test", now, std::nullopt, std::nullopt}));
}

// With 1 utterance and 0 clips allowed, only u0-u1 on the same ordinal pair up. Allowing 1 clip
// adds the pairs that reach ordinal 2. With 0 utterances, u0-u2 drops out because u1 lies between
// them. passageDetection false pairs like unset, while true yields no pairs at all.
TEST_F(TakeAnalysisRunTest, EligiblePairsFollowBothLimits) {
    // u0 and u1 on clip ordinal 0, u2 on ordinal 2.
    const TakeAnalysisPair p01{f.u[0], f.u[1]}, p02{f.u[0], f.u[2]}, p12{f.u[1], f.u[2]};
    EXPECT_EQ(pairs(configuration(1, 0)), (std::vector<TakeAnalysisPair>{p01}));
    EXPECT_EQ(pairs(configuration(1, 1)), (std::vector<TakeAnalysisPair>{p01, p02, p12}));
    EXPECT_EQ(pairs(configuration(0, 1)), (std::vector<TakeAnalysisPair>{p01, p12}));
    EXPECT_EQ(pairs(configuration(1, 1, false)), (std::vector<TakeAnalysisPair>{p01, p02, p12}));
    EXPECT_TRUE(pairs(configuration(5, 5, true)).empty());
}

TEST_F(TakeAnalysisRunTest, WordTimingAndKinds) {
    // A zero-length word has no range; a NULL kind is usable timing; "unknown"
    // is not, whatever the range.
    f.package.execute("UPDATE word_alignment SET end_us = start_us, token_kind = NULL WHERE token_text = 'Next'");
    const TakeAnalysisInput input = begin();
    const auto& next = input.utterances[2].words->at(0);
    EXPECT_EQ(next.range, std::nullopt);
    EXPECT_TRUE(next.timingUsable);
    EXPECT_FALSE(input.utterances[0].words->at(1).timingUsable);
    EXPECT_TRUE(input.utterances[0].words->at(1).range);
}

// Without a request, the stored text is sent and the run is a clean_analysis. With a request
// naming the current transcript and the saved revision, the corrected text is sent. The run is
// then a reanalysis whose row records that revision.
TEST_F(TakeAnalysisRunTest, ReanalysisSendsTheCorrectedText) {
    // A corrected-text request needs a current clean cut; BadRequestsStoreNoRun shows it refused
    // once current_ai_clean_cut_id is cleared.
    f.addCleanCut();
    const auto revision = saveTranscriptCorrection(f.package.store(), f.package.package(), f.transcript, std::nullopt,
                                                   UtteranceID(f.u[2]), "Next part, corrected");
    const TakeAnalysisInput plain = begin();
    EXPECT_EQ(plain.utterances[2].text, "Next part");
    EXPECT_EQ(plain.correctionRevisionID, std::nullopt);
    EXPECT_EQ(runRow(plain.runID)[0], "clean_analysis");

    const TakeAnalysisInput corrected = begin(configuration(), CorrectedTextAnalysisRequest{f.transcript, revision});
    EXPECT_EQ(corrected.utterances[2].text, "Next part, corrected");
    EXPECT_EQ(corrected.correctionRevisionID, revision);
    EXPECT_EQ(runRow(corrected.runID)[0], "reanalysis");
    EXPECT_EQ(runRow(corrected.runID)[1], revision->rawValue);
}

// An older transcript, a missing revision, an unknown revision, or no current clean cut each fail
// with invalidContext and leave the run count unchanged.
TEST_F(TakeAnalysisRunTest, BadRequestsStoreNoRun) {
    f.addCleanCut();
    const auto revision = saveTranscriptCorrection(f.package.store(), f.package.package(), f.transcript, std::nullopt,
                                                   UtteranceID(f.u[2]), "Next part, corrected");
    const std::string before = runs();
    // The inner callable copies transcript and revision, so it stays valid after this lambda
    // returns and errorIDOf can call it.
    const auto request = [&](std::string transcript, std::optional<TranscriptCorrectionRevisionID> rev) {
        return [&, transcript, rev] {
            begin(configuration(), CorrectedTextAnalysisRequest{TranscriptVersionID(transcript), rev});
        };
    };
    EXPECT_EQ(errorIDOf(request("an-older-transcript", revision)), "TakeAnalysisError.invalidContext");
    EXPECT_EQ(errorIDOf(request(f.transcript.rawValue, std::nullopt)), "TakeAnalysisError.invalidContext");
    EXPECT_EQ(errorIDOf(request(f.transcript.rawValue, TranscriptCorrectionRevisionID("other"))),
              "TakeAnalysisError.invalidContext");
    f.package.execute("UPDATE project_state SET current_ai_clean_cut_id = NULL");
    EXPECT_EQ(errorIDOf(request(f.transcript.rawValue, revision)), "TakeAnalysisError.invalidContext");
    EXPECT_EQ(runs(), before);
}

// Each configuration breaks one rule. The path holds no package, so getting invalidConfiguration
// rather than a package error shows that validation comes first.
TEST_F(TakeAnalysisRunTest, BadConfigurationsAreRefusedBeforeThePackageIsTouched) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<TakeAnalysisConfiguration> bad(7, configuration());
    bad[0].version = "";
    bad[1].maxInterveningUtterances = -1;
    bad[2].maxInterveningClips = -1;
    bad[3].semanticThreshold = 0;
    bad[4].automaticConfidence = 1.0000001;
    bad[5].semanticThreshold = nan;
    bad[6].automaticConfidence = inf;
    for (const auto& config : bad) {
        // A path where no package exists: the configuration is refused first.
        EXPECT_EQ(errorIDOf([&] { beginTakeAnalysis(f.package.store(), f.folder / "none.morvane", config, {}); }),
                  "TakeAnalysisError.invalidConfiguration");
    }
}

// Each case uses a fresh fixture because the update damages its words. An unreadable word aborts
// with SQLiteDatabaseError and the exact column message. It leaves neither an analysis run nor a
// run-linked stage row.
TEST_F(TakeAnalysisRunTest, UnreadableWordsFailTheWholeOpening) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"UPDATE word_alignment SET start_us = '1.5' WHERE token_text = 'part'",
         "Required column 'start_us' is not an integer"},
        {"UPDATE word_alignment SET source_clip_id = NULL WHERE token_text = 'part'",
         "Required column 'source_clip_id' is missing or empty"},
    };
    for (const auto& [sql, message] : cases) {
        SCOPED_TRACE(sql);
        ReviewPackageFixture fresh;
        fresh.package.execute(sql);
        try {
            beginTakeAnalysis(fresh.package.store(), fresh.package.package(), configuration(), {});
            ADD_FAILURE() << "opened";
        } catch (const SQLiteDatabaseError& error) {
            EXPECT_EQ(error.message, message);
        }
        EXPECT_EQ(fresh.count("analysis_run"), "0");
        EXPECT_EQ(fresh.count("processing_stage WHERE analysis_run_id IS NOT NULL"), "0");
    }
}

TEST_F(TakeAnalysisRunTest, AnUtteranceOnAnExcludedClipStoresNoRun) {
    // Moves u2's source range onto the fixture's clip x, which the review then refuses.
    f.package.execute("UPDATE utterance_source_range SET source_clip_id = ? WHERE utterance_id = ?",
                      {f.x.rawValue, f.u[2]});
    // The review refuses the transcript before any input is built.
    EXPECT_EQ(errorIDOf([&] { begin(); }), "TranscriptReviewError.inconsistentContext");
    // Nothing is stored, because the refusal comes before the run is opened.
    EXPECT_EQ(runs(), "0");
}

// Sealed with only clip b completed and no utterances, the package still opens a run. It has no
// utterances and no pairs, yet clip ordinals 0, 2 and 3 are listed as unresolved.
TEST_F(TakeAnalysisRunTest, EmptyReviewStillListsUnresolvedClips) {
    ReviewPackageFixture empty(/*seal=*/false);
    TranscriptionOutput output;
    output.completedClipIDs = {empty.b};
    empty.package.sealTranscript(output);
    const TakeAnalysisInput input =
        beginTakeAnalysis(empty.package.store(), empty.package.package(), configuration(), {});
    EXPECT_TRUE(input.utterances.empty());
    EXPECT_TRUE(input.eligiblePairs.empty());
    EXPECT_EQ(input.unresolvedClipOrdinals, (std::vector<int64_t>{0, 2, 3}));
}

// Failing sets error code take_analysis_failed and cancelling sets cancelled. Both stamp the
// completion time and keep progress "0.0". A run that already ended, or that succeeded, refuses
// another ending with invalidState. A run of another session is invalidContext, and so is an
// unknown id given to takeAnalysis.
TEST_F(TakeAnalysisRunTest, FailingAndCancellingEndARunningRun) {
    const AnalysisRunID failed = begin().runID;
    const AnalysisRunID cancelled = begin().runID;
    failTakeAnalysis(f.package.store(), f.package.package(), failed, false);
    failTakeAnalysis(f.package.store(), f.package.package(), cancelled, true);
    const std::string now = f.package.now();
    EXPECT_EQ(runRow(failed), (std::vector<SQLiteText>{"clean_analysis", std::nullopt, std::nullopt, "failed",
                                                       "take_analysis_failed", now, "0.0"}));
    EXPECT_EQ(runRow(cancelled), (std::vector<SQLiteText>{"clean_analysis", std::nullopt, std::nullopt, "cancelled",
                                                          "cancelled", now, "0.0"}));
    EXPECT_EQ(takeAnalysis(f.package.store(), f.package.package(), failed).status, TakeAnalysisStatus::failed);
    EXPECT_EQ(takeAnalysis(f.package.store(), f.package.package(), cancelled).status, TakeAnalysisStatus::cancelled);
    for (const auto& run : {failed, cancelled}) {
        for (bool cancel : {false, true}) {
            EXPECT_EQ(errorIDOf([&] { failTakeAnalysis(f.package.store(), f.package.package(), run, cancel); }),
                      "TakeAnalysisError.invalidState");
        }
    }
    // The refused attempts left the first ending in place.
    EXPECT_EQ(runRow(failed)[3], "failed");

    // A succeeded run is final too, and a run of another session is unknown.
    f.addCleanCut();
    EXPECT_EQ(errorIDOf([&] { failTakeAnalysis(f.package.store(), f.package.package(), f.run, true); }),
              "TakeAnalysisError.invalidState");
    // Foreign keys are off so the run can point at a session id that has no row.
    f.executeWithoutForeignKeys("UPDATE analysis_run SET recording_session_id = 'another-session' WHERE id = ?",
                      {failed.rawValue});
    EXPECT_EQ(errorIDOf([&] { failTakeAnalysis(f.package.store(), f.package.package(), failed, false); }),
              "TakeAnalysisError.invalidContext");
    EXPECT_EQ(errorIDOf([&] { takeAnalysis(f.package.store(), f.package.package(), AnalysisRunID("unknown")); }),
              "TakeAnalysisError.invalidContext");
}

// Each call appends to the stored list. The rewrite keeps only evidence keys, so the injected
// cleanupRawResponse is gone, and the text starts with diagnostics because keys are sorted.
TEST_F(TakeAnalysisRunTest, DiagnosticsAppendAndKeepOnlyTheEvidenceKeys) {
    const AnalysisRunID run = begin().runID;
    const auto evidence = [&] {
        return *f.package.rows("SELECT output_ref_json FROM processing_stage WHERE analysis_run_id = ?",
                               {run.rawValue})[0][0];
    };
    // Puts a key into the stored evidence that is not an evidence key, to see whether the next
    // write drops it.
    f.package.execute("UPDATE processing_stage SET output_ref_json = json_set(output_ref_json, "
                      "'$.cleanupRawResponse', 'raw') WHERE analysis_run_id = ?",
                      {run.rawValue});
    recordTakeDiagnostics(f.package.store(), f.package.package(), run, {"a"});
    recordTakeDiagnostics(f.package.store(), f.package.package(), run, {"b", "c"});
    const nlohmann::json stored = parseJSON(evidence());
    EXPECT_EQ(stored["diagnostics"], (nlohmann::json{"a", "b", "c"}));
    EXPECT_FALSE(stored.contains("cleanupRawResponse"));
    EXPECT_EQ(evidence().rfind("{\"diagnostics\":[\"a\",\"b\",\"c\"],\"input\":{", 0), 0u);
    // Notes leave the stage as it was.
    EXPECT_EQ(runRow(run)[3], "running");
}

TEST_F(TakeAnalysisRunTest, ReadsRunsBackAndRefusesWhatItCannotInterpret) {
    // Before any run is opened, the list of runs is empty.
    EXPECT_TRUE(takeAnalysisRuns(f.package.store(), f.package.package()).empty());
    const TakeAnalysisInput input = begin();
    const TakeAnalysisSnapshot snapshot = takeAnalysis(f.package.store(), f.package.package(), input.runID);
    EXPECT_EQ(snapshot.input, input);
    EXPECT_EQ(snapshot.status, TakeAnalysisStatus::running);
    EXPECT_TRUE(snapshot.recommendations.empty());

    const TakeHypothesis hypothesis{{f.u[0], f.u[1]}, f.u[1], 0.8, TakeProgression::none, 0.95, "same line", {}};
    const std::string details = takeJSON(encodeTakeHypothesis(hypothesis));
    // R2 is inserted before R1, but the read returns R1 first, ordered by recommendation_ordinal,
    // each with its own review status.
    f.package.execute("INSERT INTO ai_recommendation (id, analysis_run_id, recommendation_ordinal, "
                      "recommendation_kind, details_json, created_at) VALUES ('R2', ?, 2, 'possible_alternatives', "
                      "?, ?), ('R1', ?, 1, 'take_selection', ?, ?)",
                      {input.runID.rawValue, details, f.package.now(), input.runID.rawValue, details, f.package.now()});
    f.package.execute("INSERT INTO recommendation_review_state (recommendation_id, status, updated_at) VALUES "
                      "('R1', 'accepted', ?), ('R2', 'unreviewed', ?)",
                      {f.package.now(), f.package.now()});
    EXPECT_EQ(takeAnalysis(f.package.store(), f.package.package(), input.runID).recommendations,
              (std::vector<TakeAnalysisRecommendation>{
                  {"R1", TakeRecommendationKind::takeSelection, hypothesis, TakeReviewStatus::accepted},
                  {"R2", TakeRecommendationKind::possibleAlternatives, hypothesis, TakeReviewStatus::unreviewed}}));

    const AnalysisRunID second = begin().runID;
    EXPECT_EQ(takeAnalysisRuns(f.package.store(), f.package.package()).size(), 2u);
    // Pairs each damaging update with the error it must cause. Unknown kinds, review statuses and
    // stage statuses, and NULL evidence give invalidState. Evidence that is not JSON passes on the
    // JSON reader's syntax error.
    const std::vector<std::pair<std::string, std::string>> damage = {
        {"UPDATE ai_recommendation SET recommendation_kind = 'clean_exclusion' WHERE id = 'R1'", "TakeAnalysisError.invalidState"},
        {"UPDATE recommendation_review_state SET status = 'maybe' WHERE recommendation_id = 'R2'", "TakeAnalysisError.invalidState"},
        {"UPDATE processing_stage SET status = 'paused'", "TakeAnalysisError.invalidState"},
        {"UPDATE processing_stage SET output_ref_json = NULL", "TakeAnalysisError.invalidState"},
        {"UPDATE processing_stage SET output_ref_json = 'not json'", "JSONReadError.syntax"},
    };
    // Recommendation rows of the first run, then stage rows of the second.
    f.package.execute(damage[0].first);
    EXPECT_EQ(errorIDOf([&] { takeAnalysis(f.package.store(), f.package.package(), input.runID); }), damage[0].second);
    // Restores R1 so that the next read meets only the second damage.
    f.package.execute("UPDATE ai_recommendation SET recommendation_kind = 'take_selection' WHERE id = 'R1'");
    f.package.execute(damage[1].first);
    EXPECT_EQ(errorIDOf([&] { takeAnalysis(f.package.store(), f.package.package(), input.runID); }), damage[1].second);
    for (size_t i = 2; i < damage.size(); ++i) {
        SCOPED_TRACE(damage[i].first);
        // The appended WHERE limits each stage damage to the second run, leaving the first run's
        // stage as it was.
        f.package.execute(damage[i].first + " WHERE analysis_run_id = ?", {second.rawValue});
        EXPECT_EQ(errorIDOf([&] { takeAnalysis(f.package.store(), f.package.package(), second); }), damage[i].second);
    }
    // The second run's evidence is now "not json", so appending diagnostics fails while reading
    // the stored evidence.
    EXPECT_EQ(errorIDOf([&] { recordTakeDiagnostics(f.package.store(), f.package.package(), second, {"x"}); }),
              "JSONReadError.syntax");
}

} // namespace
} // namespace morvane::test

namespace morvane::test {
namespace {

// The streamed evidence of a new run is exactly takeJSON of the evidence
// document, also for the values the fixture does not hold.
TEST(TakeAnalysisRunEvidenceTest, StreamedTextIsTheCanonicalText) {
    // Uses values the fixture never has: quotes, slashes, backslashes, a tab, a control byte,
    // multibyte text, an empty text, a negative ordinal, empty lists and a 9,000,000,000 µs bound.
    // All of them must stream exactly as takeJSON writes them.
    TakeAnalysisInput input;
    input.runID = AnalysisRunID("run/1");
    input.sequenceID = SequenceRevisionID("seq \"quoted\"");
    input.transcriptID = TranscriptVersionID("transcript\\back");
    input.configuration = {"v\t1", "open/ai", "\xE6\xA8\xA1\xE5\x9E\x8B", 0, 7, 0.25, 1e-05, false};
    input.correctionRevisionID = TranscriptCorrectionRevisionID("rev");
    input.utterances = {
        {"a", "\xE4\xBD\xA0\xE5\xA5\xBD / hello\n", 0, 3, std::nullopt, std::nullopt},
        {"b", "", -1, 2, std::vector<SourceMediaRange>{}, std::vector<AnalysisWordAnchor>{}},
        {"c", "x\x01y", 2, 2, std::vector<SourceMediaRange>{{SourceClipID("clip"), 0, 9'000'000'000}},
         std::vector<AnalysisWordAnchor>{{"w", std::nullopt, false}, {"v", SourceMediaRange{SourceClipID("c"), 1, 2}, true}}},
    };
    input.eligiblePairs = {{"a", "b"}, {"b", "c"}};
    input.unresolvedClipOrdinals = {0, 5};
    input.uncertainAlignmentUtteranceIDs = {};
    const auto expected = [](const TakeAnalysisInput& value) {
        return takeJSON(encodeTakeAnalysisEvidence(TakeAnalysisEvidence{value, {}, {}, {}}));
    };
    EXPECT_EQ(newRunEvidenceJSON(input), expected(input));
    // Switching to absent optionals and a non-empty uncertain list checks the other form of each
    // of those keys.
    input.configuration.passageDetection = std::nullopt;
    input.correctionRevisionID = std::nullopt;
    input.uncertainAlignmentUtteranceIDs = {"c"};
    EXPECT_EQ(newRunEvidenceJSON(input), expected(input));
    // Infinity has no JSON number form, so streaming refuses it with invalidNumber.
    input.configuration.semanticThreshold = std::numeric_limits<double>::infinity();
    EXPECT_EQ(errorIDOf([&] { newRunEvidenceJSON(input); }), "JSONWriteError.invalidNumber");
    input.configuration.semanticThreshold = 0.5;
    // A lone 0xFF byte is not valid UTF-8, so the text is refused with invalidString.
    input.utterances[0].text = "\xFF";
    EXPECT_EQ(errorIDOf([&] { newRunEvidenceJSON(input); }), "JSONWriteError.invalidString");
}

} // namespace
} // namespace morvane::test
