/*
 * Tests how request usage is kept inside a processing stage's `output_ref_json`.
 * `recordAnalysisUsage` upserts one entry per attempt id into a "requests" array. It leaves keys
 * written by others intact and stamps the stage's `updated_at`. Writing is allowed only while the
 * named stage of the run is running. `analysisUsage` lists every stage with its status, its
 * requests and its diagnostics. The helpers start a take analysis and read or overwrite the stored
 * JSON directly, so tests can plant foreign keys, corrupt text or damaged records.
 */
#include "MorvaneCoreTests/Transcription/ReviewPackageFixture.h"

#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisUsage.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvane::test {
namespace {

using nlohmann::json;

class AnalysisUsageStore : public ::testing::Test {
protected:
    AnalysisRunID begin() {
        // Only the run id of the begun analysis is used by the tests.
        const TakeAnalysisConfiguration configuration{"take-analysis-v1", "openai", "gpt-test", 1, 0, 0.5, 0.9, {}};
        return beginTakeAnalysis(f.package.store(), f.package.package(), configuration, std::nullopt).runID;
    }

    // The stage defaults to "take_analysis", the stage `beginTakeAnalysis` opens. Any other stage
    // name is refused with `invalidState`.
    void record(const AnalysisRunID& run, const AnalysisRequestUsage& usage, const std::string& stage = "take_analysis") {
        recordAnalysisUsage(f.package.store(), f.package.package(), run, stage, usage);
    }

    std::string evidence(const AnalysisRunID& run) const {
        // Takes the first column of the first row and dereferences it, so it expects the run to
        // have a stage with non-null output.
        return *f.package.rows("SELECT output_ref_json FROM processing_stage WHERE analysis_run_id = ?",
                               {run.rawValue})[0][0];
    }

    void setEvidence(const AnalysisRunID& run, const SQLiteText& text) const {
        f.package.execute("UPDATE processing_stage SET output_ref_json = ? WHERE analysis_run_id = ?",
                          {text, run.rawValue});
    }

    std::vector<AnalysisStageUsage> usage() const { return analysisUsage(f.package.store(), f.package.package()); }

    // Fixed attempt ids make the upsert matchable, so a second record with the same id replaces
    // the first instead of adding one.
    static AnalysisRequestUsage attempt(const std::string& id) {
        AnalysisRequestUsage usage = AnalysisRequestUsage::make("gpt-5.6-sol", "cfg", "readable-segments-v1",
                                                                "explicit-no-breakpoints", 10, 20);
        usage.attemptID = id;
        return usage;
    }

    ReviewPackageFixture f;
};

TEST_F(AnalysisUsageStore, UpsertsByAttemptKeepingOtherKeysAndReadsBackPerStage) {
    const AnalysisRunID run = begin();
    // A key of another writer survives every rewrite.
    json stored = parseJSON(evidence(run));
    stored["cleanupRawResponse"] = "raw";
    // This planted key belongs to no usage writer. Later checks require it to survive every
    // rewrite.
    setEvidence(run, takeJSON(stored));
    // Resetting `updated_at` for every stage lets the later check prove that recording writes the
    // store's current time.
    f.package.execute("UPDATE processing_stage SET updated_at = 'earlier'");

    AnalysisRequestUsage a = attempt("A");
    record(run, a);
    const AnalysisRequestUsage b = attempt("B");
    record(run, b);
    a.status = "completed";
    a.inputTokens = 1200;
    a.pricingVersion = "v1";
    a.estimatedUSD = 0.0125;
    // Recording "A" again replaces its entry in place, so the requests read back as A then B, not
    // B then A.
    record(run, a);

    const std::string text = evidence(run);
    const json written = parseJSON(text);
    // The stored text equals its own re-serialisation, so the writer produces compact JSON with
    // sorted keys.
    EXPECT_EQ(text, takeJSON(written)) << "compact with sorted keys";
    EXPECT_EQ(written.at("cleanupRawResponse"), "raw");
    // The "input" written by `beginTakeAnalysis` is still there and still decodes to this run.
    EXPECT_EQ(decodeTakeAnalysisInput(written.at("input")).runID, run);
    EXPECT_EQ(f.package.rows("SELECT updated_at FROM processing_stage WHERE analysis_run_id = ?", {run.rawValue})[0][0],
              f.package.store().nowText());

    const std::vector<AnalysisStageUsage> stages = usage();
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0].runID, run.rawValue);
    EXPECT_EQ(stages[0].stage, "take_analysis");
    // The status is the stage's own status, which is still running because the analysis was never
    // finished.
    EXPECT_EQ(stages[0].status, "running");
    EXPECT_EQ(stages[0].requests, (std::vector<AnalysisRequestUsage>{a, b}));
    EXPECT_TRUE(stages[0].diagnostics.empty());
}

TEST_F(AnalysisUsageStore, RefusesStagesThatAreNotRunningAndRecordsThatCannotBeWrittenChangingNothing) {
    const AnalysisRunID run = begin();
    record(run, attempt("A"));
    const std::string kept = evidence(run);

    AnalysisRequestUsage infinite = attempt("B");
    infinite.estimatedUSD = std::numeric_limits<double>::infinity();
    // Infinity cannot be written as JSON, so the write fails before anything is stored. The check
    // below confirms the stage text is unchanged.
    EXPECT_THROW(record(run, infinite), JSONWriteError);
    // A stage name that does not match and a run id that does not exist are both rejected as
    // `invalidState`.
    EXPECT_EQ(errorIDOf([&] { record(run, attempt("B"), "story_cut_generation"); }), "TakeAnalysisError.invalidState");
    EXPECT_EQ(errorIDOf([&] { record(AnalysisRunID("missing"), attempt("B")); }), "TakeAnalysisError.invalidState");
    EXPECT_EQ(evidence(run), kept);

    // After the analysis fails, its stage is no longer running. Recording is refused, but reading
    // still lists the stage as failed with its one earlier request.
    failTakeAnalysis(f.package.store(), f.package.package(), run, false);
    EXPECT_EQ(errorIDOf([&] { record(run, attempt("B")); }), "TakeAnalysisError.invalidState");
    EXPECT_EQ(evidence(run), kept);
    EXPECT_EQ(usage().at(0).status, "failed");
    EXPECT_EQ(usage().at(0).requests.size(), 1u);
}

TEST_F(AnalysisUsageStore, StoredDamageFailsBothOperationsWhileOddDiagnosticsReadAsNone) {
    EXPECT_TRUE(usage().empty());
    const AnalysisRunID run = begin();
    const json input = parseJSON(evidence(run)).at("input");

    json withoutAttempt = encodeAnalysisRequestUsage(attempt("A"));
    withoutAttempt.erase("attemptID");
    // A stored request without its attempt id breaks both reading and recording. Recording decodes
    // the existing array before it upserts.
    setEvidence(run, takeJSON(json{{"input", input}, {"requests", json::array({withoutAttempt})}}));
    EXPECT_EQ(errorIDOf([&] { usage(); }), "JSONReadError.missingKey");
    EXPECT_EQ(errorIDOf([&] { record(run, attempt("B")); }), "JSONReadError.missingKey");

    json nullStatus = encodeAnalysisRequestUsage(attempt("A"));
    nullStatus["httpStatus"] = nullptr;
    // A null `httpStatus` reads as absent. A "diagnostics" value that is not a list reads as no
    // diagnostics instead of an error.
    setEvidence(run, takeJSON(json{{"input", input}, {"requests", json::array({nullStatus})}, {"diagnostics", "x"}}));
    EXPECT_EQ(usage().at(0).requests.at(0).httpStatus, std::nullopt);
    EXPECT_TRUE(usage().at(0).diagnostics.empty());

    // A NULL column, a JSON array and a JSON string are all `invalidState`. Truncated JSON is a
    // syntax error. Reading and recording report the same id for each.
    for (const auto& [text, id] : std::vector<std::pair<SQLiteText, std::string>>{
             {std::nullopt, "TakeAnalysisError.invalidState"},
             {"[1]", "TakeAnalysisError.invalidState"},
             {"\"text\"", "TakeAnalysisError.invalidState"},
             {"{\"input\":", "JSONReadError.syntax"}}) {
        setEvidence(run, text);
        EXPECT_EQ(errorIDOf([&] { usage(); }), id) << text.value_or("NULL");
        EXPECT_EQ(errorIDOf([&] { record(run, attempt("B")); }), id) << text.value_or("NULL");
    }
}

TEST_F(AnalysisUsageStore, ListsStagesInCreationOrderWithTiesById) {
    const AnalysisRunID first = begin();
    const AnalysisRunID second = begin();
    // The note recorded on the second run must come back in that run's `diagnostics`.
    recordTakeDiagnostics(f.package.store(), f.package.package(), second, {"note"});
    // Same creation time: the stage ids decide.
    f.package.execute("UPDATE processing_stage SET created_at = '2026-01-01T00:00:00.000Z'");
    f.package.execute("UPDATE processing_stage SET id = 'B' WHERE analysis_run_id = ?", {first.rawValue});
    f.package.execute("UPDATE processing_stage SET id = 'A' WHERE analysis_run_id = ?", {second.rawValue});
    const std::vector<AnalysisStageUsage> stages = usage();
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[0].runID, second.rawValue);
    EXPECT_EQ(stages[0].diagnostics, std::vector<std::string>{"note"});
    EXPECT_EQ(stages[1].runID, first.rawValue);
}

} // namespace
} // namespace morvane::test
