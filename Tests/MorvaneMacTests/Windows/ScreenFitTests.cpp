// Windows and popovers on screens of the sizes creators have, with a panel
// and a dock taking strips of the screen. Qt fixes its screens when the
// process starts, so each test of a screen size runs itself again in a child
// process of this binary on a private X desktop of that size (Xvfb with
// openbox, whose margins reserve a strip along the top and one along the
// right edge), where it does its checks. There a window fitted to the whole
// screen instead of its work area lands under the strips and fails them.

#include "MorvaneMacTests/Support/OfflineServiceGraph.h"
#include "MorvaneMacTests/Support/LongDetail.h"
#include "MorvaneCoreTests/Editing/CutReviewTestSupport.h"
#include "MorvaneMac/Service/ServiceGraph.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "MorvaneMac/Windows/CloudSettingsWindow.h"
#include "MorvaneMac/Windows/ProjectWindow.h"
#include "MorvaneMac/Windows/ProjectWindowContent.h"
#include "MorvaneMac/Windows/Review/CutPreviewController.h"
#include "MorvaneMac/Windows/Review/PlayerView.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMac/Windows/ScreenFit.h"
#include "MorvaneMac/Windows/StudioTheme.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneMacTests/Support/StoreReviewCalls.h"
#include "MorvaneMacTests/Support/WindowWork.h"
#include "Support/CutPackageBuilder.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace morvane {
namespace {

struct PlacementCase {
    const char* name;
    QRect anchor;
    QSize size;
    QPoint expected;
};

TEST(ScreenFitPlacement, APopupGoesBelowElseAboveElseShiftedAndNeverPastAnEdge) {
    const QRect area(0, 0, 1366, 740);
    const PlacementCase cases[] = {
        {"room below", QRect(100, 100, 80, 32), {310, 200}, {100, 132}},
        {"just fits below", QRect(100, 508, 80, 32), {310, 200}, {100, 540}},
        {"one pixel short below: above", QRect(100, 509, 80, 32), {310, 200}, {100, 309}},
        {"at the bottom edge: above", QRect(100, 700, 80, 32), {310, 200}, {100, 500}},
        {"room neither below nor above: shifted up", QRect(100, 300, 80, 32), {310, 600}, {100, 140}},
        {"taller than the screen: at its top", QRect(100, 300, 80, 32), {310, 900}, {100, 0}},
        {"at the right edge: moved left", QRect(1300, 100, 66, 32), {310, 200}, {1056, 132}},
        {"bottom right corner", QRect(1300, 708, 66, 32), {310, 200}, {1056, 508}},
        {"left of the screen: at its left edge", QRect(-50, 100, 80, 32), {310, 200}, {0, 132}},
        {"wider than the screen: at its left edge", QRect(100, 100, 80, 32), {1400, 200}, {0, 132}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScreenFit::popupPosition(c.anchor, c.size, area), c.expected) << c.name;
    }
    // On a second screen to the right of the first, with a panel on top.
    EXPECT_EQ(ScreenFit::popupPosition(QRect(3200, 40, 80, 32), {310, 200}, QRect(1366, 30, 1920, 1050)),
              QPoint(2976, 72));
}

constexpr const char* screenVariable = "MORVANE_SCREEN_FIT";

// The screen this process was started to check, when it is such a child.
std::optional<QSize> childScreen() {
    const char* value = std::getenv(screenVariable);
    int width = 0, height = 0;
    if (!value || std::sscanf(value, "%dx%d", &width, &height) != 2) return std::nullopt;
    return QSize(width, height);
}

void checkProjectAndSettingsWindows();
void checkReviewWindow();
void checkPopovers();
void checkToolsAtTheBottomRightCorner();

// The strips the desktop reserves, as a top panel and a dock on the right
// edge do: no window may cover them.
constexpr int panelHeight = 28;
constexpr int dockWidth = 56;

// In the child, the checks on its screen; here, the child.
void onScreen(QSize size) {
    if (const auto screen = childScreen()) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        ASSERT_EQ(primary->size(), *screen);
        ASSERT_EQ(primary->availableGeometry(),
                  QRect(0, panelHeight, screen->width() - dockWidth, screen->height() - panelHeight))
            << "the desktop's strips are not in the work area, so the checks could not tell it from the screen";
        checkProjectAndSettingsWindows();
        checkReviewWindow();
        checkPopovers();
        checkToolsAtTheBottomRightCorner();
        return;
    }
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    test::TemporaryDirectory folder;
    const std::string screen = std::to_string(size.width()) + "x" + std::to_string(size.height());
    std::string output;
    const int status = test::runCommand(
        // The X platform's D-Bus connection keeps a buffer until exit.
        // The desktop ends with this process, however it ends.
        std::string(screenVariable) + "=" + screen + " MORVANE_DESKTOP_CALLER=" + std::to_string(::getpid()) +
            " LSAN_OPTIONS=suppressions=" +
            test::shellQuoted(MORVANE_SOURCE_DIR "/Tests/MorvaneMacTests/Tools/lsan-suppressions.txt") + " " +
            test::shellQuoted(MORVANE_SOURCE_DIR "/Tests/MorvaneMacTests/Tools/run-on-desktop.sh") + " " +
            test::shellQuoted(folder.path().string()) + " " + screen + " " + std::to_string(panelHeight) + " " +
            std::to_string(dockWidth) + " 0 0 " +
            test::shellQuoted(QCoreApplication::applicationFilePath().toStdString()) +
            " --gtest_filter=" + test->test_suite_name() + "." + test->name() + " 2>&1",
        &output);
    // Without the desktop nothing here could fail, so its absence fails.
    ASSERT_NE(status, 125) << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST(ScreenFit, EverythingFitsA1366x768Screen) { onScreen({1366, 768}); }
TEST(ScreenFit, EverythingFitsA1600x1000Screen) { onScreen({1600, 1000}); }
// Smaller than the windows' minimums: they take the work area and scroll.
TEST(ScreenFit, EverythingFitsAn800x600Screen) { onScreen({800, 600}); }

QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

std::string describe(const QRect& rect) {
    std::ostringstream text;
    text << rect.width() << "x" << rect.height() << "+" << rect.x() << "+" << rect.y();
    return text.str();
}

// What the window manager's frame adds to the window's size.
QSize frameExtent(const QWidget& window) { return window.frameGeometry().size() - window.size(); }

// Centred in the work area. A window is placed before the window manager
// has framed it, and fitted again then only when it would leave the work
// area, so it may be off by half its frame.
bool centred(const QWidget& window) {
    const QSize slack = frameExtent(window) / 2 + QSize(2, 2);
    const QPoint off = window.frameGeometry().center() - area().center();
    return std::abs(off.x()) <= slack.width() && std::abs(off.y()) <= slack.height();
}

// The whole window, its frame included, lies in the work area, centred. The
// window manager frames the window after it shows, and the window is fitted
// again then, so this waits for that before it checks.
void expectFitted(QWidget& window) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto placed = [&] {
        return !frameExtent(window).isNull() && area().contains(window.frameGeometry()) && centred(window);
    };
    (void)QTest::qWaitFor(placed, 10'000);
    const QRect frame = window.frameGeometry();
    EXPECT_FALSE(frameExtent(window).isNull()) << "the window manager's frame counts";
    EXPECT_TRUE(area().contains(frame)) << window.windowTitle().toStdString() << ": " << describe(frame) << " on "
                                        << describe(area());
    EXPECT_TRUE(centred(window)) << describe(frame) << " on " << describe(area()) << " with a frame of "
                                 << frameExtent(window).width() << "x" << frameExtent(window).height();
}

// Its preferred size unless the work area, less the frame, is smaller.
QSize fittedSize(const QWidget& window, QSize preferred) {
    return preferred.boundedTo(area().size() - frameExtent(window));
}

// The page holding the window's content scrolls exactly when the window
// is smaller than its minimum.
void expectScrollsOnlyWhenSmall(const QWidget& window, QScrollArea* page, QSize minimum) {
    ASSERT_NE(page, nullptr);
    const QSize room = area().size() - frameExtent(window);
    const bool small = minimum.width() > room.width() || minimum.height() > room.height();
    const auto scrolls = [&] {
        return page->horizontalScrollBar()->maximum() > 0 || page->verticalScrollBar()->maximum() > 0;
    };
    // Once the layouts have settled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return scrolls() == small; }, 10'000)) << (small ? "no scrolling" : "scrolls");
}

// Whether `widget` shows whole inside the work area.
bool wholeInTheWorkArea(const QWidget& widget) {
    return widget.visibleRegion().boundingRect() == widget.rect() &&
           area().contains(QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()));
}

void checkProjectAndSettingsWindows() {
    SCOPED_TRACE("project and settings windows");
    test::TemporaryDirectory folder;
    auto graph = test::offlineServiceGraph(folder);
    test::ScriptedPresenters presenters;
    ProjectWindow window(graph, presenters.presenters());
    window.show();
    expectFitted(window);
    EXPECT_EQ(window.size(), fittedSize(window, QSize(1040, 740)));
    const QSize minimum(860, 680);
    expectScrollsOnlyWhenSmall(window, qobject_cast<QScrollArea*>(window.centralWidget()), minimum);

    // The detail keeps to its five lines in the fitted window and, where the
    // window is not smaller than its minimum, shows whole on the screen.
    LineLimitedLabel* detail = window.content()->detail;
    detail->setText(test::sentences(40));
    EXPECT_TRUE(QTest::qWaitFor([&] { return detail->isVisible() && detail->shownLines().size() == 5; }, 10'000))
        << detail->shownLines().size() << " lines";
    if (window.size().expandedTo(minimum) == window.size()) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return wholeInTheWorkArea(*detail); }, 10'000)) << "the detail is cut off";
    }

    window.showCloudSettings();
    ASSERT_NE(window.cloudSettings(), nullptr);
    expectFitted(*window.cloudSettings());
    window.cloudSettings()->close();
    // Shown again it stays where it was.
    const QRect placed = window.cloudSettings()->frameGeometry();
    window.showCloudSettings();
    expectFitted(*window.cloudSettings());
    EXPECT_EQ(window.cloudSettings()->frameGeometry(), placed);
}

struct ShownReview {
    ShownReview() {
        package.confirmClips({{"a.mov", 5'000'000}, {"b.mov", 4'000'000}});
        package.sealTranscript(test::zeroOneTwo(package.clip("a.mov"), package.clip("b.mov")));
        package.addCleanCut(package.addAnalysisRun());
        window = std::make_unique<TranscriptReviewWindow>(
            package.package(), work.track(test::storeReviewCalls(package.store())), presenters.presenters());
        window->show();
        window->refresh();
        test::WindowWork::waitUntilIdle(*window);
        QCoreApplication::processEvents();
    }
    // The window's session ends on a thread of its own after the close; the
    // package must outlast it.
    ~ShownReview() {
        window->close();
        window.reset();
        work.waitUntilEnded();
    }

    bool smallerThanItsMinimum() const {
        return window->minimumSize() !=
               QSize(TranscriptReviewWindow::smallestWidth, TranscriptReviewWindow::smallestHeight);
    }

    test::TemporaryDirectory folder;
    test::CutPackageBuilder package{folder.path()};
    test::ScriptedPresenters presenters;
    test::WindowWork work;
    std::unique_ptr<TranscriptReviewWindow> window;
};

// The review window fits, its status line in view and its picture 16:9 to
// the column, above its least height.
void checkReviewWindow() {
    SCOPED_TRACE("review window");
    ShownReview review;
    TranscriptReviewWindow& window = *review.window;
    expectFitted(window);
    EXPECT_EQ(window.size(), fittedSize(window, QSize(1440, 1000)));
    expectScrollsOnlyWhenSmall(window, window.findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly),
                               QSize(TranscriptReviewWindow::smallestWidth, TranscriptReviewWindow::smallestHeight));
    if (review.smallerThanItsMinimum()) {
        // The page scrolls instead.
        return;
    }
    ASSERT_FALSE(window.status->text().isEmpty());
    EXPECT_TRUE(window.status->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return wholeInTheWorkArea(*window.status); }, 10'000))
        << "the status line is cut off";

    // The picture follows the column's width, up to its cap, and is not
    // held at its least height.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.playerView->height() > 150; }, 10'000));
    const QSize player = window.playerView->size();
    if (area().height() >= 900) {
        EXPECT_GE(PlayerView::fittedRect(QSize(1920, 1080), player).width(), 560)
            << player.width() << "x" << player.height();
    }
}

// Opens `tools` with a click where it shows, checks its popover lies in the
// work area, and clicks each item where it shows.
void expectReachable(QWidget& window, StudioToolsButton* tools, const std::vector<QAbstractButton*>& items) {
    const QPoint at = tools->mapTo(&window, tools->rect().center());
    ASSERT_TRUE(window.rect().contains(at));
    ASSERT_TRUE(tools->visibleRegion().contains(tools->rect().center())) << "the button is out of view";
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
    QWidget* popover = tools->toolsPopover;
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 10'000)) << tools->text().toStdString();
    const QRect button(tools->mapToGlobal(QPoint(0, 0)), tools->size());
    EXPECT_TRUE(area().contains(popover->geometry()))
        << tools->text().toStdString() << ": " << describe(popover->geometry()) << " on " << describe(area());
    EXPECT_FALSE(popover->geometry().intersects(button)) << "the popover covers its button";
    for (QAbstractButton* item : items) {
        // Whether an item is enabled is the review's rule; here it is only
        // whether a click reaches it.
        item->setEnabled(true);
        QSignalSpy clicked(item, &QAbstractButton::clicked);
        QTest::mouseClick(popover->windowHandle(), Qt::LeftButton, {}, item->mapTo(popover, item->rect().center()));
        EXPECT_EQ(clicked.count(), 1) << item->text().toStdString();
        EXPECT_TRUE(popover->isVisible());
    }
    popover->hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popover->isVisible(); }, 10'000));
}

// The review window's tools and filter popovers open in the work area with
// every item reachable; where the window is smaller than its minimum, once
// the page is scrolled to their buttons.
void checkPopovers() {
    SCOPED_TRACE("review popovers");
    ShownReview review;
    TranscriptReviewWindow& window = *review.window;
    expectFitted(window);
    auto* page = window.findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(page, nullptr);
    const auto reachable = [&](StudioToolsButton* tools, const std::vector<QAbstractButton*>& items) {
        SCOPED_TRACE(tools->text().toStdString());
        page->ensureWidgetVisible(tools);
        EXPECT_TRUE(QTest::qWaitFor([&] { return tools->visibleRegion().contains(tools->rect().center()); }, 10'000));
        expectReachable(window, tools, items);
    };
    reachable(window.moreButton, {window.playKeptButton, window.shortenPauseButton, window.removeEnclosedGapsButton,
                                  window.preview->restartButton});
    reachable(window.filterButton, {window.transcript->needsReviewButton, window.transcript->pausesOnlyButton});
}

// Tools at the work area's bottom right corner open above and to the left.
void checkToolsAtTheBottomRightCorner() {
    SCOPED_TRACE("tools in the corner");
    QWidget host(nullptr, Qt::Window | Qt::FramelessWindowHint);
    auto* first = new QPushButton("First tool");
    auto* second = new QPushButton("Second tool");
    auto* tools = new StudioToolsButton("More", {first, second});
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tools);
    host.setGeometry(QRect(area().bottomRight() - QPoint(99, 39), QSize(100, 40)));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.frameGeometry().bottomRight() == area().bottomRight(); }, 10'000));
    ASSERT_EQ(host.frameGeometry().bottomRight(), area().bottomRight());
    expectReachable(host, tools, {first, second});
    EXPECT_EQ(tools->toolsPopover->geometry().bottom(), tools->mapToGlobal(QPoint(0, 0)).y() - 1) << "above its button";
    EXPECT_EQ(tools->toolsPopover->geometry().right(), area().right()) << "moved left as far as needed";
}

} // namespace
} // namespace morvane
