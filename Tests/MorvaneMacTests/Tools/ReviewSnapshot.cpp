/*
 * Builds a fixture package in a temporary folder, opens TranscriptReviewWindow over it, drives the
 * window into particular states and saves each state as a PNG through saveSnapshot (the window
 * alone) or saveScreen (the whole screen). Every entry point calls refresh and then waitUntilIdle
 * before the first picture, because loading runs as a job. Results are combined as `save && ok`,
 * so a failed save does not stop later pictures. An entry point returns 0 only when all of its
 * saves succeed, and 1 otherwise.
 */
#include "MorvaneMacTests/Tools/ReviewSnapshot.h"

#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/ReviewWorkspace.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMac/Windows/StudioTheme.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneMacTests/Support/StoreReviewCalls.h"
#include "Support/CutPackageBuilder.h"
#include "Support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>
#include <utility>

namespace morvane {

// Each round blocks for up to 50 ms waiting for events. The last processEvents delivers whatever
// the finished job posted, so the picture shows its outcome.
void waitUntilIdle(TranscriptReviewWindow& window) {
    while (window.isBusy() || window.isTaskRunning()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    QApplication::processEvents();
}

// Six lines go to talkOnTwoClips. The second and third are the same sentence, the third marked as
// a second take, so the transcript contains a repeated take.
TranscriptionOutput interviewTalk(const SourceClipID& first, const SourceClipID& second) {
    return test::talkOnTwoClips(first, second,
                                {"Welcome back to the workshop.", "Today we look at how a rough cut comes together.",
                                 "Today we look at how a rough cut comes together, take two.",
                                 "First, the transcript is read line by line.", "Lines you remove are struck through.",
                                 "Anything the AI was unsure about is marked for review."});
}

namespace {

// The interview package: clips A001 and A002, the talk sealed, an AI cut and
// a creator's cut of it; the last line carries a review note.
struct InterviewPackage {
    // The order of steps matters. Clips must be confirmed before clip() looks them up, and the
    // transcript must be sealed before the analysis run, the cuts and utteranceIDs use it. The
    // name parameter lets snapshotReviewLayout try toolbar-length names.
    explicit InterviewPackage(const std::string& name = "Interview") : package(temporary.path(), name) {
        package.confirmClips({{"A001_interview.mov", 40'000'000}, {"A002_broll.mov", 20'000'000}});
        // Kept as a member because snapshotReview places its preview mark on this clip.
        a = package.clip("A001_interview.mov");
        const SourceClipID b = package.clip("A002_broll.mov");
        output = interviewTalk(a, b);
        package.sealTranscript(output);
        const AnalysisRunID run = package.addAnalysisRun();
        // The clean cut's id becomes the base of the creator's cut, which uses the same analysis
        // run.
        const test::CutFixtureCut clean = package.addCleanCut(run);
        // The creator's cut drops the first take and the gap after it, and
        // keeps half of the fourth line.
        package.addCreatorCut(clean.id, run,
                              {*SourceMediaRange::make(a, 0, 10'500'000),
                               *SourceMediaRange::make(a, 18'000'000, 20'500'000),
                               *SourceMediaRange::make(b, 0, 20'000'000)});
        // ids[5] is the sixth utterance, so this needs all six lines of interviewTalk to be
        // present.
        const auto ids = package.utteranceIDs();
        calls = test::storeReviewCalls(package.store());
        // Whatever the arguments, cleanup review reports one wordTimingUnavailable issue on the
        // last line. That gives the "needs review" filter a row to show. The ID is captured by
        // value, so the lambda does not depend on `ids`.
        calls.cleanupReview = [note = ids[5]](const auto&, const CutVariantID&) {
            TextCleanupApplication cleanup;
            cleanup.issues = {TextCleanupReviewIssue::coded(std::nullopt, {note},
                                                            TextCleanupReviewIssue::Code::wordTimingUnavailable)};
            return std::optional(cleanup);
        };
    }

    // Declared before `package`, so the folder exists when the builder is constructed and outlives
    // it on destruction.
    test::TemporaryDirectory temporary;
    test::CutPackageBuilder package;
    SourceClipID a;
    TranscriptionOutput output;
    ReviewServiceCalls calls;
    // Only the panel presenter is given; the other two are null.
    Presenters presenters{nullptr, std::make_shared<test::ScriptedPanels>(), nullptr};
};

} // namespace

int snapshotReview(const QDir& folder) {
    InterviewPackage interview;
    const SourceClipID a = interview.a;
    const TranscriptionOutput& output = interview.output;
    auto& package = interview.package;
    ReviewServiceCalls& calls = interview.calls;
    const Presenters& presenters = interview.presenters;

    // One window passes through several states, and each state is undone after its picture so the
    // next starts from the rough-cut view.
    TranscriptReviewWindow window(package.package(), calls, presenters);
    window.resize(1600, 1000);
    window.show();
    window.refresh();
    waitUntilIdle(window);
    // Selects the third visible row; at() throws if fewer than three rows are visible.
    window.transcript->select(window.transcript->logic().visibleRows.at(2).id);
    window.updateButtons();
    if (!saveSnapshot(window, folder, "review-rough-cut.png")) return 1;

    // The button toggles: the first click filters to lines needing review, and the second click
    // restores the full list.
    window.transcript->needsReviewButton->click();
    bool ok = saveSnapshot(window, folder, "review-filtered.png");
    window.transcript->needsReviewButton->click();

    // 7'000'000 µs is 7 s into clip A001. Passing nullopt afterwards clears the mark.
    window.transcript->highlightPreview(TranscriptPlaybackPosition{a, 7'000'000});
    ok = saveSnapshot(window, folder, "review-preview-mark.png") && ok;
    window.transcript->highlightPreview(std::nullopt);

    window.resize(900, 660);
    ok = saveSnapshot(window, folder, "review-minimum.png") && ok;
    // The largest transcript text, every section open and a status longer
    // than its two lines.
    while (window.transcript->largerText->isEnabled()) window.transcript->largerText->click();
    // Clicks every visible, unchecked, checkable button, which is wider than openSections and its
    // accessible-name test.
    for (QPushButton* toggle : window.findChildren<QPushButton*>()) {
        if (toggle->isCheckable() && toggle->isVisible() && !toggle->isChecked()) toggle->click();
    }
    // The real status is kept so it can be put back after the over-long text is pictured.
    const QString status = window.status->text();
    window.status->setText("Preview could not finish. Preview stopped; approval was not recorded. Preview "
                           "diagnostic: startup_zero_position; position_us=36000000; covered_us=3180332; "
                           "duration_us=36000000; item_status=1");
    ok = saveSnapshot(window, folder, "review-minimum-largest-text.png") && ok;
    window.status->setText(status);
    while (window.transcript->smallerText->isEnabled()) window.transcript->smallerText->click();
    window.resize(1600, 1000);

    // A project without cuts yet.
    {
        // Both are scoped to this block. `empty` is declared last, so it is destroyed before the
        // package and its folder.
        test::TemporaryDirectory other;
        test::CutPackageBuilder bare(other.path(), "Fresh");
        bare.confirmClips({{"A001_interview.mov", 40'000'000}});
        TranscriptionOutput first;
        first.completedClipIDs = {bare.clip("A001_interview.mov")};
        // The copied line still names a clip of the interview package, so its clipID is rewritten
        // to this package's clip.
        first.utterances = {output.utterances[0]};
        first.utterances[0].clipID = bare.clip("A001_interview.mov");
        bare.sealTranscript(first);
        // Default store calls with no cleanup override, so this window has no review note.
        TranscriptReviewWindow empty(bare.package(), test::storeReviewCalls(bare.store()), presenters);
        empty.resize(1600, 1000);
        empty.show();
        empty.refresh();
        waitUntilIdle(empty);
        ok = saveSnapshot(empty, folder, "review-no-cut.png") && ok;
        empty.close();
        QApplication::processEvents();
    }

    // A load that fails.
    calls.editingReview = [](const auto&) -> EditingReviewSnapshot {
        throw CreatorCutError(CreatorCutError::Case::invalidContext);
    };
    TranscriptReviewWindow failed(package.package(), calls, presenters);
    failed.resize(1600, 1000);
    failed.show();
    failed.refresh();
    waitUntilIdle(failed);
    ok = saveSnapshot(failed, folder, "review-load-failed.png") && ok;

    // Closing both windows and then processing events delivers their close events before the
    // windows are destroyed.
    window.close();
    failed.close();
    QApplication::processEvents();
    return ok ? 0 : 1;
}

// No resize is done, and saveScreen is used, so the popovers appear in the pictures.
int snapshotReviewOnScreen(const QDir& folder) {
    InterviewPackage interview;
    // At the size it opens with: the screen decides.
    TranscriptReviewWindow window(interview.package.package(), interview.calls, interview.presenters);
    window.show();
    window.refresh();
    waitUntilIdle(window);
    window.transcript->select(window.transcript->logic().visibleRows.at(2).id);
    window.updateButtons();
    bool ok = saveScreen(folder, "screen-review.png");
    window.moreButton->click();
    ok = saveScreen(folder, "screen-review-tools.png") && ok;
    // Each popover is hidden before the next button is clicked, so each picture shows only one
    // popover.
    window.moreButton->toolsPopover->hide();
    window.filterButton->click();
    ok = saveScreen(folder, "screen-review-filter.png") && ok;
    window.filterButton->toolsPopover->hide();
    window.close();
    QApplication::processEvents();
    return ok ? 0 : 1;
}

namespace {

// Opens every tool section of the window.
void openSections(TranscriptReviewWindow& window) {
    for (QPushButton* toggle : window.findChildren<QPushButton*>()) {
        if (toggle->isCheckable() && toggle->isVisible() && !toggle->isChecked() &&
            toggle->accessibleName().startsWith("Show or hide")) {
            toggle->click();
        }
    }
    QApplication::processEvents();
}

} // namespace

int snapshotReviewLayout(const QDir& folder) {
    bool ok = true;
    {
        // Scoped so this package and window are gone before the name loop builds its own.
        InterviewPackage interview;
        TranscriptReviewWindow window(interview.package.package(), interview.calls, interview.presenters);
        window.show();
        window.refresh();
        waitUntilIdle(window);
        openSections(window);
        ok = saveScreen(folder, "screen-review-sections.png") && ok;
        // The preview pane scrolled down to the sections' area, then the
        // sections scrolled to their end inside it.
        if (auto* pane = qobject_cast<QScrollArea*>(window.workspace->widget(0))) {
            pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
        }
        ok = saveScreen(folder, "screen-review-sections-pane-scrolled.png") && ok;
        // Found by object name; if it is absent, the picture shows the sections unscrolled.
        if (auto* sections = window.findChild<QScrollArea*>("reviewSections")) {
            sections->verticalScrollBar()->setValue(sections->verticalScrollBar()->maximum());
        }
        ok = saveScreen(folder, "screen-review-sections-scrolled.png") && ok;
        window.close();
        QApplication::processEvents();
    }
    // A project name too long for the toolbar, and one that fits.
    const std::pair<const char*, const char*> names[] = {
        {"Interview with the river guide about spring floods and the long season of high water on the lower "
         "valley, recorded at the boathouse, take two",
         "screen-review-long-name.png"},
        {"Interview with the river guide about spring floods, take two", "screen-review-name-fits.png"},
    };
    for (const auto& [name, file] : names) {
        // Each name gets a fresh package and temporary folder, destroyed at the end of the
        // iteration.
        InterviewPackage interview(name);
        TranscriptReviewWindow window(interview.package.package(), interview.calls, interview.presenters);
        window.show();
        window.refresh();
        waitUntilIdle(window);
        ok = saveScreen(folder, file) && ok;
        window.close();
        QApplication::processEvents();
    }
    return ok ? 0 : 1;
}

} // namespace morvane
