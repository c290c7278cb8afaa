// The review window's load over the real service on one package holding an
// AI Rough Cut made by the provider, a second one loaded from a saved folder
// with one line the answer did not match, and a story cut of that second one.

#include "MorvaneMac/Windows/Review/ReviewWorkspace.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindowFactory.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"

#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/StoryCut/ProjectStoryCutCoordinator.h"
#include "MorvaneCoreTests/StoryCut/FakeStoryCutClient.h"
#include "MorvaneMacTests/Review/ShownLines.h"
#include "MorvaneMacTests/Service/ServiceTestSupport.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace morvane {
namespace {

using namespace morvane::test;

class ReviewWindowLoad : public StandardProjectTest {
protected:
    void SetUp() override {
        StandardProjectTest::SetUp();
        // The provider's AI Rough Cut leaves out the false start.
        h.dropFromCleanup("So today we");
        const CutVariantID provided = *analyze().project.state.currentAICleanCutID;

        // Its run's own request and answer, saved to a folder with the
        // opening line's passage no longer matching what was said.
        const auto run = ServiceHarness::column(url, "SELECT origin_analysis_run_id FROM cut_variant WHERE id = ?",
                                                {provided.rawValue});
        const nlohmann::json stored = parseJSON(*ServiceHarness::column(
            url, "SELECT output_ref_json FROM processing_stage WHERE analysis_run_id = ? AND output_ref_json IS NOT NULL",
            {*run}));
        std::string raw = stored.at("cleanupRawResponse").get<std::string>();
        const std::string said = "Welcome to the workshop.";
        ASSERT_NE(raw.find(said), std::string::npos);
        raw.replace(raw.find(said), said.size(), "Welcome to the seminar.");
        const auto folder = h.folder / "saved";
        std::filesystem::create_directories(folder);
        writeFile(folder / "input.json", stored.at("input").dump());
        writeFile(folder / "raw-response.json", raw);
        saved = h.service().importSavedCleanup(url, folder).id;

        // A story cut of the saved rough cut, proposing to drop the closing line.
        auto client = std::make_shared<FakeStoryCutClient>([](const StoryCutInput& input) {
            StorySectionProposal closing;
            closing.utteranceIDs = {input.utterances.back().id};
            closing.reason = "Closing aside";
            closing.preservesCoherence = true;
            return StoryCutProposal{{closing}, "Ends on the topic."};
        });
        story = ProjectStoryCutCoordinator(ProjectPackageStore(), client)
                    .generate(url, saved, StoryTargetRange{1'000'000, 60'000'000}, {"story-1", "fake", "story-model"})
                    .cut.id;
    }

    int openSessions() const {
        return std::stoi(*ServiceHarness::column(url, "SELECT count(*) FROM edit_session WHERE closed_at IS NULL"));
    }

    // The window of the application's factory over the harness's service,
    // shown and loaded.
    TranscriptReviewWindow* openLoaded() {
        const std::shared_ptr<DesktopProjectService> service(std::shared_ptr<void>(), &h.service());
        handle = reviews.openReview(url, service, reviews.makeExportController(url, service), {});
        handle->raise();
        handle->refresh();
        TranscriptReviewWindow* window = test::openReviewWindow();
        if (window) waitLoaded(*window);
        return window;
    }

    static void waitLoaded(const TranscriptReviewWindow& window) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isBusy() && window.editSession().has_value(); }, 30'000));
    }

    static std::vector<std::string> pickerLabels(const TranscriptReviewWindow& window) {
        std::vector<std::string> labels;
        for (int i = 0; i < window.cutPicker->count(); ++i) labels.push_back(window.cutPicker->itemText(i).toStdString());
        return labels;
    }

    // Shows the picker's entry for `cut`, as a creator's choice does.
    static void choose(TranscriptReviewWindow& window, const CutVariantID& cut) {
        for (size_t i = 0; i < window.cuts().size(); ++i) {
            if (window.cuts()[i].id != cut) continue;
            window.cutPicker->setCurrentIndex(static_cast<int>(i));
            emit window.cutPicker->activated(static_cast<int>(i));
            return;
        }
        ADD_FAILURE() << "not offered: " << cut.rawValue;
    }

    void TearDown() override {
        // The session ends on a thread of its own that calls the service.
        if (handle) handle->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return openSessions() == 0; }, 30'000));
    }

    CutVariantID saved, story;
    ScriptedPresenters presenters;
    TranscriptReviewWindowFactory reviews{presenters.presenters()};
    std::unique_ptr<ReviewWindowHandle> handle;
};

TEST_F(ReviewWindowLoad, TheCurrentCutsAreOfferedAndEarlierOnesOnlyOnRequest) {
    TranscriptReviewWindow* window = openLoaded();
    ASSERT_NE(window, nullptr);
    const EditingReviewSnapshot review = h.service().editingReview(url);
    ASSERT_EQ(review.previousCuts.size(), 1u) << "the provider's rough cut is an earlier one now";

    // The current AI Rough Cut and its story cut, newest run first in the
    // numbering; the rough cut stays the shown one.
    std::vector<CutVariantID> offered;
    for (const auto& cut : window->cuts()) offered.push_back(cut.id);
    EXPECT_EQ(offered, (std::vector<CutVariantID>{saved, story}));
    EXPECT_EQ(pickerLabels(*window), (std::vector<std::string>{"AI Rough Cut \u00B7 2", "AI Story Cut \u00B7 1"}));
    EXPECT_EQ(window->selectedCutID(), saved);
    EXPECT_TRUE(window->status->text().startsWith("Cut ready \u00B7 ")) << window->status->text().toStdString();

    // The line whose passage did not match needs the creator's decision; the
    // false start the provider dropped is still left out.
    const auto shown = shownLines(*window->transcript);
    EXPECT_EQ(shown.status, (std::map<std::string, std::string>{{"Welcome to the workshop.", "Needs review"},
                                                                {"So today we", "Restore"},
                                                                {"So today we talk about recording.", "Kept"},
                                                                {"Thanks for watching and see you soon.", "Kept"}}));
    EXPECT_FALSE(window->storySection->isVisible());

    // The story cut shows its proposal; switching reads no service.
    choose(*window, story);
    EXPECT_EQ(window->selectedCutID(), story);
    EXPECT_FALSE(window->isBusy());
    EXPECT_TRUE(window->storySection->isVisibleTo(window));

    // Earlier rough cuts follow the current ones when asked for.
    window->previousAnalysisButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isBusy(); }, 30'000));
    offered.clear();
    for (const auto& cut : window->cuts()) offered.push_back(cut.id);
    EXPECT_EQ(offered, (std::vector<CutVariantID>{saved, story, review.previousCuts.front().id}));
    ASSERT_EQ(window->cutPicker->count(), 3);
    EXPECT_EQ(window->cutPicker->itemText(2).toStdString(), "AI Rough Cut \u00B7 Earlier analysis \u00B7 3");
    EXPECT_EQ(window->selectedCutID(), story) << "the chosen cut stays through the reload";
}

TEST_F(ReviewWindowLoad, TheSavedEvidenceIsTheServicesBytes) {
    TranscriptReviewWindow* window = openLoaded();
    ASSERT_NE(window, nullptr);
    const auto target = h.folder / "evidence.json";
    presenters.panels->paths = {target};
    window->evidenceButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->status->text() == "Transcription evidence saved."; }, 30'000))
        << window->status->text().toStdString();
    const auto transcript = h.service().editingReview(url).review.transcriptID;
    EXPECT_EQ(readWholeFile(target), h.service().transcriptionEvidence(url, transcript));
}

} // namespace
} // namespace morvane
