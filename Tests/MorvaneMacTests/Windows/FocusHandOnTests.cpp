// Where the focus goes when no key put it there (a control hidden or
// disabled for good, a dialog closed, a window's work ended), it is brought
// into view with its ring whole, as Tab brings it.

#include "MorvaneMac/Windows/AlertDialog.h"
#include "MorvaneMac/Windows/KeyboardWalk.h"
#include "MorvaneMacTests/Review/ReviewApprovalFixture.h"
#include "MorvaneMacTests/Support/FocusMarks.h"
#include "MorvaneMacTests/Support/ProjectWithClips.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace morvane {
namespace {

using namespace morvane::test;

constexpr int bound = 30'000;

// What the change set going (a relayout, a scroll) done.
void settle() {
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Whether `control` lies wholly inside every scroll area that holds it.
bool inView(QWidget* control) {
    for (QWidget* up = control->parentWidget(); up && !up->isWindow(); up = up->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(up);
        if (!area) continue;
        const QRect shown(area->viewport()->mapTo(control->window(), QPoint(0, 0)), area->viewport()->size());
        if (!shown.contains(QRect(control->mapTo(control->window(), QPoint(0, 0)), control->size()))) return false;
    }
    return true;
}

// A window whose buttons lie in a scroll area, a space taller than its view
// between the first and the others.
struct ScrolledColumn {
    QWidget window;
    QScrollArea* area = new QScrollArea;
    QPushButton* top = new QPushButton("Top");
    QPushButton* below = new QPushButton("Below");
    QPushButton* last = new QPushButton("Last");

    ScrolledColumn() {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        auto* space = new QWidget;
        space->setFixedHeight(900);
        for (QWidget* view : std::initializer_list<QWidget*>{top, space, below, last}) layout->addWidget(view);
        area->setWidgetResizable(true);
        area->setWidget(column);
        (new QVBoxLayout(&window))->addWidget(area);
        window.resize(400, 300);
        window.show();
    }

    // The window active, and the keyboard's focus on the first button, as
    // Tab brings it round from the others.
    bool onTop() {
        if (!activate(&window)) return false;
        pressTab();
        return tabTo(top);
    }
};

TEST(FocusHandOnWindow, AHiddenControlHandsTheFocusToTheNextStopBroughtIntoView) {
    ScrolledColumn column;
    ASSERT_TRUE(column.onTop());
    ASSERT_FALSE(inView(column.below));
    column.top->hide();
    settle();
    ASSERT_EQ(QApplication::focusWidget(), column.below) << describe(QApplication::focusWidget());
    EXPECT_TRUE(inView(column.below));
    EXPECT_EQ(ringed(&column.window), column.below) << describe(ringed(&column.window));
    expectWholeRing(column.below);
}

TEST(FocusHandOnWindow, AClosedAlertGivesTheFocusBackToItsOpenerScrolledOutOfViewMeanwhile) {
    ScrolledColumn column;
    std::optional<int> answer;
    QObject::connect(column.top, &QPushButton::clicked, &column.window, [&] {
        auto* alert = new AlertDialog(&column.window, "Saved", "Nothing was lost.", {"OK"});
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->beginSheet([&](int given) { answer = given; });
    });
    ASSERT_TRUE(column.onTop());
    press(Qt::Key_Space);
    AlertDialog* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (alert = column.window.findChild<AlertDialog*>()) != nullptr; }, bound));
    ASSERT_TRUE(activate(alert));
    column.area->verticalScrollBar()->setValue(column.area->verticalScrollBar()->maximum());
    settle();
    ASSERT_FALSE(inView(column.top));
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, bound));
    ASSERT_TRUE(activate(&column.window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == column.top; }, bound))
        << describe(QApplication::focusWidget());
    settle();
    EXPECT_TRUE(inView(column.top));
    expectWholeRing(column.top);
}

// --- The project window ------------------------------------------------------

TEST(FocusHandOnProject, AWindowOpenedOverAPackageTakesItsFirstStopOnceTheOpeningEndsWithoutARing) {
    TemporaryDirectory folder;
    const auto package = folder / "Talk.morvane";
    offlineServiceGraph(folder)->service->create(package);
    {
        // The pointer used last, as at a launch (an earlier test in this
        // process may have pressed keys).
        QWidget before;
        before.show();
        QTest::mouseClick(&before, Qt::LeftButton);
    }
    ScriptedPresenters presenters;
    ProjectWindow window(offlineServiceGraph(folder), presenters.presenters(), std::make_shared<StandInReviews>());
    // As the application opens a package given at launch: shown, then
    // opened, busy before the window manager has made it active.
    window.show();
    window.resize(1366, 768);
    window.open(package);
    ASSERT_TRUE(window.busy());
    ASSERT_TRUE(activate(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.busy(); }, bound));
    ProjectWindowContent& content = *window.content();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == content.newButton; }, bound))
        << describe(QApplication::focusWidget());
    settle();
    EXPECT_EQ(ringed(&window), nullptr) << "a ring shows before any key was pressed";

    // The first Tab goes on to the second stop, and shows the ring there.
    const std::vector<QWidget*> stops = KeyboardWalk::stops(&window);
    ASSERT_GE(stops.size(), 2u);
    ASSERT_EQ(stops.front(), content.newButton);
    pressTab();
    EXPECT_EQ(QApplication::focusWidget(), stops[1]) << describe(QApplication::focusWidget());
    EXPECT_EQ(ringed(&window), stops[1]);
}

// --- The review window -------------------------------------------------------

class FocusHandOnReview : public ReviewApprovalFixture {
protected:
    // The window at a laptop's size, its cut watched and ready to approve.
    TranscriptReviewWindow* openWatched() {
        recordWatched();
        TranscriptReviewWindow* window = open();
        if (!window) return nullptr;
        window->resize(1366, 768);
        settle();
        return activate(window) ? window : nullptr;
    }
};

TEST_F(FocusHandOnReview, AfterApprovalByKeyboardTheNextStopBelowTheColumnsViewWearsItsRingWhole) {
    TranscriptReviewWindow* window = openWatched();
    ASSERT_NE(window, nullptr);
    QPushButton* approve = window->approveButton;
    ASSERT_TRUE(tabTo(approve));
    // The stop after it that approval leaves enabled lies below what the
    // column shows.
    const std::vector<QWidget*> before = KeyboardWalk::stops(window);
    const auto at = std::find(before.begin(), before.end(), approve);
    ASSERT_NE(at, before.end());
    ASSERT_NE(at + 1, before.end());
    QWidget* next = *(at + 1);
    ASSERT_FALSE(inView(next)) << describe(next) << " is in view before approval: the case is not shown";

    press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isBusy() && window->exportButton->isEnabled(); }, bound))
        << text(window->status);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == next; }, bound))
        << describe(QApplication::focusWidget()) << " and not " << describe(next);
    settle();
    EXPECT_TRUE(inView(next));
    expectWholeRing(next);
}

TEST_F(FocusHandOnReview, AnExportStartedByKeyboardLeavesCancelAloneAndGivesTheFocusBackToExport) {
    TranscriptReviewWindow* window = openWatched();
    ASSERT_NE(window, nullptr);
    approve(*window);
    QPushButton* exportButton = window->exportButton;
    ASSERT_TRUE(tabTo(exportButton));
    const auto destination = h.folder.path() / "keys.mp4";
    presenters.panels->paths.push_back(destination);
    press(Qt::Key_Space);
    // Rendering: the window has left its busy state, the request's work is
    // done.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return exportStatus(*window).rfind("Rendering", 0) == 0 || !exports->isExporting(); }, bound));
    settle();
    // While it renders, no key reaches "Cancel export" unless Tab took the
    // focus there: an Enter meant for "Export MP4…" cancels nothing.
    EXPECT_NE(QApplication::focusWidget(), window->cancelExportButton);
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !exports->isExporting(); }, 60'000));
    EXPECT_EQ(exportStatus(*window).rfind("Export complete", 0), 0u) << exportStatus(*window);
    EXPECT_TRUE(std::filesystem::exists(destination));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == exportButton; }, bound))
        << describe(QApplication::focusWidget());
    EXPECT_EQ(ringed(window), exportButton);
}

} // namespace
} // namespace morvane
