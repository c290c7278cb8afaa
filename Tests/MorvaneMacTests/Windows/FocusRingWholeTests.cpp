#include "MorvaneMac/Windows/AlertDialog.h"
#include "MorvaneMac/Windows/KeyboardWalk.h"
#include "MorvaneMac/Windows/Presenters.h"
#include "MorvaneMac/Windows/Review/CutPreviewController.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMac/Windows/StudioTheme.h"
#include "MorvaneMacTests/Review/ReviewApprovalFixture.h"
#include "MorvaneMacTests/Support/FocusMarks.h"
#include "MorvaneMacTests/Support/ProjectWithClips.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace morvane {
namespace {

using namespace morvane::test;

// Tab from the first stop of `window` round to it again: each stop, as Tab
// reaches it (brought into view in its scroll areas), wears its ring whole.
// The stops reached.
std::vector<QWidget*> expectEveryRingWhole(QWidget* window) {
    if (!activate(window)) {
        ADD_FAILURE() << "the window never became active";
        return {};
    }
    const std::vector<QWidget*> stops = KeyboardWalk::stops(window);
    if (stops.empty()) {
        ADD_FAILURE() << "the window has no stops";
        return {};
    }
    QWidget* first = stops.front();
    std::vector<QWidget*> reached = walk(first, true, stops.size() + 2, expectWholeRing);
    EXPECT_EQ(QApplication::focusWidget(), first) << "Tab did not come back round to " << describe(first);
    return reached;
}

// --- The review window -------------------------------------------------------

// With a finished package open, at a laptop's size and at the smallest the
// window allows (the stops below the picture lie in a scrolled column
// there): the cut watched, so that it can be approved, and a spoken line
// chosen, so that what acts on a line can act.
class FocusRingWholeReview : public ReviewApprovalFixture, public ::testing::WithParamInterface<QSize> {};

TEST_P(FocusRingWholeReview, EveryStopReachedByTabWearsItsRingWhole) {
    recordWatched();
    TranscriptReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    for (const auto& row : window->transcript->logic().visibleRows) {
        if (!row.utteranceID) continue;
        window->transcript->select(row.id);
        window->updateButtons();
        if (window->removeButton->isEnabled() && window->playButton->isEnabled()) break;
    }
    ASSERT_TRUE(window->removeButton->isEnabled());
    ASSERT_TRUE(window->playButton->isEnabled());
    ASSERT_TRUE(window->approveButton->isEnabled());
    window->resize(GetParam());
    window->activateWindow();
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    const std::vector<QWidget*> reached = expectEveryRingWhole(window);
    // Those whose boxes cut the ring most: none may drop out of the walk
    // unmeasured.
    for (QWidget* control : std::initializer_list<QWidget*>{
             window->playButton, window->preview->previewButton, window->filterButton, window->moreButton,
             window->removeButton, window->approveButton, window->cutPicker}) {
        EXPECT_NE(std::find(reached.begin(), reached.end(), control), reached.end())
            << describe(control) << " is not reached by Tab";
    }
}

INSTANTIATE_TEST_SUITE_P(FocusRingWholeAtALaptopsSizeAndTheSmallest, FocusRingWholeReview,
                         ::testing::Values(QSize(1366, 768), QSize(900, 660)), [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

// One mark: the ring alone, with no box of the style's own inside it, on
// the controls whose style drew one.
class FocusRingWholeReviewOneMark : public ReviewApprovalFixture {};

TEST_F(FocusRingWholeReviewOneMark, TheRingIsTheOnlyMarkOfTogglesCheckBoxesAndSidebarItems) {
    TranscriptReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    window->resize(1366, 768);
    ASSERT_TRUE(activate(window));
    QPushButton* toggle = nullptr;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->isVisible() && button->accessibleName().startsWith("Show or hide")) toggle = button;
    }
    ASSERT_NE(toggle, nullptr) << "no section toggle shows";
    const auto expectOneMark = [](QWidget* control) {
        ASSERT_TRUE(tabTo(control)) << describe(control) << " is not reached by Tab";
        expectWholeRing(control);
        EXPECT_EQ(marksInside(control), 0) << describe(control) << " shows a second mark inside its ring";
    };
    for (QWidget* control : std::initializer_list<QWidget*>{toggle, window->transcript->followPreviewButton,
                                                           window->sidebar->sequence, window->sidebar->settings}) {
        expectOneMark(control);
    }
    // The filter's check boxes, in its popover.
    ASSERT_TRUE(tabTo(window->filterButton));
    press(Qt::Key_Space);
    QWidget* popover = window->filterButton->toolsPopover;
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 10'000));
    ASSERT_TRUE(window->transcript->needsReviewButton->isEnabled());
    for (QWidget* box : std::initializer_list<QWidget*>{window->transcript->needsReviewButton,
                                                       window->transcript->pausesOnlyButton}) {
        if (box->isEnabled()) expectOneMark(box);
    }
    press(Qt::Key_Escape);
}

// --- An alert with one button ------------------------------------------------

// Tab has nowhere else to go: the focus stays on the button, and the ring
// shows there all the same.
TEST(FocusRingWholeAlert, TheOneButtonOfAnAlertWearsItsRingWhole) {
    QWidget parent;
    parent.resize(600, 400);
    parent.show();
    AlertDialog alert(&parent, "The export has finished", "", {"OK"});
    alert.beginSheet([](int) {});
    alert.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert));
    expectEveryRingWhole(&alert);
    alert.reject();
}

// --- The file panels ---------------------------------------------------------

// Runs `show`, which opens a file panel on `parent` through the system's
// presenter and waits for it, and meanwhile `look`s at the panel; the panel
// is then cancelled whatever `look` found.
void whilePanelOpen(QWidget* parent, const std::function<void()>& show, const std::function<void(QWidget*)>& look) {
    bool looked = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* panel = parent->findChild<QFileDialog*>();
        if (!panel || !panel->isVisible()) return;
        watch.stop();
        if (QTest::qWaitForWindowExposed(panel)) {
            panel->activateWindow();
            look(panel);
            looked = true;
        }
        panel->reject();
    });
    watch.start(0);
    show();
    EXPECT_TRUE(looked) << "no file panel showed";
}

class FocusRingWholePanel : public ::testing::Test {
protected:
    ProjectWithClips project;
    Presenters system = Presenters::system();
};

TEST_F(FocusRingWholePanel, TheSavePanelsStopsWearTheirRingsWhole) {
    project.window.backupProject();
    ASSERT_FALSE(project.presenters.panels->saveRequests.empty());
    const SavePanelRequest request = project.presenters.panels->saveRequests.back();
    whilePanelOpen(
        &project.window, [&] { system.panels->chooseSaveLocation(&project.window, request); },
        [](QWidget* panel) { expectEveryRingWhole(panel); });
}

TEST_F(FocusRingWholePanel, TheClipsPanelsStopsWearTheirRingsWhole) {
    project.window.importClips();
    ASSERT_FALSE(project.presenters.panels->openRequests.empty());
    const OpenPanelRequest request = project.presenters.panels->openRequests.back();
    whilePanelOpen(
        &project.window, [&] { system.panels->chooseFiles(&project.window, request); },
        [](QWidget* panel) { expectEveryRingWhole(panel); });
}

} // namespace
} // namespace morvane
