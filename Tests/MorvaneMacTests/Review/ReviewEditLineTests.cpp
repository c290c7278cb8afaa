// Line edits in the review window over the real service: the first edit of
// the AI cut forks a creator cut, which later edits change in place.

#include "MorvaneMac/Presentation/TranscriptTableLogic.h"
#include "MorvaneMacTests/Review/ReviewEditFixture.h"
#include "MorvaneMacTests/Review/ShownLines.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

namespace morvane {
namespace {

using namespace morvane::test;

using ReviewEditLines = ReviewEditTest;

TEST_F(ReviewEditLines, RemovingAKeptLineForksACreatorCutAndTheRowsRestoreKeepsItAgain) {
    openWindow();
    // The AI cut's id and plan hash are read before any edit, so the end can show that both cuts
    // still resolve to this plan.
    const std::string aiCut = sql("SELECT current_ai_clean_cut_id FROM project_state");
    const std::string aiHash = sql("SELECT resolved_plan_hash FROM cut_variant WHERE id = '" + aiCut + "'");
    // Before any edit only the AI cut is listed.
    ASSERT_EQ(window->cutPicker->count(), 1);
    // With no line selected the actions do nothing and say nothing.
    const QString loaded = window->status->text();
    // With nothing selected, remove and restore return at once: the window does not go busy and
    // the status stays as loaded.
    window->transcript->deselectAll();
    window->removeUtterance();
    window->restoreUtterance();
    EXPECT_FALSE(window->isBusy());
    EXPECT_EQ(window->status->text(), loaded);

    // Arrow keys move the selection down to the line; Space presses Remove.
    const std::string line = "So today we talk about recording.";
    auto* table = window->transcript->table;
    table->setFocus();
    // At most twelve Down presses, stopping once the selected row has this text. A missing line
    // then fails the asserts below instead of looping.
    for (int i = 0; i < 12 && !(window->transcript->selectedRow() && window->transcript->selectedRow()->text == line);
         ++i) {
        QTest::keyClick(table, Qt::Key_Down);
    }
    ASSERT_NE(window->transcript->selectedRow(), nullptr);
    ASSERT_EQ(window->transcript->selectedRow()->text, line);
    ASSERT_TRUE(window->removeButton->isEnabled());
    window->removeButton->setFocus();
    QTest::keyClick(window->removeButton, Qt::Key_Space);
    // Busy right after the key press, because the edit runs as background work.
    EXPECT_TRUE(window->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);

    const std::string creator = sql("SELECT current_creator_cut_id FROM project_state");
    // The fork adds the creator cut as a second picker entry and selects it.
    ASSERT_EQ(window->cutPicker->count(), 2);
    EXPECT_EQ(window->cutPicker->itemText(1).toStdString(), "Creator Cut");
    EXPECT_EQ(window->cutPicker->currentIndex(), 1);
    ASSERT_TRUE(window->selectedCutID().has_value());
    EXPECT_EQ(window->selectedCutID()->rawValue, creator);
    const int64_t stored =
        std::stoll(sql("SELECT resolved_duration_us FROM cut_variant WHERE id = '" + creator + "'"));
    EXPECT_EQ(window->status->text().toStdString(),
              "Edit saved \u00B7 Cut length " + TranscriptTableLogic::formatTime(stored));
    const int r = rowOf(line);
    ASSERT_GE(r, 0);
    EXPECT_TRUE(window->transcript->model().index(r, 0).data(TranscriptTableModel::RemovedRole).toBool());
    EXPECT_EQ(shownLines(*window->transcript).status.at(line), "Restore");
    // The fork is the creator cut's first revision, and its parent is the AI cut.
    EXPECT_EQ(sql("SELECT state_revision || ' ' || parent_cut_variant_id FROM cut_variant WHERE id = '" + creator + "'"),
              "1 " + aiCut);
    EXPECT_EQ(sql("SELECT count(*) || ' ' || min(operation_kind) || ' ' || min(edit_session_id) FROM edit_operation"),
              "1 remove_utterance " + window->editSession()->rawValue);
    // The AI cut it was forked from is untouched.
    EXPECT_EQ(sql("SELECT resolved_plan_hash FROM cut_variant WHERE id = '" + aiCut + "'"), aiHash);
    EXPECT_TRUE(window->undoButton->isEnabled());

    // A click on the row's Restore keeps the line again in the same cut.
    const QRect cell = table->visualRect(window->transcript->model().index(r, TranscriptTableModel::stateColumn));
    // A click at the centre of the state cell presses that row's Restore.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);
    EXPECT_EQ(window->cutPicker->count(), 2);
    EXPECT_EQ(window->cutPicker->itemText(1).toStdString(), "Creator Cut");
    EXPECT_EQ(shownLines(*window->transcript).status.at(line), "Kept");
    EXPECT_EQ(sql("SELECT state_revision FROM cut_variant WHERE id = '" + creator + "'"), "2");
    EXPECT_EQ(sql("SELECT group_concat(operation_kind, ' ') FROM (SELECT operation_kind FROM edit_operation ORDER BY operation_number)"), "remove_utterance keep_utterance");
    // Keeping the line again brings the creator cut back to the same plan as the AI cut, so the
    // hashes match.
    EXPECT_EQ(sql("SELECT resolved_plan_hash FROM cut_variant WHERE id = '" + creator + "'"), aiHash);
}

TEST_F(ReviewEditLines, ACutEditedByAnotherServiceMeanwhileIsRefusedAndTheWindowStaysUsable) {
    openWindow();
    removeLine("Welcome to the workshop.");
    // A copy of the cut as the window shows it after its own removal. The other session edits
    // against this same revision.
    const EditingCutSnapshot shown = *window->selectedCut();

    // Another service, with a session of its own, edits the same cut first.
    const auto other = h.service().beginEditSession(url);
    const auto* line = row("Thanks for watching and see you soon.");
    ASSERT_NE(line, nullptr);
    // Edits the cut outside the window; after refresh the table shows this line as removed.
    h.service().editUtterance(url, shown, shown.id, UtteranceID(*line->utteranceID), false, other);
    h.service().endEditSession(url, other);
    const std::string before = editState();

    select("So today we talk about recording.");
    window->removeButton->click();
    waitIdle();
    const std::string text = window->status->text().toStdString();
    // The window's edit still carries the old revision, so the service refuses it as
    // staleRevision.
    EXPECT_TRUE(text.starts_with("The edit was not applied. Refresh if the cut changed, or relink missing clips. "
                                 "Overlapping content is always kept. [edit.utterance \u00B7 "
                                 "CreatorCutError.staleRevision]"))
        << text;
    EXPECT_EQ(window->status->toolTip().toStdString(), text);
    EXPECT_EQ(editState(), before);
    // The window still shows the cut it had, and Refresh brings the other edit.
    EXPECT_EQ(window->selectedCut()->revision, shown.revision);
    EXPECT_TRUE(window->reloadButton->isEnabled());
    window->reloadButton->click();
    waitIdle();
    EXPECT_EQ(window->selectedCut()->revision, shown.revision + 1);
    EXPECT_EQ(shownLines(*window->transcript).status.at("Thanks for watching and see you soon."), "Restore");
}

} // namespace
} // namespace morvane
