/*
 * Checks the plain-text possible-retakes report, built from the latest take analysis of the
 * current transcript and source order. The fixture's analysis helper opens a run with
 * beginTakeAnalysis. It then overwrites that run's stage row with encoded evidence holding the
 * given raw provider answers, diagnostics and status. expectGolden renders the report and compares
 * it with a text file in the test data folder, after replacing each {run} placeholder with the run
 * id. When MORVANE_WRITE_GOLDEN is set, it first rewrites those files from the current output,
 * turning the run id back into the placeholder. A separate test pins which row labels
 * rowLabelPosition accepts.
 */
#include "MorvaneCoreTests/Transcription/ReviewPackageFixture.h"

#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"
#include "MorvaneCore/TakeAnalysis/RowLabel.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace morvane::test {
namespace {

using nlohmann::json;

// The provider's answer as the text-cleanup client saves it: one message
// whose single output text is `text`, after a reasoning item.
std::string responseWith(const std::vector<std::string>& texts) {
    // Each text becomes its own output_text item in the one message, so passing two texts gives
    // the two-output answer that the two-texts case stores.
    json content = json::array();
    for (const std::string& text : texts) content.push_back({{"type", "output_text"}, {"text", text}});
    return json{{"output", json::array({json{{"type", "reasoning"}, {"summary", json::array()}},
                                        json{{"type", "message"}, {"content", content}}})}}
        .dump();
}

// Groups over the fixture's rows u1 = u0, u2 = u1, u3 = u2 ("Hello there",
// "Hello there", "Next part"): row mode, every kind of bad label, a preferred
// index equal to the count, and word mode resolved, timing-uncertain and
// unresolvable.
constexpr const char* kGroups = R"({"groups":[
  {"reason":"The same greeting twice; the second is cleaner.","preferredCandidate":1,"candidates":[
    {"startUtteranceID":"u1","endUtteranceID":"u1"},
    {"startUtteranceID":"u2","endUtteranceID":"u3","uniqueFacts":["adds the next part","ends the talk"]}]},
  {"reason":42,"preferredCandidate":7,"candidates":[
    {"startUtteranceID":"u3","endUtteranceID":"u2"},
    {"startUtteranceID":"u0","endUtteranceID":"u1"},
    {"startUtteranceID":"u01","endUtteranceID":"u1"},
    {"startUtteranceID":"u+1","endUtteranceID":"u1"},
    {"startUtteranceID":"U1","endUtteranceID":"u1"},
    {"startUtteranceID":"u1","endUtteranceID":"u99999999999999999999"},
    {"startUtteranceID":1,"endUtteranceID":"u1"},
    {"endUtteranceID":"u1"}]},
  {"preferredCandidate":3,"candidates":[
    {"startUtteranceID":"u3","endUtteranceID":"u3","startWordIndex":1,"uniqueFacts":["only the part"]},
    {"startUtteranceID":"u1","endUtteranceID":"u1","startWordIndex":0,"endWordIndex":1},
    {"startUtteranceID":"u2","endUtteranceID":"u2","endWordIndex":5,"uniqueFacts":["never listed"]}]}]})";

// Each test gets its own fixture, so runs opened in one test never become the latest run in
// another.
class PossibleRetakesReportTest : public ::testing::Test {
protected:
    // Opens a run and stores `requests` (raw answers, absent for none) and
    // `diagnostics` in its evidence, with the stage in `status`.
    AnalysisRunID analysis(const std::vector<std::optional<std::string>>& raws, const std::string& status,
                           const std::vector<std::string>& diagnostics = {}) {
        // The configuration allows 1 intervening utterance and 0 intervening clips, with threshold
        // 0.5 and automatic confidence 0.9. The trailing empty braces leave passageDetection
        // unset.
        const TakeAnalysisConfiguration configuration{"take-analysis-v1", "openai", "gpt-test", 1, 0, 0.5, 0.9, {}};
        // Opening the run writes its stage row as running. The update below replaces that row's
        // evidence and status wholesale.
        const TakeAnalysisInput input = beginTakeAnalysis(f.package.store(), f.package.package(), configuration, {});
        TakeAnalysisEvidence evidence{input, {}, {}, {}};
        // An empty raws list leaves requests absent from the evidence rather than an empty list. A
        // nullopt entry still adds a request, one whose raw answer was not kept.
        if (!raws.empty()) {
            evidence.requests.emplace();
            for (const auto& raw : raws) {
                // Every request gets the same usage record with token counts 100 and 200; only its
                // raw answer differs.
                AnalysisRequestUsage usage = AnalysisRequestUsage::make("gpt-test", "take-analysis-v1",
                                                                        "readable-segments-v1",
                                                                        "explicit-no-breakpoints", 100, 200);
                usage.rawResponseJSON = raw;
                evidence.requests->push_back(usage);
            }
        }
        // Diagnostics stay absent unless some are given, so the encoded evidence carries no
        // diagnostics key by default.
        if (!diagnostics.empty()) evidence.diagnostics = diagnostics;
        // The stage row is found by run id. The evidence is stored as takeJSON text, the same form
        // the run code writes.
        f.package.execute("UPDATE processing_stage SET output_ref_json = ?, status = ? WHERE analysis_run_id = ?",
                          {takeJSON(encodeTakeAnalysisEvidence(evidence)), status, input.runID.rawValue});
        return input.runID;
    }

    std::string report() const { return possibleRetakesReport(f.package.store(), f.package.package()); }

    // The golden text with the run id filled in.
    static std::string golden(const std::string& name, const AnalysisRunID& run) {
        // MORVANE_CORE_TEST_DATA is the test data root macro; each golden lives at
        // PossibleRetakes/<name>.txt.
        std::string text = readFile(std::filesystem::path(MORVANE_CORE_TEST_DATA) / "PossibleRetakes" / (name + ".txt"));
        // Replaces every five-character "{run}" with the run id, restarting the search from the
        // beginning after each replacement.
        for (size_t at = text.find("{run}"); at != std::string::npos; at = text.find("{run}")) {
            text.replace(at, 5, run.rawValue);
        }
        return text;
    }

    void expectGolden(const std::string& name, const AnalysisRunID& run) const {
        const std::string text = report();
        // With the variable set, the golden file is rewritten from the current report before the
        // comparison, so the check below passes by construction. Without it, the stored file is
        // the reference.
        if (std::getenv("MORVANE_WRITE_GOLDEN")) {
            std::string stored = text;
            // Turns every occurrence of the run id back into the placeholder, so the stored golden
            // does not depend on the id of the run that produced it.
            for (size_t at = stored.find(run.rawValue); at != std::string::npos; at = stored.find(run.rawValue)) {
                stored.replace(at, run.rawValue.size(), "{run}");
            }
            writeFile(std::filesystem::path(MORVANE_CORE_TEST_DATA) / "PossibleRetakes" / (name + ".txt"), stored);
        }
        EXPECT_EQ(text, golden(name, run));
    }

    ReviewPackageFixture f;
};

// The same sentence is expected with no runs at all, with only the builder's clean cut, and with a
// running run once the project has no current transcript.
TEST_F(PossibleRetakesReportTest, NoRunForThisTranscriptAndOrder) {
    const std::string none =
        "No take analysis has been run for this transcript and source order. This does not mean there are no "
        "retakes.";
    EXPECT_EQ(report(), none);
    // The builder's runs keep no evidence.
    f.addCleanCut();
    EXPECT_EQ(report(), none);
    analysis({}, "running");
    // Clearing the current transcript hides the run just opened, because the report only looks at
    // runs for the current transcript.
    f.package.execute("UPDATE project_state SET current_transcript_version_id = NULL");
    EXPECT_EQ(report(), none);
}

TEST_F(PossibleRetakesReportTest, GroupsWithRowsWordsAndBadLabels) {
    // Only the first request kept its answer.
    expectGolden("groups", analysis({responseWith({kGroups}), std::nullopt}, "succeeded",
                                    {"Needs review: the second greeting overlaps a cough."}));
}

TEST_F(PossibleRetakesReportTest, EndingSentences) {
    // Each case gives a golden name, the raw answers to store and the stage status. They cover a
    // still-running run with no saved answer, an answer without output, two output texts, a
    // passages key instead of groups, output text that is not JSON, and an empty group list.
    const std::vector<std::tuple<std::string, std::vector<std::optional<std::string>>, std::string>> cases = {
        {"running-unsaved", {std::nullopt}, "running"},
        {"no-output", {R"({"id":"resp"})"}, "failed"},
        {"two-texts", {responseWith({kGroups, kGroups})}, "succeeded"},
        {"passages", {responseWith({R"({"passages":[{"start":"u1","end":"u2"}]})"})}, "succeeded"},
        {"not-json-text", {responseWith({"groups: none"})}, "succeeded"},
        {"no-groups", {responseWith({R"({"groups":[]})"})}, "succeeded"},
    };
    for (const auto& [name, raws, status] : cases) {
        SCOPED_TRACE(name);
        // Only this case's run is left to be the latest.
        f.package.execute("DELETE FROM processing_stage WHERE analysis_run_id IS NOT NULL");
        f.package.execute("DELETE FROM analysis_run");
        expectGolden(name, analysis(raws, status));
    }
}

TEST_F(PossibleRetakesReportTest, ARawAnswerThatIsNotJSONThrows) {
    // Here the whole raw answer is not JSON, unlike the not-json-text case where only the inner
    // output text is. So the report throws instead of printing a sentence.
    analysis({"not json"}, "succeeded");
    EXPECT_EQ(errorIDOf([&] { report(); }), "JSONReadError.syntax");
}

// Only "u" followed by a decimal number from 1 to the row count is accepted, with no leading zero,
// sign, space, fraction or capital letter. The result is zero-based, so u1 maps to 0. The 20-digit
// labels, one of them 2^64 + 1, give nullopt instead of wrapping around to a small position.
TEST(PossibleRetakesReportRowLabelTest, OnlyCanonicalLabelsWithinTheRows) {
    EXPECT_EQ(rowLabelPosition("u1", 3), 0u);
    EXPECT_EQ(rowLabelPosition("u3", 3), 2u);
    // With 12 rows, u12 is the last row, at position 11.
    EXPECT_EQ(rowLabelPosition("u12", 12), 11u);
    for (const char* label : {"u0", "u01", "u+1", "U1", "u", "", "u4", " u1", "u1 ", "u-1", "u1.0",
                              "u99999999999999999999", "u18446744073709551617"}) {
        EXPECT_EQ(rowLabelPosition(label, 3), std::nullopt) << label;
    }
}

} // namespace
} // namespace morvane::test
