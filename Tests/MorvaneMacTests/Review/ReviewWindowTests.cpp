/*
 * Drives the transcript review window against a real package store through a fixture that wraps
 * the store's review service calls. The wrapping lets a test hold a call on a Latch, make a review
 * read fail, and count how many copies of the calls are still alive. Each window test builds the
 * fixture first and the window after, starts a load with refresh, and waits on the event loop with
 * QTRY until the window is no longer busy before it checks widgets and the edit_session table.
 * Ordering tests release a latch, then wait for the job threads to drop their copies before
 * draining the posted results with runPosted. The last test checks the split view's stored pane
 * share and its drag threshold on their own.
 */
#include "MorvaneMac/Windows/Review/ReviewWorkspace.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMac/Windows/StudioTheme.h"

#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptionEvidence.h"
#include "MorvaneCoreTests/Editing/CutReviewTestSupport.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneMacTests/Review/ShownLines.h"
#include "MorvaneMacTests/Support/StoreReviewCalls.h"
#include "MorvaneMacTests/Support/WindowWork.h"
#include "Support/CutPackageBuilder.h"
#include "Support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace morvane {
namespace {

using namespace morvane::test;

// Holds a service call until the test lets it go.
struct Latch {
    // Set by release; a std::promise can be fulfilled only once, so each Latch lets one held call
    // go.
    std::promise<void> released;
    // Shared so that a wait from any thread blocks on the same result, and every waiter wakes when
    // release sets the promise.
    std::shared_future<void> gate = released.get_future().share();
    // Set before blocking, so a test that polls it knows a worker thread has reached the held
    // call.
    std::atomic<bool> entered{false};
    void wait() {
        entered = true;
        gate.wait();
    }
    void release() { released.set_value(); }
};

// Clips a and b, three lines, an AI cut keeping them all; the window's
// service calls run each store operation on the store queue, as the
// project service does.
struct ReviewWindowFixture {
    // Passing false leaves a sealed transcript with no analysis run or cut, and run and cut keep
    // their defaults.
    explicit ReviewWindowFixture(bool withCut = true) {
        package.confirmClips({{"a.mov", 5'000'000}, {"b.mov", 4'000'000}});
        a = package.clip("a.mov");
        b = package.clip("b.mov");
        package.sealTranscript(test::zeroOneTwo(a, b));
        if (withCut) {
            run = package.addAnalysisRun();
            cut = package.addCleanCut(run);
        }

        // work.track hands back calls whose jobs the WindowWork follows, which is what lets the
        // destructor wait for them.
        calls = work.track(storeReviewCalls(package.store()));
        // Latches and failures the tests script around the real calls.
        calls.beginEditSession = [this, begin = calls.beginEditSession](const auto& at) {
            // Holds the session start only when a test has set beginLatch; otherwise the real
            // begin runs at once.
            if (beginLatch) beginLatch->wait();
            return begin(at);
        };
        // alive copies jobsHolding into the lambda, so every copy of calls raises its use count,
        // and tests compare that count with an idle value to learn when a load's thread has let
        // go.
        calls.editingReview = [this, read = calls.editingReview, alive = jobsHolding](const auto& at) {
            (void)alive;
            // Atomic because loads run on other threads; only the first call is held and altered.
            const int call = ++reviewCalls;
            if (call == 1 && reviewLatch) reviewLatch->wait();
            // Thrown after the latch, so a held call can still be made to fail.
            if (failReview) throw CreatorCutError(CreatorCutError::Case::invalidContext);
            auto review = read(at);
            // Dropping the cuts marks the held first load's result: if it ever reached the window,
            // the picker would empty.
            if (call == 1 && reviewLatch) review.cuts.clear();
            return review;
        };
    }

    // The calls read this fixture: it goes only once the window (which the
    // test made after it, so it is gone first) and every thread it started
    // have let go of them.
    ~ReviewWindowFixture() {
        // Drops the fixture's own copies first, so only the jobs' copies remain to be waited out.
        calls = {};
        work.waitUntilEnded();
    }

    std::unique_ptr<TranscriptReviewWindow> makeWindow() {
        // The window gets the wrapped calls and the scripted presenters, so its save panels and
        // alerts answer from the test.
        auto window = std::make_unique<TranscriptReviewWindow>(package.package(), calls, presenters.presenters());
        window->show();
        return window;
    }

    int openSessions() const {
        // Counts sessions that were never closed; count(*) always yields exactly one row, so the
        // first cell is dereferenced without a check.
        return std::stoi(*package.rows("SELECT count(*) FROM edit_session WHERE closed_at IS NULL")[0][0]);
    }
    int sessions() const { return std::stoi(*package.rows("SELECT count(*) FROM edit_session")[0][0]); }

    // Declared before package, which takes its path, because members are built in declaration
    // order.
    TemporaryDirectory folder;
    CutPackageBuilder package{folder.path()};
    WindowWork work;
    SourceClipID a, b;
    AnalysisRunID run;
    CutFixtureCut cut;
    ReviewServiceCalls calls;
    ScriptedPresenters presenters;
    std::atomic<int> reviewCalls{0};
    std::atomic<bool> failReview{false};
    // Left null by default, so the wrapped calls pass straight through.
    std::shared_ptr<Latch> beginLatch, reviewLatch;
    // Every copy of `calls` holds it: a load's job copies them and drops its
    // copy when its thread ends, after its result was posted.
    std::shared_ptr<int> jobsHolding = std::make_shared<int>();
};

// Turns the event loop until everything posted before this call has run.
void runPosted() {
    // The queued lambda runs after the events posted before it, so once reached is set those have
    // been handled; the 60-second wait bounds a stuck loop.
    bool reached = false;
    QMetaObject::invokeMethod(qApp, [&] { reached = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(reached, 60000);
}

TEST(ReviewWindowTests, ALoadShowsTheCutItsLinesAndHoldsOneSession) {
    ReviewWindowFixture f;
    auto window = f.makeWindow();
    EXPECT_EQ(window->windowTitle(), "kestrove \u2014 Transcript review");
    EXPECT_FALSE(window->undoButton->isEnabled());
    EXPECT_FALSE(window->redoButton->isEnabled());
    EXPECT_EQ(window->status->text(), "Loading transcript\u2026");

    // A load marks the window busy and disables reload until its result arrives.
    window->refresh();
    EXPECT_TRUE(window->isBusy());
    EXPECT_FALSE(window->reloadButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 60000);
    ASSERT_EQ(window->cutPicker->count(), 1);
    EXPECT_EQ(window->cutPicker->itemText(0), "AI Cut \u00B7 1");
    // The fixture's AI cut is the only cut there is.
    EXPECT_EQ(window->selectedCutID(), f.cut.id);
    EXPECT_TRUE(window->status->text().startsWith("Cut ready \u00B7 ")) << window->status->text().toStdString();
    EXPECT_EQ(window->status->toolTip(), window->status->text());
    // Three lines and the five no-speech stretches around them.
    EXPECT_EQ(window->transcript->searchCount->text(), "8 lines");
    // The duration label uses the same time format as the table logic.
    EXPECT_EQ(window->cutDuration->text().toStdString(), "Duration " + TranscriptTableLogic::formatTime(f.cut.durationUS));
    EXPECT_TRUE(window->cutDurationBreakdown->text().startsWith("Speech "));
    EXPECT_FALSE(window->undoButton->isEnabled());
    EXPECT_TRUE(window->reloadButton->isEnabled());
    // The load opened exactly one edit session.
    EXPECT_EQ(f.openSessions(), 1);

    // A second load keeps the session.
    window->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 60000);
    // sessions counts closed ones too, so no second session was written.
    EXPECT_EQ(f.sessions(), 1);

    window->close();
    EXPECT_FALSE(window->isVisible());
    // Closing drops the window's session at once, but the store closes its row later, hence the
    // timed wait below.
    EXPECT_FALSE(window->editSession());
    QTRY_COMPARE_WITH_TIMEOUT(f.openSessions(), 0, 60000);
}

TEST(ReviewWindowTests, ACreatorCutShowsKeptPartlyKeptAndRemovedLinesInReviewOrder) {
    ReviewWindowFixture f;
    // Keeps "zero", half of "one", drops "two" and the stretches around it.
    const CutFixtureCut creator = f.package.addCreatorCut(
        f.cut.id, f.run, {*SourceMediaRange::make(f.a, 0, 2'500'000), *SourceMediaRange::make(f.b, 0, 1'000'000)});
    auto window = f.makeWindow();
    window->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 60000);
    // With a creator cut present, it is selected rather than the AI cut it was made from.
    ASSERT_EQ(window->selectedCutID(), creator.id);

    const auto [order, status] = shownLines(*window->transcript);
    std::vector<std::string> reviewOrder;
    // The table's order must follow the rows of the store's own editing review.
    for (const auto& row : editingReview(f.package.store(), f.package.package()).review.rows) reviewOrder.push_back(row.id);
    EXPECT_EQ(order, reviewOrder);
    EXPECT_EQ(status, (std::map<std::string, std::string>{{"zero", "Kept"}, {"one", "Partly kept"}, {"two", "Restore"}}));
    EXPECT_FALSE(window->undoButton->isEnabled()) << "nothing was edited in this session";
    // The first 13 characters cover the kind label up to its separator.
    EXPECT_EQ(window->cutPicker->itemText(window->cutPicker->currentIndex()).left(13), "Creator Cut \u00B7");
}

TEST(ReviewWindowTests, WithoutCutsEditingIsLockedAndNothingIsSelected) {
    ReviewWindowFixture f(false);
    auto window = f.makeWindow();
    window->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 60000);
    EXPECT_EQ(window->status->text(),
              "Transcript ready \u00B7 Editing is locked until an AI Rough Cut has been generated.");
    EXPECT_EQ(window->cutPicker->count(), 0);
    EXPECT_FALSE(window->cutPicker->isEnabled());
    EXPECT_FALSE(window->selectedCutID());
    EXPECT_EQ(window->cutDuration->text(), "Duration \u2014");
    EXPECT_EQ(window->previewDetails->text(), "Select a cut to preview.");
    // Lines are listed even without a cut.
    EXPECT_GT(window->transcript->model().rowCount(), 0);
    // With editing locked, a selected line can play but cannot be removed.
    window->transcript->select(window->transcript->logic().visibleRows.front().id);
    window->updateButtons();
    EXPECT_FALSE(window->removeButton->isEnabled());
    EXPECT_TRUE(window->playButton->isEnabled());
}

TEST(ReviewWindowTests, AnUnloadedWindowWritesNoSessionOnCloseOrQuit) {
    ReviewWindowFixture f;
    auto window = f.makeWindow();
    bool done = false;
    // The termination callback runs synchronously when nothing was loaded.
    window->prepareForTermination([&] { done = true; });
    EXPECT_TRUE(done) << "without a session quitting answers at once";
    window->close();
    // Neither quitting nor closing wrote an edit session.
    EXPECT_EQ(f.sessions(), 0);
}

TEST(ReviewWindowTests, QuittingEndsTheSessionBeforeAnswering) {
    ReviewWindowFixture f;
    auto window = f.makeWindow();
    window->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 60000);
    // -1 tells a callback that has not run yet apart from one that saw open sessions.
    std::atomic<int> openWhenDone{-1};
    // The count is read inside the callback, so 0 means the session was closed before the window
    // answered.
    window->prepareForTermination([&] { openWhenDone = f.openSessions(); });
    QTRY_COMPARE_WITH_TIMEOUT(openWhenDone.load(), 0, 60000);
}

TEST(ReviewWindowTests, AReloadDuringALoadCommitsOnlyTheSecond) {
    ReviewWindowFixture f;
    f.reviewLatch = std::make_shared<Latch>();
    auto window = f.makeWindow();
    // Use count with no load running: the fixture's copies only.
    const long idle = f.jobsHolding.use_count();
    window->refresh();
    // The first load is now held inside its first review read.
    QTRY_VERIFY_WITH_TIMEOUT(f.reviewLatch->entered.load(), 60000);
    // The second load makes review call two, which the latch does not hold and which keeps its
    // cuts.
    window->refresh();
    QTRY_COMPARE_WITH_TIMEOUT(window->cutPicker->count(), 1, 60000);
    EXPECT_FALSE(window->isBusy());
    // The first load, let go now, read a review without cuts: it must not
    // replace the second one's.
    f.reviewLatch->release();
    // Back at idle means the first job's thread has ended after posting its result; runPosted then
    // lets that result run, so the checks below see whether it replaced the second load's.
    QTRY_COMPARE_WITH_TIMEOUT(f.jobsHolding.use_count(), idle, 60000);
    runPosted();
    EXPECT_EQ(window->cutPicker->count(), 1);
    EXPECT_EQ(window->cuts().size(), 1u);
    EXPECT_EQ(f.openSessions(), 1);
}

TEST(ReviewWindowTests, ClosingWhileTheSessionBeginsLeavesNoneOpen) {
    ReviewWindowFixture f;
    f.beginLatch = std::make_shared<Latch>();
    auto window = f.makeWindow();
    window->refresh();
    // The load is held before its session has begun.
    QTRY_VERIFY_WITH_TIMEOUT(f.beginLatch->entered.load(), 60000);
    window->close();
    f.beginLatch->release();
    // Once released, the held begin still writes a session, and the already closed window must
    // then close it.
    QTRY_COMPARE_WITH_TIMEOUT(f.sessions(), 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(f.openSessions(), 0, 60000);
    EXPECT_FALSE(window->editSession());
}

TEST(ReviewWindowTests, AFailedLoadEmptiesTheWindowKeepsTheSessionAndAReloadRecovers) {
    ReviewWindowFixture f;
    // Every review read throws until this is reset.
    f.failReview = true;
    auto window = f.makeWindow();
    window->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 60000);
    const std::string text = window->status->text().toStdString();
    // The message ends with a bracketed code naming the step that failed.
    EXPECT_TRUE(text.starts_with("The transcript could not be loaded. Return to the project, check its clips, and "
                                 "refresh. [review.load \u00B7 "))
        << text;
    EXPECT_EQ(window->status->toolTip(), window->status->text());
    EXPECT_EQ(window->cutPicker->count(), 0);
    EXPECT_EQ(window->transcript->model().rowCount(), 0);
    // The session begun before the read failed is kept for the reload.
    EXPECT_TRUE(window->editSession());
    EXPECT_TRUE(window->reloadButton->isEnabled());

    f.failReview = false;
    window->reloadButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(window->cutPicker->count(), 1, 60000);
    // The reload reused that session.
    EXPECT_EQ(f.sessions(), 1);
}

TEST(ReviewWindowTests, EarlierCutsFollowAndThePickerSwitchesAtOnce) {
    ReviewWindowFixture f;
    const AnalysisRunID run2 = f.package.addAnalysisRun();
    const CutFixtureCut newer = f.package.addCleanCut(run2);
    // Makes the fixture's run the earlier analysis, so the newer run's cut is listed first.
    f.package.execute("UPDATE analysis_run SET requested_at = '2026-03-14T10:00:00.000Z' WHERE id = ?",
                      {f.run.rawValue});
    auto window = f.makeWindow();
    // Loading earlier analyses lists both cuts, with the newer one first.
    window->previousAnalysisButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy() && window->cutPicker->count() == 2, 60000);
    EXPECT_EQ(window->selectedCutID(), newer.id);
    EXPECT_EQ(window->cutPicker->itemText(1), "AI Cut \u00B7 Earlier analysis \u00B7 2");

    window->cutPicker->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, so the test emits it as a user's pick would.
    emit window->cutPicker->activated(1);
    EXPECT_EQ(window->selectedCutID(), f.cut.id) << "before the event loop turns";
    // Switching between cuts that are already loaded needs no load.
    EXPECT_FALSE(window->isBusy());
    window->cutPicker->setCurrentIndex(-1);
    // An index of -1, as when the picker is cleared, keeps the selected cut.
    emit window->cutPicker->activated(-1);
    EXPECT_EQ(window->selectedCutID(), f.cut.id);
}

TEST(ReviewWindowTests, TheFilterButtonCountsOneFilterWhicheverIsOn) {
    ReviewWindowFixture f;
    auto window = f.makeWindow();
    window->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 60000);
    // The two filters exclude each other: turning pauses-only on switches needs-review off, so the
    // count stays at 1, and clearing pauses-only leaves no filter on.
    window->transcript->needsReviewButton->click();
    EXPECT_EQ(window->filterButton->text(), "Filter (1)");
    window->transcript->pausesOnlyButton->click();
    EXPECT_EQ(window->filterButton->text(), "Filter (1)");
    window->transcript->pausesOnlyButton->click();
    EXPECT_EQ(window->filterButton->text(), "Filter");
}

TEST(ReviewWindowTests, EvidenceIsTheServicesBytesAndAFailedWriteIsReported) {
    ReviewWindowFixture f;
    auto window = f.makeWindow();
    // Before a load there is nothing to save.
    window->evidenceButton->click();
    EXPECT_TRUE(f.presenters.panels->saveRequests.empty()) << "nothing loaded, no panel";
    window->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 60000);

    const auto target = f.folder.path() / "evidence.json";
    // The panel answers each request with the next path in this list; the second path names a
    // folder that does not exist, so that write fails.
    f.presenters.panels->paths = {target, f.folder.path() / "missing" / "evidence.json"};
    window->evidenceButton->click();
    ASSERT_EQ(f.presenters.panels->saveRequests.size(), 1u);
    EXPECT_EQ(f.presenters.panels->saveRequests[0].defaultName.toStdString(),
              "transcription-" + f.package.transcript().rawValue + ".json");
    QTRY_COMPARE_WITH_TIMEOUT(window->status->text(), QString("Transcription evidence saved."), 60000);
    // The saved file holds exactly the bytes the store's evidence function returns.
    EXPECT_EQ(readWholeFile(target), transcriptionEvidence(f.package.store(), f.package.package(), f.package.transcript()));

    window->evidenceButton->click();
    // The error code in brackets comes from the failed file write.
    QTRY_COMPARE_WITH_TIMEOUT(window->status->text(),
                              QString("Could not save transcription evidence. [review.evidence \u00B7 POSIXError.2]"),
                              60000);
    EXPECT_EQ(window->status->toolTip(), window->status->text());

    // The slash and the newline in the version id both become underscores.
    EXPECT_EQ(TranscriptReviewWindow::evidenceFileName(TranscriptVersionID("a/b\nc")), "transcription-a_b_c.json");
}

TEST(ReviewWorkspaceTests, TheStoredShareIsReadClampedAndDragsStoreItOnlyAboveTheThreshold) {
    QSettings().remove(ReviewWorkspaceSplitView::preferenceKey);
    // With no stored value, the share is one half.
    EXPECT_DOUBLE_EQ(ReviewWorkspaceSplitView::storedFraction(), 0.5);
    // Stored shares are clamped to the range 0.35 to 0.65, and zero or a negative value reads as
    // the default half.
    const std::pair<double, double> cases[] = {{0, 0.5}, {0.2, 0.35}, {0.9, 0.65}, {0.5, 0.5}, {-1, 0.5}};
    for (const auto& [stored, read] : cases) {
        QSettings().setValue(ReviewWorkspaceSplitView::preferenceKey, stored);
        EXPECT_DOUBLE_EQ(ReviewWorkspaceSplitView::storedFraction(), read) << stored;
    }
    QSettings().setValue(ReviewWorkspaceSplitView::preferenceKey, 0.5);

    struct Panes {
        struct Split : ReviewWorkspaceSplitView {
            using ReviewWorkspaceSplitView::ReviewWorkspaceSplitView;
            // Moves the divider as a drag of its handle does.
            void drag(int x) { moveSplitter(x, 1); }
        } split{new QWidget, new QWidget};
        QList<int> at(int width) {
            // Adds the handle's width so that the two panes share exactly width pixels.
            split.resize(width + split.handleWidth(), 400);
            split.layOutPanes();
            return split.sizes();
        }
    };
    {
        Panes panes;
        // At 700 the left pane gets 300 and the right 400; at 300 the left pane collapses; at 1000
        // the stored half applies.
        EXPECT_EQ(panes.at(700), (QList<int>{300, 400}));
        EXPECT_EQ(panes.at(300), (QList<int>{0, 300}));
        EXPECT_EQ(panes.at(1000), (QList<int>{500, 500}));
    }
    // A drag stores a new share only when the split view is wider than 780 pixels.
    for (const auto& [width, stores] : std::vector<std::pair<int, bool>>{{780, false}, {781, true}}) {
        QSettings().setValue(ReviewWorkspaceSplitView::preferenceKey, 0.5);
        Panes panes;
        panes.split.show();
        panes.split.resize(width, 400);
        // The drag needs the window laid out at its real width first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panes.split));
        QTRY_COMPARE_WITH_TIMEOUT(panes.split.width(), width, 60000);
        panes.split.drag(390);
        // Any stored value other than the 0.5 reset means the drag wrote one.
        EXPECT_EQ(QSettings().value(ReviewWorkspaceSplitView::preferenceKey).toDouble() != 0.5, stores) << width;
    }
}

} // namespace
} // namespace morvane
