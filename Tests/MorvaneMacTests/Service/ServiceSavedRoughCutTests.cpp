// "Load saved rough cut": the run's own input and raw answer make the same
// cut again without a request; every kind of bad folder is refused with
// nothing made and the guard free.

#include "MorvaneMacTests/Service/ServiceTestSupport.h"

#include "MorvaneCore/JSON/JSONReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace morvane {
namespace {

using test::ServiceHarness;

// SetUp runs an AI Rough Cut, then reads back from the package's database the input and raw answer
// that the run stored.
class ServiceEditingSavedRoughCut : public test::StandardProjectTest {
protected:
    void SetUp() override {
        StandardProjectTest::SetUp();
        aiCut = *analyze().project.state.currentAICleanCutID;
        // Follows the AI cut to the analysis run that made it. The next query then takes the first
        // stage of that run with stored output.
        const auto run = ServiceHarness::column(url, "SELECT origin_analysis_run_id FROM cut_variant WHERE id = ?",
                                                {aiCut.rawValue});
        const auto evidence = ServiceHarness::column(
            url, "SELECT output_ref_json FROM processing_stage WHERE analysis_run_id = ? AND output_ref_json IS NOT NULL",
            {*run});
        const nlohmann::json stored = parseJSON(*evidence);
        // The input is kept as JSON so a test can alter fields before writing it; the raw answer
        // stays the exact string received.
        input = stored.at("input");
        raw = stored.at("cleanupRawResponse").get<std::string>();
    }

    // A folder holding the given files (absent: not written).
    std::filesystem::path folder(const std::string& name, const std::optional<std::string>& inputBytes,
                                 const std::optional<std::string>& rawBytes) {
        const auto path = h.folder / name;
        // create_directories does not fail on an existing folder, so each case must use its own
        // name to start with only its own files.
        std::filesystem::create_directories(path);
        if (inputBytes) test::writeFile(path / "input.json", *inputBytes);
        if (rawBytes) test::writeFile(path / "raw-response.json", *rawBytes);
        return path;
    }

    std::string import(const std::filesystem::path& directory) {
        // Yields the error id the import throws, or "none" when it succeeds.
        return ServiceHarness::thrown([&] { h.service().importSavedCleanup(url, directory); });
    }
    // Counting cut rows before and after shows whether a refused import left anything behind.
    std::string cutCount() { return *ServiceHarness::column(url, "SELECT COUNT(*) FROM cut_variant"); }

    CutVariantID aiCut;
    nlohmann::json input;
    std::string raw;
};

TEST_F(ServiceEditingSavedRoughCut, TheRunsOwnInputAndAnswerMakeTheSameCutAgain) {
    const EditingCutSnapshot original = h.service().editingReview(url).cuts.front();
    const CleanCutSnapshot again = h.service().importSavedCleanup(url, folder("saved", input.dump(), raw));
    // The import makes a new cut variant, yet its plan hash matches the original, and no further
    // cleanup request is sent.
    EXPECT_NE(again.id, aiCut);
    EXPECT_EQ(again.planHash, original.planHash);
    EXPECT_EQ(h.cleanupRequests(), 1u);

    // Another run id and another configuration are not compared.
    nlohmann::json other = input;
    other["runID"] = "00000000-0000-4000-8000-000000000000";
    other["configuration"]["model"] = "gpt-5.6-luna";
    // With runID and configuration changed, the same answer still yields the original plan.
    EXPECT_EQ(h.service().importSavedCleanup(url, folder("other", other.dump(), raw)).planHash, original.planHash);
    EXPECT_FALSE(h.service().isAnalysisRunning());
}

TEST_F(ServiceEditingSavedRoughCut, BadFoldersAreRefusedWithNothingMade) {
    const auto fifo = folder("fifo", std::nullopt, raw);
    // A named pipe where input.json should be; the import must refuse it without blocking on a
    // read.
    ASSERT_EQ(::mkfifo((fifo / "input.json").c_str(), 0600), 0);
    const auto large = folder("large", std::nullopt, raw);
    test::writeFile(large / "input.json", "");
    // Resizing an empty file makes input.json one byte over 64 MiB without writing its contents.
    std::filesystem::resize_file(large / "input.json", 64 * 1024 * 1024 + 1);

    const std::string before = cutCount();
    const struct {
        const char* name;
        std::filesystem::path directory;
        std::string error;
        // The file a file-system error must name.
        std::string names = "";
    } cases[] = {
        // The input is read and decoded before the answer is looked for.
        {"no answer", folder("no-answer", input.dump(), std::nullopt), "std: ", "raw-response.json"},
        {"malformed input, no answer", folder("malformed", "{\"runID\":", std::nullopt), "JSONReadError.syntax"},
        {"input of another shape", folder("shape", "{}", raw), "JSONReadError.missingKey"},
        {"input 10,000 deep", folder("deep", std::string(10000, '[') + std::string(10000, ']'), raw),
         "JSONReadError.tooDeep"},
        {"input a FIFO", fifo, "std: ", "input.json"},
        {"input over the answer cap", large, "std: ", "input.json"},
        {"answer not JSON", folder("answer", input.dump(), "<html>"), "CloudProviderError.invalidResponse"},
        {"no folder", h.folder / "nothing-here", "std: "},
    };
    for (const auto& c : cases) {
        const std::string error = import(c.directory);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
        // With no name given, `names` is empty and find always succeeds, so only the prefix is
        // checked.
        EXPECT_NE(error.find(c.names), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(cutCount(), before) << c.name;
        EXPECT_FALSE(h.service().isAnalysisRunning()) << c.name;
    }

    // A correction saved since the answer: the input no longer matches.
    const TranscriptReviewSnapshot review = h.service().review(url);
    const auto line = std::find_if(review.rows.begin(), review.rows.end(),
                                   [](const TranscriptReviewRow& row) { return row.utteranceID.has_value(); });
    // Correcting one utterance changes the transcript the saved input was made from.
    h.service().correctTranscript(url, review, UtteranceID(*line->utteranceID), std::string("Welcome, all."));
    EXPECT_EQ(import(folder("corrected", input.dump(), raw)), "TakeAnalysisError.invalidContext");
    EXPECT_EQ(cutCount(), before);
}

} // namespace
} // namespace morvane
