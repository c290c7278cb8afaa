/*
 * Drives Tab and Shift+Tab through the project window, the cloud settings window, an alert and the
 * review window's report sheets. controlsOf() gathers the shown, enabled controls that sit
 * directly in a window. expectKeyboardWalk() compares them with the stops the walk helper reaches,
 * checks each forward stop's focus ring and compares the reversed Shift+Tab order. The project
 * tests also check reading order and keyboard handling inside the clip table, with the package
 * reopened to confirm the change was stored.
 */
#include "MorvaneMac/Windows/AlertDialog.h"
#include "MorvaneMac/Windows/CloudSettingsWindow.h"
#include "MorvaneMacTests/Review/ReviewApprovalFixture.h"
#include "MorvaneMacTests/Support/FocusMarks.h"
#include "MorvaneMacTests/Support/ProjectWithClips.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTableView>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace morvane {
namespace {

using namespace morvane::test;

// What the creator can act on in `window`: every shown, enabled button,
// field, picker, slider, list or table, counted once (the parts a picker or
// a spin box is made of, and what a table holds, belong to it).
std::set<QWidget*> controlsOf(QWidget* window) {
    std::set<QWidget*> controls;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Widgets that belong to another top-level window, such as a popup, are skipped, as are
        // hidden and disabled ones.
        if (widget->window() != window || !widget->isVisible() || !widget->isEnabled()) continue;
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractItemView*>(widget) ||
                             qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
                             qobject_cast<QAbstractSpinBox*>(widget) ||
                             (qobject_cast<QAbstractSlider*>(widget) && !qobject_cast<QScrollBar*>(widget));
        if (!control) continue;
        bool inside = false;
        // The search climbs the ancestors up to the window; any picker, spin box or item view
        // above this widget makes it a part of that control rather than a stop of its own.
        for (QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
            inside = inside || qobject_cast<QComboBox*>(up) || qobject_cast<QAbstractSpinBox*>(up) ||
                     qobject_cast<QAbstractItemView*>(up);
        }
        if (!inside) controls.insert(widget);
    }
    return controls;
}

// From its first control, Tab reaches every control of `window` once and
// comes back round; Shift+Tab goes the same way back; each stop, as Tab
// reaches it, wears a ring that stands out from what the control stands on
// at 3:1 at least, along every side.
void expectKeyboardWalk(QWidget* window, QWidget* first) {
    ASSERT_TRUE(activate(window));
    const std::set<QWidget*> controls = controlsOf(window);
    ASSERT_TRUE(controls.contains(first)) << describe(first) << " is not a control of the window";
    // Only the forward walk checks each stop's ring; the step limit is two more than the number of
    // controls.
    const std::vector<QWidget*> forward = walk(first, true, controls.size() + 2, expectWholeRing);
    EXPECT_EQ(QApplication::focusWidget(), first) << "Tab did not come back round to " << describe(first);
    const std::set<QWidget*> reached(forward.begin(), forward.end());
    // A duplicate in the forward list shrinks the set, which shows a control was reached twice.
    EXPECT_EQ(reached.size(), forward.size()) << "a control was reached twice";
    for (QWidget* control : controls) {
        EXPECT_TRUE(reached.contains(control)) << describe(control) << " is never reached by Tab";
    }
    for (QWidget* stop : forward) {
        EXPECT_TRUE(controls.contains(stop)) << "Tab stops on " << describe(stop) << ", which is no control";
    }

    // The backward walk is used for order only.
    std::vector<QWidget*> backward = walk(first, false, controls.size() + 2);
    ASSERT_FALSE(backward.empty());
    // Both lists start at first, so the first element is left in place and the rest is reversed.
    // For example, forward [A,B,C] and backward [A,C,B] become [A,B,C].
    std::reverse(backward.begin() + 1, backward.end());
    EXPECT_EQ(backward, forward) << "Shift+Tab does not go the same way back";
}

// --- The project window ------------------------------------------------------

TEST(WindowKeyboardProject, TabWalksEveryControlOnceInReadingOrderAndEachShowsItsMark) {
    ProjectWithClips project;
    // Three clips give a middle row whose up and down buttons can both act.
    ASSERT_EQ(project.window.snapshot()->sequence->members.size(), 3u);
    // The middle clip selected: every button below the table can act.
    project.content.table->selectRow(1);
    // The enabled state of the buttons follows the selection, so events are processed before it is
    // checked.
    QCoreApplication::processEvents();
    for (QPushButton* button : {project.content.upButton, project.content.downButton, project.content.relinkButton,
                                project.content.confirmButton}) {
        ASSERT_TRUE(button->isEnabled()) << describe(button);
    }
    QWidget* first = project.content.newButton;
    expectKeyboardWalk(&project.window, first);

    // Reading order: the buttons below the table come after it, left to
    // right, and the table is one stop.
    const std::vector<QWidget*> stops = walk(first, true, 60);
    // at() returns a stop's index, or stops.size() for a control that was never reached.
    const auto at = [&](QWidget* control) { return std::find(stops.begin(), stops.end(), control) - stops.begin(); };
    const ProjectWindowContent& content = project.content;
    EXPECT_LT(at(content.table), at(content.upButton));
    // Down must follow Up immediately, with no other stop between them.
    EXPECT_EQ(at(content.upButton) + 1, at(content.downButton));
    EXPECT_LT(at(content.downButton), at(content.relinkButton));
    EXPECT_LT(at(content.relinkButton), at(content.confirmButton));
    EXPECT_LT(at(content.newButton), at(content.table));
}

TEST(WindowKeyboardProject, InTheClipTableArrowsMoveTheRowAndSpaceTicksItsUseBoxAsAClickDoes) {
    ProjectWithClips project;
    QTableView* table = project.content.table;
    table->setFocus(Qt::TabFocusReason);
    // The walk starts from a cell in column 1 of row 0.
    table->setCurrentIndex(table->model()->index(0, 1));
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentIndex().row(), 1);
    // Moving with the arrow keys must move the selected row too, not only the current cell.
    EXPECT_EQ(project.content.table->selectionModel()->selectedRows().value(0).row(), 1);
    QTest::keyClick(table, Qt::Key_Up);
    QTest::keyClick(table, Qt::Key_Down);
    // Up and then Down must land on row 1 again.
    EXPECT_EQ(table->currentIndex().row(), 1);

    ASSERT_TRUE(project.included(1));
    // Space goes to whichever widget holds focus, as a real key press would.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // The change is stored asynchronously, so the test waits for the project to settle before
    // reading it.
    project.waitIdle();
    EXPECT_FALSE(project.included(1)) << "Space left the clip in use";
    EXPECT_TRUE(project.included(0));
    EXPECT_TRUE(project.included(2));
    // Stored: the package says so when opened again.
    project.window.open(project.window.snapshot()->project.packageURL);
    project.waitIdle();
    EXPECT_FALSE(project.included(1));
    table->setFocus(Qt::TabFocusReason);
    // Column 3 is a different cell of the same row, to show that Space acts on the row and not
    // only on its box.
    table->setCurrentIndex(table->model()->index(1, 3));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    project.waitIdle();
    EXPECT_TRUE(project.included(1)) << "Space on another cell of the row did not tick the box again";
}

// --- The settings window, an alert, the review window's sheets ----------------

TEST(WindowKeyboardSettings, TabWalksEveryControlOfTheSettingsWindow) {
    ProjectWithClips project;
    project.window.showCloudSettings();
    CloudSettingsWindow& settings = *project.window.cloudSettings();
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    // The agree button is used as the walk's starting stop.
    expectKeyboardWalk(&settings, settings.agreeButton);
    settings.close();
}

TEST(WindowKeyboardAlert, TabWalksTheButtonsOfAnAlertAndItsField) {
    QWidget parent;
    parent.resize(600, 400);
    parent.show();
    auto* field = new QLineEdit;
    // The line edit is handed to the alert as its field, so it must count among the alert's
    // controls.
    AlertDialog alert(&parent, "Shorten this pause", "Seconds to keep:", {"Shorten", "Cancel"}, field);
    // The sheet's result is ignored; the test only needs the sheet open.
    alert.beginSheet([](int) {});
    alert.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert));
    expectKeyboardWalk(&alert, field);
    alert.reject();
}

class WindowKeyboardSheets : public ReviewApprovalFixture {};

TEST_F(WindowKeyboardSheets, TabWalksTheReportSheetsOfTheReviewWindow) {
    TranscriptReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    // Each report button is paired with the object name of the sheet it opens.
    for (const auto& [button, name] : {std::pair{window->possibleRetakesButton, "possibleRetakesSheet"},
                                       std::pair{window->usageButton, "usageSheet"}}) {
        SCOPED_TRACE(name);
        button->click();
        AlertDialog* sheet = nullptr;
        // The sheet appears asynchronously, so the test polls for it for up to 30 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = window->findChild<AlertDialog*>(name)) != nullptr; },
                                    30'000));
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        auto* text = sheet->findChild<QPlainTextEdit*>("reportText");
        ASSERT_NE(text, nullptr);
        expectKeyboardWalk(sheet, text);
        sheet->button(0)->click();
        // The test waits for the sheet to go, so the next loop's findChild cannot find the old
        // one.
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<AlertDialog*>(name) == nullptr, 30'000);
    }
}

} // namespace
} // namespace morvane
