/*
 * Tests where the keyboard focus and its ring land as controls hide, turn disabled and come back,
 * and as dialogs, alerts and popups close. Column builds a small window of buttons whose order of
 * making differs from reading order. The later tests drive the program's project, settings and
 * review windows. Each test moves the focus with tabTo or press, then compares
 * QApplication::focusWidget() and ringed(...) with the control it expects. Where focus returns
 * only after queued events, the tests poll with QTest::qWaitFor. Modal loops are answered from
 * QTimer callbacks that reschedule themselves until the modal window can be activated.
 */
#include "MorvaneMac/Windows/AlertDialog.h"
#include "MorvaneMac/Windows/CloudSettingsWindow.h"
#include "MorvaneMac/Windows/KeyboardWalk.h"
#include "MorvaneMac/Windows/StudioTheme.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMacTests/Review/ReviewApprovalFixture.h"
#include "MorvaneMacTests/Support/FocusMarks.h"
#include "MorvaneMacTests/Support/ProjectWithClips.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace morvane::test;

// A window of buttons in a column, top to bottom, made in the order given by
// `made` (indices into the column), so that reading order and the order of
// making differ.
struct Column {
    // The layout made on this window reparents every button and the label to it, so the window
    // deletes them; the raw pointers below stay valid only while it lives.
    QWidget window;
    // Indexed by place in the column, not by order of making.
    std::vector<QPushButton*> buttons;
    QLabel* label;

    explicit Column(const std::vector<int>& made) {
        buttons.resize(made.size());
        // Each index in 0..size-1 must appear exactly once, since a repeat would leave a slot
        // null. With {1, 3, 0, 2}, buttons[1] is made first, then buttons[3], buttons[0] and
        // buttons[2].
        for (const int at : made) buttons[static_cast<size_t>(at)] = new QPushButton(QString("Button %1").arg(at));
        auto* layout = new QVBoxLayout(&window);
        for (QPushButton* button : buttons) layout->addWidget(button);
        // A QLabel takes no focus by default, which the click test relies on.
        label = new QLabel("Words");
        layout->addWidget(label);
    }
    void show() {
        window.resize(400, 300);
        window.show();
        // An ASSERT in a void helper returns only from show(), so the calling test goes on after a
        // failure here.
        ASSERT_TRUE(activate(&window));
    }
};

TEST(FocusReturnWindow, AWindowOpensOnItsFirstStopAndAHiddenControlHandsOnInReadingOrder) {
    // Made 1, 3, 0, 2: Qt's own order would start at 1 and go on from 1 to 3.
    Column column({1, 3, 0, 2});
    column.show();
    // buttons[0] was made third, yet it is expected to be the first stop because it is highest in
    // the column.
    EXPECT_EQ(QApplication::focusWidget(), column.buttons[0]) << describe(QApplication::focusWidget());

    ASSERT_TRUE(tabTo(column.buttons[1]));
    // Hiding the focused control should hand the focus to the next control down, buttons[2],
    // rather than to buttons[3], which follows buttons[1] in the order of making.
    column.buttons[1]->hide();
    EXPECT_EQ(QApplication::focusWidget(), column.buttons[2]) << describe(QApplication::focusWidget());
    EXPECT_EQ(ringed(&column.window), column.buttons[2]);
}

TEST(FocusReturnWindow, AControlDisabledForAMomentGetsTheFocusBackAndOneTheWorkLeavesDisabledHandsItOn) {
    Column column({0, 1, 2});
    column.show();
    ASSERT_TRUE(tabTo(column.buttons[0]));
    // Sets the window's busy mark, then sets enabled on the first enabled.size() buttons, then
    // runs pending events so that any focus move has happened before the expectations read it.
    const auto setBusy = [&](bool busy, const std::vector<bool>& enabled) {
        KeyboardWalk::showBusy(&column.window, busy);
        for (size_t i = 0; i < enabled.size(); ++i) column.buttons[i]->setEnabled(enabled[i]);
        QCoreApplication::processEvents();
    };

    // Busy for a while: the focus rests, a key reaches nothing, and the
    // focus comes back with the control.
    setBusy(true, {false, false, false});
    // With the window busy and every button disabled, the focus rests on nothing rather than
    // landing elsewhere.
    EXPECT_EQ(QApplication::focusWidget(), nullptr) << describe(QApplication::focusWidget());
    EXPECT_EQ(ringed(&column.window), nullptr);
    // Nothing is connected to the buttons here, so this only checks that a key pressed while the
    // focus rests does not disturb its return.
    press(Qt::Key_Space);
    setBusy(false, {true, true, true});
    EXPECT_EQ(QApplication::focusWidget(), column.buttons[0]);
    EXPECT_EQ(ringed(&column.window), column.buttons[0]);

    // Disabled outside any work (a slider while it seeks), while others come
    // and go: it waits for its control.
    setBusy(false, {false, true, true});
    setBusy(false, {false, true, false});
    setBusy(false, {false, true, true});
    EXPECT_EQ(QApplication::focusWidget(), nullptr) << describe(QApplication::focusWidget());
    setBusy(false, {true, true, true});
    EXPECT_EQ(QApplication::focusWidget(), column.buttons[0]);

    // Work that ends leaving it disabled: it is so for good.
    setBusy(true, {false, false, false});
    setBusy(false, {false, true, true});
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == column.buttons[1]; }, 10'000))
        << describe(QApplication::focusWidget());
    EXPECT_EQ(ringed(&column.window), column.buttons[1]);
}

// As after an alert that a window's work showed: the window manager makes
// the window active again while its control is still disabled, and Qt
// would give the focus to its first control.
TEST(FocusReturnWindow, AWindowMadeActiveWhileItsFocusRestsKeepsItForItsControl) {
    Column column({0, 1, 2});
    column.show();
    ASSERT_TRUE(tabTo(column.buttons[1]));
    // Marks the window busy before disabling the focused buttons[1], so the focus rests instead of
    // moving on.
    KeyboardWalk::showBusy(&column.window, true);
    column.buttons[1]->setEnabled(false);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), nullptr) << describe(QApplication::focusWidget());

    // A second window takes activation away so that column.window is activated again, as a window
    // manager would do after an alert.
    QWidget other;
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(activate(&other));
    ASSERT_TRUE(activate(&column.window));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), nullptr) << describe(QApplication::focusWidget());
    // The button is enabled before the busy mark is cleared, so when the work ends its control is
    // already back to take the focus.
    column.buttons[1]->setEnabled(true);
    KeyboardWalk::showBusy(&column.window, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == column.buttons[1]; }, 10'000))
        << describe(QApplication::focusWidget());
    EXPECT_EQ(ringed(&column.window), column.buttons[1]);
}

TEST(FocusReturnWindow, AClickLeavesNoRingAndEnterPressesTheFocusedButton) {
    Column column({0, 1, 2});
    // Click counts per button index; each lambda captures its own i by value.
    int pressed[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        QObject::connect(column.buttons[static_cast<size_t>(i)], &QPushButton::clicked, [&pressed, i] { ++pressed[i]; });
    }
    column.show();
    ASSERT_TRUE(tabTo(column.buttons[1]));
    EXPECT_EQ(ringed(&column.window), column.buttons[1]);
    // Return, Enter and Space each press the focused button once, so buttons[1] should count 3.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) press(key);
    EXPECT_EQ(pressed[1], 3);

    // A click on a button moves the focus without a ring; one on words that
    // take no focus takes the ring away.
    QTest::mouseClick(column.buttons[2], Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), column.buttons[2]);
    EXPECT_EQ(ringed(&column.window), nullptr);
    // All four sides measuring zero means no ring is drawn after a mouse click.
    const RingSides afterClick = focusRingSides(column.buttons[2]);
    EXPECT_EQ(std::max({afterClick.top, afterClick.right, afterClick.bottom, afterClick.left}), 0.0)
        << afterClick.text();
    // From buttons[2] the walk back with pressTab(false) is expected to reach buttons[1] and show
    // its ring again.
    pressTab(false);
    EXPECT_EQ(ringed(&column.window), column.buttons[1]);
    // The label takes no focus, so the focus stays on buttons[1] while the ring goes away.
    QTest::mouseClick(column.label, Qt::LeftButton);
    EXPECT_EQ(ringed(&column.window), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), column.buttons[1]);

    // In a dialog's text field Enter still presses the dialog's default
    // button; on another of its buttons, that one.
    QDialog dialog(&column.window);
    auto* field = new QLineEdit;
    auto* box = new QCheckBox("Twice");
    auto* other = new QPushButton("Other");
    auto* accept = new QPushButton("Accept");
    // QDialog presses its default button when Enter reaches a control that does not use the key,
    // as the text field here is expected to do.
    accept->setDefault(true);
    auto* layout = new QVBoxLayout(&dialog);
    for (QWidget* control : std::initializer_list<QWidget*>{field, box, other, accept}) layout->addWidget(control);
    int others = 0;
    QObject::connect(other, &QPushButton::clicked, [&] { ++others; });
    QObject::connect(accept, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.show();
    ASSERT_TRUE(activate(&dialog));
    EXPECT_EQ(QApplication::focusWidget(), field) << "the dialog did not open on its first stop but on " << describe(QApplication::focusWidget());
    ASSERT_TRUE(tabTo(box));
    // Return on the check box toggles it instead of accepting the dialog.
    press(Qt::Key_Return);
    EXPECT_TRUE(box->isChecked());
    ASSERT_TRUE(tabTo(other));
    // Return on a non-default button presses that button, and the dialog stays open.
    press(Qt::Key_Return);
    EXPECT_EQ(others, 1);
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(tabTo(field));
    // Return in the text field presses the default button, which accepts and hides the dialog.
    press(Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(FocusReturnWindow, AnAlertGivesTheFocusBackToItsOpenerOrTheStopAfterIt) {
    // Runs once with the opener left in place and once with it hidden inside its own click
    // handler, just after the alert begins.
    for (const bool openerHides : {false, true}) {
        SCOPED_TRACE(openerHides);
        Column column({0, 1, 2});
        QPushButton* opener = column.buttons[1];
        std::optional<int> answer;
        // Passing the window as context ties the connection's lifetime to it.
        QObject::connect(opener, &QPushButton::clicked, &column.window, [&] {
            auto* alert = new AlertDialog(&column.window, "Saved", "Nothing was lost.", {"OK"});
            // The alert deletes itself once closed, so the test reads only `answer` afterwards and
            // never the pointer.
            alert->setAttribute(Qt::WA_DeleteOnClose);
            alert->beginSheet([&](int given) { answer = given; });
            if (openerHides) opener->hide();
        });
        column.show();
        ASSERT_TRUE(tabTo(opener));
        press(Qt::Key_Space);
        AlertDialog* alert = nullptr;
        // The alert is created from the click slot, possibly after press returns, so the predicate
        // both polls for it and stores it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (alert = column.window.findChild<AlertDialog*>()) != nullptr; },
                                    10'000));
        ASSERT_TRUE(activate(alert));
        // Opened by the keyboard, it shows where its focus is.
        EXPECT_EQ(ringed(alert), alert->button(0)) << describe(QApplication::focusWidget()) << describe(ringed(alert));
        press(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10'000));
        ASSERT_TRUE(activate(&column.window));
        // When the opener is hidden, the focus should go to the stop after it, buttons[2].
        QWidget* expected = openerHides ? column.buttons[2] : opener;
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == expected; }, 10'000))
            << describe(QApplication::focusWidget());
        EXPECT_EQ(ringed(&column.window), expected);
    }
}

// --- The program's windows ---------------------------------------------------

TEST(FocusReturnProject, TheRecoveryAlertGivesTheFocusBackToRecoveryStatus) {
    // The system alert presenter makes the recovery button open a real AlertDialog.
    ProjectWithClips project(Presenters::system().alerts);
    QPushButton* recovery = project.content.recoveryButton;
    ASSERT_TRUE(recovery->isEnabled());
    ASSERT_TRUE(tabTo(recovery));
    // The alert runs its own loop: answered from inside it, by keyboard.
    // (The timers go with the window.)
    bool answered = false;
    // Captured by reference so it can reschedule itself: every 10 ms until the active modal window
    // is an AlertDialog that activate accepts, then it presses Return inside the alert's loop.
    std::function<void()> answer = [&] {
        auto* alert = dynamic_cast<AlertDialog*>(QApplication::activeModalWidget());
        if (!alert || !activate(alert)) {
            QTimer::singleShot(10, &project.window, answer);
            return;
        }
        EXPECT_EQ(ringed(alert), QApplication::focusWidget()) << describe(QApplication::focusWidget());
        press(Qt::Key_Return);
        answered = true;
    };
    // Scheduled before the press because the press enters the alert's modal loop, and only timers
    // queued beforehand can run inside it.
    QTimer::singleShot(0, &project.window, answer);
    press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 60'000));
    // Lets the project's work settle before the window is reactivated and the focus is checked.
    project.waitIdle();
    ASSERT_TRUE(activate(&project.window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == recovery; }, 10'000))
        << describe(QApplication::focusWidget());
    EXPECT_EQ(ringed(&project.window), recovery);
}

TEST(FocusReturnProject, TabIntoTheClipTableChoosesItsCurrentRow) {
    ProjectWithClips project;
    QTableView* table = project.content.table;
    // With no row selected, the Up button is expected disabled; the assertion checks that starting
    // state.
    table->clearSelection();
    QCoreApplication::processEvents();
    ASSERT_FALSE(project.content.upButton->isEnabled());
    ASSERT_TRUE(tabTo(table));
    // Arriving by Tab should select exactly one row, the current one, which in turn enables
    // Relink.
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), table->currentIndex().row());
    EXPECT_TRUE(project.content.relinkButton->isEnabled());
}

TEST(FocusReturnSettings, EscapeClosesTheSettingsWindowOnceItsPickersListHasClosed) {
    ProjectWithClips project;
    project.window.showCloudSettings();
    CloudSettingsWindow& settings = *project.window.cloudSettings();
    ASSERT_TRUE(activate(&settings));
    ASSERT_TRUE(tabTo(settings.concurrency));
    settings.concurrency->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() != nullptr; }, 10'000));
    // The key is sent straight to the popup so it alone receives this Escape.
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == nullptr; }, 10'000));
    EXPECT_TRUE(settings.isVisible()) << "the Escape that closed the list closed the window";
    press(Qt::Key_Escape);
    EXPECT_FALSE(settings.isVisible());
}

class FocusReturnReview : public ReviewApprovalFixture {};

TEST_F(FocusReturnReview, AfterApprovalByKeyboardTheNextStopHasTheFocusAndItsRing) {
    recordWatched();
    TranscriptReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    QPushButton* approve = window->approveButton;
    ASSERT_TRUE(approve->isEnabled());
    ASSERT_TRUE(tabTo(approve));
    // The stops are taken before approval because approval disables the approve button and may
    // change which stops exist.
    const std::vector<QWidget*> before = KeyboardWalk::stops(window);
    press(Qt::Key_Space);
    // Approval is treated as finished once the window is no longer busy and Export is enabled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isBusy() && window->exportButton->isEnabled(); }, 30'000));
    ASSERT_FALSE(approve->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != nullptr; }, 10'000))
        << "after approval no control has the focus";
    // The next stop after it that can take the focus now.
    const auto at = std::find(before.begin(), before.end(), approve);
    ASSERT_NE(at, before.end());
    // Walks the old order past approve to the first stop that is now enabled and visible; that one
    // should hold the focus.
    QWidget* next = nullptr;
    for (auto it = at + 1; it != before.end() && !next; ++it) {
        if ((*it)->isEnabled() && (*it)->isVisible()) next = *it;
    }
    EXPECT_EQ(QApplication::focusWidget(), next) << describe(QApplication::focusWidget()) << " and not " << describe(next);
    EXPECT_EQ(ringed(window), QApplication::focusWidget());
}

TEST_F(FocusReturnReview, HomeAndEndGoToTheFirstAndLastLineOfTheTranscript) {
    TranscriptReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    QTableView* table = window->transcript->table;
    // Lines, not the titles of take groups, which cannot be chosen.
    std::vector<int> lines;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        // Title rows of take groups are not selectable, so only spoken lines are collected.
        if (table->model()->index(row, 0).flags() & Qt::ItemIsSelectable) lines.push_back(row);
    }
    ASSERT_GT(lines.size(), 2u);
    // A first line above zero means a title row sits above it, which the Home check below relies
    // on.
    ASSERT_GT(lines.front(), 0) << "the first clip's title row is missing";
    // Short enough that the lines scroll.
    table->setFixedHeight(3 * table->rowHeight(lines.front()) + table->horizontalHeader()->height());
    ASSERT_TRUE(tabTo(table));
    // End and Home alternate twice so that each key is checked from the far end of the table.
    for (const auto& [key, line] : {std::pair{Qt::Key_End, lines.back()}, {Qt::Key_Home, lines.front()},
                                    {Qt::Key_End, lines.back()}, {Qt::Key_Home, lines.front()}}) {
        press(key);
        QCoreApplication::processEvents();
        EXPECT_EQ(table->currentIndex().row(), line);
        EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), line);
        if (key == Qt::Key_End) {
            // After End the top row is no longer row 0, and the row at the viewport's bottom pixel
            // is the last line.
            EXPECT_GT(table->rowAt(0), 0) << "the lines do not scroll";
            EXPECT_EQ(table->rowAt(table->viewport()->height() - 1), line) << "the last line is not at the bottom";
        } else {
            // The top in view, with the first clip's title above its line.
            EXPECT_EQ(table->rowAt(0), 0);
        }
    }
}

// The review window's menu bar runs the project window's commands, as the
// application wires them, with the real alerts and panels.
class FocusReturnReviewMenu : public ReviewApprovalFixture {
protected:
    // Declared before project so it is built first and, by reverse destruction order, outlives the
    // window that uses it.
    TemporaryDirectory folder;
    ProjectWindow project{offlineServiceGraph(folder), Presenters::system(), std::make_shared<StandInReviews>()};

    // Chooses `item` from the review window's Help menu by keys, answering
    // the modal window it opens with `answer` from inside its own loop;
    // the window it opened over.
    QWidget* chooseFromHelp(const QString& item, Qt::Key answer) {
        // The top-level window of the modal's parent, or null if the modal has no parent.
        QWidget* over = nullptr;
        bool answered = false;
        // Like the recovery test's answer: reschedules itself every 10 ms until a modal window is
        // active, then presses `answer` inside that modal's loop.
        std::function<void()> reply = [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !activate(modal)) {
                QTimer::singleShot(10, &project, reply);
                return;
            }
            over = modal->parentWidget() ? modal->parentWidget()->window() : nullptr;
            press(answer);
            answered = true;
        };
        // On failure returns null, which then fails the caller's comparison with the review
        // window.
        if (!arrowToMenuItem(Qt::Key_H, item)) {
            ADD_FAILURE() << "Alt+H and the arrows never reached " << item.toStdString();
            return nullptr;
        }
        // Queued before Return, since Return opens the modal window whose loop blocks until it is
        // answered.
        QTimer::singleShot(0, &project, reply);
        press(Qt::Key_Return);
        // Done only when the key has been pressed and no modal window remains.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered && !QApplication::activeModalWidget(); }, 30'000));
        // The window manager activates the window the dialog stood over.
        if (over) {
            EXPECT_TRUE(activate(over));
        }
        return over;
    }
};

TEST_F(FocusReturnReviewMenu, AboutAndACancelledDiagnosticsPanelOpenOverTheReviewWindowAndGiveItsFocusBack) {
    project.show();
    ReviewWindowCallbacks callbacks;
    // Wires the review window's menu commands to the project window, so the Help items open the
    // project's real About and diagnostics windows.
    callbacks.menuCommands = &project;
    TranscriptReviewWindow* window = open(std::move(callbacks));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(activate(window));
    QWidget* control = window->filterButton;
    ASSERT_TRUE(tabTo(control));
    // About is closed once by Return and once by Escape, and the diagnostics panel is cancelled by
    // Escape; each time the focus and ring must come back to the filter button.
    for (const auto& [item, answer] : {std::pair{QString("About Kestrove"), Qt::Key_Return},
                                       {QString("About Kestrove"), Qt::Key_Escape},
                                       {QString("Save Diagnostics\u2026"), Qt::Key_Escape}}) {
        SCOPED_TRACE(item.toStdString() + (answer == Qt::Key_Return ? " answered by Enter" : " by Escape"));
        EXPECT_EQ(chooseFromHelp(item, answer), window);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == control; }, 10'000))
            << describe(QApplication::focusWidget());
        EXPECT_EQ(ringed(window), control);
    }
}

} // namespace
} // namespace morvane
