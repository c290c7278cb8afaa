// Line edits in the review window over the real service: the first edit of
// the AI cut forks a creator cut, which later edits change in place.

#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"

#include "MorvaneMac/Models/TranscriptTableModel.h"
#include "MorvaneMac/Presentation/TranscriptTableLogic.h"
#include "MorvaneMacTests/Review/ShownLines.h"
#include "MorvaneMacTests/Service/ServiceTestSupport.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace morvane::test;

class ReviewEditLines : public StandardProjectTest {
protected:
    std::string sql(const std::string& query) { return ServiceHarness::column(url, query).value_or("<null>"); }

    // The table row showing the spoken line `text`.
    static int rowOf(TranscriptTableController& table, const std::string& text) {
        for (int r = 0; r < table.model().rowCount(); ++r) {
            const auto* row = table.logic().line(static_cast<size_t>(r));
            if (row && row->text == text) return r;
        }
        return -1;
    }

    std::unique_ptr<TranscriptReviewWindow> openWindow() {
        const std::shared_ptr<DesktopProjectService> service(std::shared_ptr<void>(), &h.service());
        auto window = std::make_unique<TranscriptReviewWindow>(url, service, presenters.presenters());
        window->show();
        window->refresh();
        return window;
    }

    // The session ends on a worker after the close; it must end before the
    // harness's service goes.
    void closeAndEndSession(TranscriptReviewWindow& window) {
        window.close();
        QTRY_COMPARE_WITH_TIMEOUT(sql("SELECT count(*) FROM edit_session WHERE closed_at IS NULL"), std::string("0"),
                                  30000);
    }

    ScriptedPresenters presenters;
};

TEST_F(ReviewEditLines, RemovingAKeptLineForksACreatorCutAndTheRowsRestoreKeepsItAgain) {
    const auto aiCut = analyze().project.state.currentAICleanCutID;
    ASSERT_TRUE(aiCut.has_value());
    const std::string aiHash = sql("SELECT resolved_plan_hash FROM cut_variant WHERE id = '" + aiCut->rawValue + "'");
    auto window = openWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy() && window->editSession().has_value(), 30000);
    ASSERT_EQ(window->cutPicker->count(), 1);

    // Arrow keys move the selection down to the line; Space presses Remove.
    const std::string line = "So today we talk about recording.";
    auto* table = window->transcript->table;
    table->setFocus();
    for (int i = 0; i < 12 && !(window->transcript->selectedRow() && window->transcript->selectedRow()->text == line);
         ++i) {
        QTest::keyClick(table, Qt::Key_Down);
    }
    ASSERT_NE(window->transcript->selectedRow(), nullptr);
    ASSERT_EQ(window->transcript->selectedRow()->text, line);
    ASSERT_TRUE(window->removeButton->isEnabled());
    window->removeButton->setFocus();
    QTest::keyClick(window->removeButton, Qt::Key_Space);
    EXPECT_TRUE(window->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);

    const std::string creator = sql("SELECT current_creator_cut_id FROM project_state");
    ASSERT_EQ(window->cutPicker->count(), 2);
    EXPECT_EQ(window->cutPicker->itemText(1).toStdString(), "Creator Cut");
    EXPECT_EQ(window->cutPicker->currentIndex(), 1);
    ASSERT_TRUE(window->selectedCutID().has_value());
    EXPECT_EQ(window->selectedCutID()->rawValue, creator);
    const int64_t stored =
        std::stoll(sql("SELECT resolved_duration_us FROM cut_variant WHERE id = '" + creator + "'"));
    EXPECT_EQ(window->status->text().toStdString(),
              "Edit saved \u00B7 Cut length " + TranscriptTableLogic::formatTime(stored));
    const int r = rowOf(*window->transcript, line);
    ASSERT_GE(r, 0);
    EXPECT_TRUE(window->transcript->model().index(r, 0).data(TranscriptTableModel::RemovedRole).toBool());
    EXPECT_EQ(shownLines(*window->transcript).status.at(line), "Restore");
    EXPECT_EQ(sql("SELECT state_revision || ' ' || parent_cut_variant_id FROM cut_variant WHERE id = '" + creator + "'"),
              "1 " + aiCut->rawValue);
    EXPECT_EQ(sql("SELECT count(*) || ' ' || min(operation_kind) || ' ' || min(edit_session_id) FROM edit_operation"),
              "1 remove_utterance " + window->editSession()->rawValue);
    // The AI cut it was forked from is untouched.
    EXPECT_EQ(sql("SELECT resolved_plan_hash FROM cut_variant WHERE id = '" + aiCut->rawValue + "'"), aiHash);
    EXPECT_TRUE(window->undoButton->isEnabled());

    // A click on the row's Restore keeps the line again in the same cut.
    const QRect cell = table->visualRect(window->transcript->model().index(r, TranscriptTableModel::stateColumn));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);
    EXPECT_EQ(window->cutPicker->count(), 2);
    EXPECT_EQ(window->cutPicker->itemText(1).toStdString(), "Creator Cut");
    EXPECT_EQ(shownLines(*window->transcript).status.at(line), "Kept");
    EXPECT_EQ(sql("SELECT state_revision FROM cut_variant WHERE id = '" + creator + "'"), "2");
    EXPECT_EQ(sql("SELECT group_concat(operation_kind, ' ') FROM (SELECT operation_kind FROM edit_operation ORDER BY operation_number)"), "remove_utterance keep_utterance");
    EXPECT_EQ(sql("SELECT resolved_plan_hash FROM cut_variant WHERE id = '" + creator + "'"), aiHash);
    closeAndEndSession(*window);
}

} // namespace
} // namespace morvane
