#include "MorvaneMacTests/Tools/ReviewSnapshot.h"

#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneMac/App/MainMenu.h"
#include "MorvaneMac/Windows/AlertDialog.h"
#include "MorvaneMac/Windows/KeyboardWalk.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMac/Windows/StudioTheme.h"
#include "MorvaneMacTests/Support/IdleMenuCommands.h"
#include "MorvaneMacTests/Service/ServiceTestSupport.h"
#include "MorvaneMacTests/Support/FocusMarks.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace morvane {

namespace {

// Turns the event loop until `done` holds, at most a minute and a half.
bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 90'000) return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    QApplication::processEvents();
    return true;
}

// Shows the alert over the window as a sheet does: the window's picture with
// the alert's on top, centred under the title.
class SheetPresenter final : public AlertPresenter {
public:
    int runModal(QWidget* parent, const AlertRequest& request) override {
        AlertDialog alert(parent, request.message, request.informative, request.buttons, request.accessory);
        alert.adjustSize();
        picture = alert.grab();
        return AlertDialog::firstButton;
    }
    QPixmap picture;
};

bool saveWithSheet(QWidget& window, const QPixmap& sheet, const QDir& folder, const QString& name) {
    QApplication::processEvents();
    QPixmap picture = window.grab();
    if (!sheet.isNull()) {
        QPainter painter(&picture);
        const QRect place((picture.width() - sheet.width()) / 2, 60, sheet.width(), sheet.height());
        painter.drawPixmap(place.topLeft(), sheet);
        painter.setPen(QColor(0, 0, 0, 90));
        painter.drawRect(place.adjusted(-1, -1, 0, 0));
    }
    return savePicture(picture, folder, name);
}

// The standard package with its AI Rough Cut, whose id goes to `aiCut`.
DesktopSnapshot analysedProject(test::ServiceHarness& harness, std::optional<CutVariantID>* aiCut = nullptr) {
    harness.authorize();
    harness.speakStandardClips();
    harness.dropFromCleanup("So today we");
    const DesktopSnapshot project = harness.confirmedProject(test::ServiceHarness::standardClips());
    const DesktopSnapshot analysed = Task<DesktopSnapshot>::start([&] {
        return harness.service().startAnalysis(project.project.packageURL, project.sequence->id, std::nullopt, false);
    }).value();
    if (aiCut) *aiCut = analysed.project.state.currentAICleanCutID;
    return project;
}

// The menu's commands as the project window runs them for the review
// window's menu: About opens the application's own alert over the window it
// was chosen from; the rest do nothing here.
struct AboutOnlyCommands final : test::IdleMenuCommands {
    void showAbout(QWidget* window) override { MainMenu::showAbout(window, *Presenters::system().alerts); }
};

// Chooses the item of `window`'s Help menu whose text starts with `item`
// by keys alone (Alt+H, the arrows, Enter) and, once the alert it opens
// runs, saves the screen as `name` and answers the alert with Enter;
// whether the picture was saved.
bool shootAlertFromHelp(QWidget& window, const QString& item, const QDir& folder, const QString& name) {
    if (!test::arrowToMenuItem(Qt::Key_H, item)) {
        std::fprintf(stderr, "Alt+H and the arrows never reached %s\n", item.toLocal8Bit().constData());
        if (QApplication::activePopupWidget()) test::press(Qt::Key_Escape);
        return false;
    }
    // The alert runs its own loop: shot and answered from inside it.
    bool saved = false, answered = false;
    int looks = 0;
    std::function<void()> shoot = [&] {
        QWidget* alert = QApplication::activeModalWidget();
        if (!alert) {
            if (++looks < 3000) QTimer::singleShot(10, &window, shoot);
            return;
        }
        answered = true;
        if (!test::activate(alert)) {
            std::fprintf(stderr, "the alert never became the active window\n");
            alert->close();
            return;
        }
        saved = saveScreen(folder, name);
        test::press(Qt::Key_Return);
    };
    QTimer::singleShot(0, &window, shoot);
    test::press(Qt::Key_Return);
    if (!spinUntil([&] { return (answered || looks >= 3000) && !QApplication::activeModalWidget(); }) || !answered) {
        std::fprintf(stderr, "no alert opened from %s\n", item.toLocal8Bit().constData());
        return false;
    }
    return saved;
}

} // namespace

int snapshotReviewPreview(const QDir& folder) {
    test::ServiceHarness harness;
    const DesktopSnapshot project = analysedProject(harness);
    const auto url = project.project.packageURL;

    test::ScriptedPresenters scripted;
    auto sheets = std::make_shared<SheetPresenter>();
    Presenters presenters = scripted.presenters();
    presenters.alerts = sheets;
    const std::shared_ptr<DesktopProjectService> service(std::shared_ptr<void>(), &harness.service());
    bool ok = true;
    {
        TranscriptReviewWindow window(url, service, presenters);
        window.resize(1600, 1000);
        window.show();
        window.refresh();
        ok = spinUntil([&] { return !window.isBusy() && window.selectedCut(); });

        // Playing, a few seconds in.
        window.preview->previewButton->click();
        ok = spinUntil([&] {
                 const auto playback = window.preview->playback();
                 return playback && playback->state() == CutPreviewPlayback::State::playing &&
                        playback->coverage().positionUS() > 2'500'000;
             }) && ok;
        ok = saveWithSheet(window, {}, folder, "review-preview-playing.png") && ok;

        // Watched to the end.
        ok = spinUntil([&] { return window.approveButton->isEnabled(); }) && ok;
        ok = saveWithSheet(window, {}, folder, "review-preview-reviewed.png") && ok;

        // Played to its end, then Play: the cut plays again from the start.
        ok = spinUntil([&] {
                 const auto playback = window.preview->playback();
                 return !playback || playback->state() == CutPreviewPlayback::State::ended;
             }) && ok;
        window.preview->previewButton->click();
        ok = spinUntil([&] {
                 const auto playback = window.preview->playback();
                 return !sheets->picture.isNull() ||
                        (playback && playback->state() == CutPreviewPlayback::State::playing &&
                         playback->coverage().positionUS() > 1'500'000);
             }) && ok;
        if (!sheets->picture.isNull()) std::fprintf(stderr, "Playing again after the end failed\n");
        ok = sheets->picture.isNull() && ok;
        ok = saveWithSheet(window, sheets->picture, folder, "review-preview-replayed.png") && ok;
        sheets->picture = QPixmap();

        // Paused, back at the start, then the slider let go at its end: the
        // cut's last frame, paused at the end.
        const auto restsIn = [&](CutPreviewPlayback::State state) {
            return spinUntil([&] {
                const auto playback = window.preview->playback();
                return !window.isBusy() && playback && playback->state() == state;
            });
        };
        window.preview->previewButton->click();
        ok = restsIn(CutPreviewPlayback::State::paused) && ok;
        window.preview->restartButton->click();
        ok = spinUntil([&] {
                 const auto playback = window.preview->playback();
                 return !window.isBusy() && playback && playback->coverage().positionUS() == 0;
             }) && ok;
        window.preview->seekSlider->setValue(window.preview->seekSlider->maximum());
        ok = restsIn(CutPreviewPlayback::State::ended) && ok;
        ok = saveWithSheet(window, {}, folder, "review-preview-end.png") && ok;

        // Approved and exported.
        window.approveButton->click();
        ok = spinUntil([&] { return !window.isBusy() && window.exportButton->isEnabled(); }) && ok;
        scripted.panels->paths.push_back(harness.folder.path() / "Talk.mp4");
        window.exportButton->click();
        ok = spinUntil([&] { return !window.exports->isRunning(); }) && ok;
        ok = saveWithSheet(window, {}, folder, "review-export-complete.png") && ok;

        // At the smallest size, a second export to a folder deep enough for
        // its path to need more than the export line's three lines.
        window.resize(900, 660);
        std::filesystem::path deep = harness.folder.path();
        for (int k = 1; k <= 8; ++k) deep /= "season-two-interviews-with-the-river-guides-part-" + std::to_string(k);
        std::filesystem::create_directories(deep);
        scripted.panels->paths.push_back(deep / "kestrove.mp4");
        ok = spinUntil([&] { return !window.isBusy() && window.exportButton->isEnabled(); }) && ok;
        window.exportButton->click();
        ok = spinUntil([&] { return !window.exports->isRunning(); }) && ok;
        ok = saveWithSheet(window, {}, folder, "review-minimum-long-export.png") && ok;
        ok = saveScreen(folder, "screen-review-minimum-long-export.png") && ok;
        window.resize(1600, 1000);

        // A clip cut short behind the window's back stops the next preview.
        const auto clip = *project.sequence->members[1].location.localPathHint;
        std::filesystem::resize_file(clip, 20'000);
        window.preview->previewButton->click();
        ok = spinUntil([&] { return !sheets->picture.isNull(); }) && ok;
        ok = saveWithSheet(window, sheets->picture, folder, "review-preview-failed.png") && ok;

        window.close();
        ok = spinUntil([&] {
                 return harness.column(url, "SELECT count(*) FROM edit_session WHERE closed_at IS NULL") == "0";
             }) && ok;
    }
    return ok ? 0 : 1;
}

int snapshotReviewColumn(const QDir& folder) {
    test::ServiceHarness harness;
    std::optional<CutVariantID> cut;
    const DesktopSnapshot project = analysedProject(harness, &cut);
    const auto url = project.project.packageURL;
    test::ScriptedPresenters scripted;
    const std::shared_ptr<DesktopProjectService> service(std::shared_ptr<void>(), &harness.service());
    bool ok = true;
    for (const QSize size : {QSize(1366, 768), QSize(900, 660)}) {
        const QString at = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
        TranscriptReviewWindow window(url, service, scripted.presenters());
        window.resize(size);
        window.show();
        window.activateWindow();
        window.refresh();
        ok = spinUntil([&] { return !window.isBusy() && window.selectedCut(); }) && ok;
        const auto playsAgain = [&] {
            return spinUntil([&] {
                const auto playback = window.preview->playback();
                return !window.isBusy() && playback && playback->state() != CutPreviewPlayback::State::seeking &&
                       playback->state() != CutPreviewPlayback::State::preparing;
            });
        };
        // Clicked as the creator clicks, through the pointer, so a control
        // takes the focus if it would.
        const auto click = [&](QWidget* control, QPoint at) {
            QTest::mouseClick(control, Qt::LeftButton, {}, at);
            QApplication::processEvents();
        };
        const auto centre = [](QWidget* control) { return control->rect().center(); };

        ok = saveScreen(folder, "screen-column-before" + at + ".png") && ok;
        // The keyboard's ring on controls reached by Tab from the search
        // field, each whole however its row holds it.
        const std::vector<std::pair<QWidget*, QString>> focusShots{
            {window.playButton, "play-selected"}, {window.preview->previewButton, "disc"}, {window.filterButton, "filter"}};
        for (const auto& [control, name] : focusShots) {
            window.transcript->searchField->setFocus(Qt::TabFocusReason);
            ok = test::tabUntil([control = control] { return QApplication::focusWidget() == control; }) && ok;
            ok = saveScreen(folder, "screen-column-focus-" + name + at + ".png") && ok;
        }
        click(window.preview->previewButton, centre(window.preview->previewButton));
        ok = saveScreenAsItIs(folder, "screen-column-preparing" + at + ".png") && ok;
        ok = playsAgain() && ok;
        // (No playback when it never got going: the wait ends, nothing is read.)
        ok = spinUntil([&] {
                 const auto playback = window.preview->playback();
                 return !playback || playback->coverage().positionUS() > 1'500'000;
             }) && window.preview->playback() && ok;
        ok = saveScreen(folder, "screen-column-playing" + at + ".png") && ok;
        click(window.preview->forwardButton, centre(window.preview->forwardButton));
        ok = playsAgain() && ok;
        ok = saveScreen(folder, "screen-column-forward" + at + ".png") && ok;
        QSlider* slider = window.preview->seekSlider;
        click(slider, QPoint(slider->width() / 3, slider->height() / 2));
        ok = playsAgain() && ok;
        ok = saveScreen(folder, "screen-column-slider" + at + ".png") && ok;
        // From the disc, Tab on to the first section's toggle.
        window.preview->previewButton->setFocus(Qt::TabFocusReason);
        ok = test::tabUntil([] {
                 const QWidget* focus = QApplication::focusWidget();
                 return focus && focus->accessibleName().startsWith("Show or hide");
             }) && ok;
        ok = saveScreen(folder, "screen-column-section-focus" + at + ".png") && ok;

        window.preview->stop();
        window.close();
        ok = spinUntil([&] {
                 return harness.column(url, "SELECT count(*) FROM edit_session WHERE closed_at IS NULL") == "0";
             }) && ok;
    }

    // The cut watched in full, then approved from the keyboard at 1366 x 768,
    // in a window with its menu bar as the application gives it one.
    if (!cut) {
        std::fprintf(stderr, "the package has no AI Rough Cut\n");
        return 1;
    }
    harness.recordWatched(url, *cut);
    AboutOnlyCommands commands;
    {
        TranscriptReviewWindow window(url, service, scripted.presenters());
        window.installMenu(commands);
        window.resize(1366, 768);
        window.show();
        window.refresh();
        ok = spinUntil([&] { return !window.isBusy() && window.selectedCut(); }) && test::activate(&window) && ok;
        QPushButton* approve = window.approveButton;
        if (approve->isEnabled() && test::tabUntil([approve] { return QApplication::focusWidget() == approve; })) {
            // Space approves; once the approval has ended the focus goes on
            // to the next stop that can take it, brought into view.
            const std::vector<QWidget*> stops = KeyboardWalk::stops(&window);
            test::press(Qt::Key_Space);
            ok = spinUntil([&] { return !window.isBusy() && window.exportButton->isEnabled(); }) && ok;
            QWidget* next = nullptr;
            for (auto at = std::find(stops.begin(), stops.end(), approve); at != stops.end() && !next; ++at) {
                if (*at != approve && (*at)->isEnabled() && (*at)->isVisible()) next = *at;
            }
            if (!spinUntil([&] { return next && QApplication::focusWidget() == next; })) {
                std::fprintf(stderr, "after approval the focus is on %s, not on %s\n",
                             test::describe(QApplication::focusWidget()).c_str(), test::describe(next).c_str());
                ok = false;
            }
            ok = saveScreen(folder, "screen-column-focus-after-approval-1366x768.png") && ok;
        } else {
            std::fprintf(stderr, "Tab never reached an enabled \"Approve this cut\"\n");
            ok = false;
        }

        // The About alert chosen from the window's Help menu by keys, over
        // the window.
        ok = shootAlertFromHelp(window, "About ", folder, "screen-review-about.png") && ok;

        window.close();
        ok = spinUntil([&] {
                 return harness.column(url, "SELECT count(*) FROM edit_session WHERE closed_at IS NULL") == "0";
             }) && ok;
    }
    return ok ? 0 : 1;
}

} // namespace morvane
