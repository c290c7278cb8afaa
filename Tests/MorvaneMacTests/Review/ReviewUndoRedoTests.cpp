// Undo and redo from the review window's buttons, its Edit menu and the
// standard shortcuts, over the real service's edit log.

#include "MorvaneMacTests/Review/ReviewEditFixture.h"
#include "MorvaneMacTests/Support/IdleMenuCommands.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>

namespace morvane {
namespace {

using namespace morvane::test;

class ReviewUndoRedo : public ReviewEditTest {
protected:
    // Kind of the newest log row and kind and number of the row it reverses.
    std::string lastOperation() {
        return sql("SELECT o.operation_kind || ' ' || (SELECT operation_kind || '#' || operation_number FROM "
                   "edit_operation WHERE id = o.inverse_of_operation_id) FROM edit_operation o ORDER BY "
                   "operation_number DESC LIMIT 1");
    }
    std::string operationCount() { return sql("SELECT count(*) FROM edit_operation"); }

    IdleMenuCommands commands;
};

TEST_F(ReviewUndoRedo, MenuAndShortcutsStepThroughTheLogAndADisabledUndoDoesNothing) {
    openWindow(&commands);
    const std::string aiHash = sql(
        "SELECT resolved_plan_hash FROM cut_variant WHERE id = (SELECT current_ai_clean_cut_id FROM project_state)");
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    QMenu* edit = window->menuBar()->actions()[1]->menu();
    QAction* undo = edit->actions()[0];
    QAction* redo = edit->actions()[1];
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    removeLine("So today we talk about recording.");
    const std::string afterFirst = currentCreatorHash();
    removeLine("Welcome to the workshop.");
    ASSERT_NE(currentCreatorHash(), afterFirst);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    // Undo from the menu item, with no text field focused (a focused field
    // would take it).
    window->transcript->table->setFocus();
    undo->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);
    EXPECT_EQ(currentCreatorHash(), afterFirst);
    EXPECT_EQ(lastOperation(), "undo remove_utterance#2");
    EXPECT_TRUE(window->status->text().startsWith("Edit saved \u00B7 Cut length ")) << window->status->text().toStdString();
    EXPECT_TRUE(redo->isEnabled());

    // Ctrl+Z undoes the fork's own edit.
    QTest::keyClick(window->transcript->table, Qt::Key_Z, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);
    EXPECT_EQ(currentCreatorHash(), aiHash);
    EXPECT_EQ(lastOperation(), "undo remove_utterance#1");
    EXPECT_EQ(operationCount(), "4");

    // Nothing left to undo: the item is off and its shortcut adds nothing.
    EXPECT_FALSE(window->undoButton->isEnabled());
    EXPECT_FALSE(undo->isEnabled());
    QTest::keyClick(window->transcript->table, Qt::Key_Z, Qt::ControlModifier);
    undo->trigger();
    window->performEditCommand(EditCommand::undo);
    EXPECT_FALSE(window->isBusy());
    EXPECT_EQ(operationCount(), "4");

    // Redo by its shortcut.
    ASSERT_TRUE(redo->isEnabled());
    QTest::keySequence(window->transcript->table, redo->shortcut());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);
    EXPECT_EQ(currentCreatorHash(), afterFirst);
    EXPECT_EQ(lastOperation(), "redo undo#4");
    EXPECT_TRUE(undo->isEnabled());

    // In the search field Ctrl+Z is the field's own, with Undo on.
    window->transcript->searchField->setFocus();
    QTest::keyClicks(window->transcript->searchField, "xy");
    QTest::keyClick(window->transcript->searchField, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window->transcript->searchField->text(), "");
    EXPECT_FALSE(window->isBusy());
    EXPECT_EQ(operationCount(), "5");
    EXPECT_EQ(currentCreatorHash(), afterFirst);

    // The menu's Copy shortcut still copies the table's selected line.
    select("Thanks for watching and see you soon.");
    window->transcript->table->setFocus();
    QApplication::clipboard()->clear();
    QTest::keyClick(window->transcript->table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("Thanks for watching and see you soon."))
        << QApplication::clipboard()->text().toStdString();
}

} // namespace
} // namespace morvane
