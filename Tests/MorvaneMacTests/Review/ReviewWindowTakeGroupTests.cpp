// The review window over the real service on a package whose current AI cut
// keeps one take of a repeated sentence, beside an earlier cut over a
// repeated passage.

#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindowFactory.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"

#include "MorvaneMac/Models/TranscriptTableModel.h"
#include "MorvaneMac/Service/DesktopProjectService.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "MorvaneCoreTests/TakeAnalysis/LinkedTakeCutsTest.h"
#include "MorvaneMacTests/Review/ShownLines.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace morvane {
namespace {

class ReviewWindowTakeGroups : public test::LinkedTakeCutsTest {
protected:
    // The window offers the current cuts: the take-group cut is made the
    // current AI cut, so the passage cut becomes an earlier one.
    ReviewWindowTakeGroups() {
        f.package.execute("UPDATE project_state SET current_ai_clean_cut_id = ?", {cut.id.rawValue});
    }

    const std::filesystem::path& url() const { return f.package.package(); }

    // Each spoken line's status cell by line id, as the table shows it.
    static std::map<std::string, std::string> shownStatus(TranscriptTableController& table) {
        std::map<std::string, std::string> status;
        for (int r = 0; r < table.model().rowCount(); ++r) {
            const auto* row = table.logic().line(static_cast<size_t>(r));
            if (row && row->kind == TranscriptReviewRow::Kind::utterance) {
                status[row->id] =
                    table.model().index(r, TranscriptTableModel::stateColumn).data().toString().toStdString();
            }
        }
        return status;
    }

    // The statuses the service's cut asks for: a removed line offers Restore.
    static std::map<std::string, std::string> expectedStatus(const EditingCutSnapshot& cut,
                                                             const std::map<std::string, std::string>& shown) {
        std::map<std::string, std::string> expected;
        for (const auto& [id, text] : shown) {
            const auto state = cut.utteranceStates.find(UtteranceID(id.substr(id.find(':') + 1)));
            if (state == cut.utteranceStates.end()) continue;
            expected[id] = state->second == UtteranceInclusion::excluded  ? "Restore"
                           : state->second == UtteranceInclusion::partial ? "Partly kept"
                           : text == "Needs review"                       ? text
                                                                          : "Kept";
        }
        return expected;
    }

    std::unique_ptr<DesktopProjectService> service = std::make_unique<DesktopProjectService>(
        nullptr, std::nullopt, std::make_shared<AVFoundationAudioExtractor>(), nullptr, nullptr,
        std::make_shared<ReusableMediaInspector>(std::make_unique<AVFoundationMediaInspector>()), nullptr,
        std::make_shared<MemoryUserDefaults>());
    test::ScriptedPresenters presenters;
    TranscriptReviewWindowFactory reviews{presenters.presenters()};
};

TEST_F(ReviewWindowTakeGroups, TheCurrentTakeGroupCutIsOfferedWithTheServicesStatuses) {
    const EditingReviewSnapshot review = service->editingReview(url());
    std::map<std::string, EditingCutSnapshot> byID;
    for (const auto& list : {review.cuts, review.previousCuts}) {
        for (const auto& c : list) byID.emplace(c.id.rawValue, c);
    }

    const std::shared_ptr<DesktopProjectService> shared(std::shared_ptr<void>(), service.get());
    auto handle = reviews.openReview(url(), shared, reviews.makeExportController(url(), shared), {});
    handle->raise();
    handle->refresh();
    TranscriptReviewWindow* window = test::openReviewWindow();
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy() && window->editSession().has_value(), 30000);

    std::map<std::string, std::string> labels;
    for (int i = 0; i < window->cutPicker->count(); ++i) {
        window->cutPicker->setCurrentIndex(i);
        window->selectCut();
        ASSERT_TRUE(window->selectedCutID().has_value());
        const std::string id = window->selectedCutID()->rawValue;
        labels[id] = window->cutPicker->itemText(i).toStdString();

        const auto shown = shownStatus(*window->transcript);
        ASSERT_FALSE(shown.empty()) << labels[id];
        EXPECT_EQ(shown, expectedStatus(byID.at(id), shown)) << labels[id];
    }
    // Only the current cut is offered, named as the service numbers it (both
    // cuts are made in the same instant, so either may be first).
    const CutLabel label = review.cutLabelDetails.at(cut.id);
    EXPECT_FALSE(label.isCreator);
    EXPECT_FALSE(label.earlierAnalysis);
    EXPECT_EQ(labels, (std::map<std::string, std::string>{
                          {cut.id.rawValue, "AI Cut \u00B7 " + std::to_string(label.ordinal)}}));

    // The cut drops the sentence's other two takes: the table keeps neither.
    ASSERT_EQ(window->selectedCutID(), cut.id);
    const auto shown = shownStatus(*window->transcript);
    EXPECT_EQ(shown, expectedStatus(byID.at(cut.id.rawValue), shown));
    int dropped = 0;
    for (const auto& [id, state] : byID.at(cut.id.rawValue).utteranceStates) {
        if (state != UtteranceInclusion::excluded) continue;
        ++dropped;
        const auto line = shown.find("utterance:" + id.rawValue);
        EXPECT_TRUE(line == shown.end() || line->second == "Restore") << id.rawValue;
    }
    EXPECT_EQ(dropped, 2);

    // The session ends on a thread of its own that calls the service: the
    // test waits for its record before the service and package go.
    handle->close();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return f.package.rows("SELECT count(*) FROM edit_session WHERE closed_at IS NULL").at(0).at(0) == "0"; },
        30'000));
}

} // namespace
} // namespace morvane
