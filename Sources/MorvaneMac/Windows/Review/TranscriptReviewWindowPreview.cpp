/*
 * Builds TranscriptReviewWindow's preview side and runs approval and export of the selected cut.
 * One TimelinePlayer, driven by a QtPlayerExecutor and a steady clock, serves both the cut preview
 * controller and single-row playback; the export controller is created here when none was
 * supplied. Callbacks from both players reach the window through a QPointer to report status, busy
 * state, playback position and failures, and starting a preview stops row playback. A failure is
 * shown on the status line, recorded in shownFailure_, and opened as a sheet after the failing
 * step has returned. A later success clears the line only if it still shows that failure.
 */
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneMac/App/QtPlayerExecutor.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Service/DesktopProjectService.h"
#include "MorvaneMac/Windows/PanelFolders.h"
#include "MorvaneMac/Windows/Review/PlayerView.h"
#include "MorvaneMac/Windows/Review/ReviewJobs.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"
#include "MorvaneMedia/Player/TimelinePlayer.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace morvane {

namespace {

// QString::fromStdString reads the std::string as UTF-8.
QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// The default maker returns no audio output. Because a writable reference to the static is
// returned, assigning a new maker affects every window set up after that.
TranscriptReviewWindow::AudioOutputMaker& TranscriptReviewWindow::audioOutputMaker() {
    static AudioOutputMaker maker = [](std::shared_ptr<const PlaybackClock>) { return nullptr; };
    return maker;
}

void TranscriptReviewWindow::setUpPreview() {
    auto executor = std::make_shared<QtPlayerExecutor>();
    auto clock = std::make_shared<SteadyPlaybackClock>();
    std::unique_ptr<AudioOutput> audio;
    try {
        // An empty std::function would throw if called, so it is checked first; the maker may also
        // return null.
        if (audioOutputMaker()) audio = audioOutputMaker()(clock);
    } catch (...) {
        // No sound device: the player keeps time silently.
    }
    auto player = std::make_shared<TimelinePlayer>(executor, clock, playerView->output(), std::move(audio));
    playerExecutor_ = executor;
    player_ = player;
    playerView->attach(player);
    // The factories below hold the player only weakly, so they do not keep it alive; once it is
    // gone they throw CancellationError instead of building an item.
    std::weak_ptr<TimelinePlayer> weakPlayer = player;

    preview = std::make_unique<CutPreviewController>(
        CutPreviewController::Environment{player, executor, clock,
                                          [weakPlayer](const CutComposition& composition) {
                                              auto player = weakPlayer.lock();
                                              if (!player) throw CancellationError();
                                              return player->makeItem(composition);
                                          }},
        service_, package_);
    preview->playerView = playerView;
    // A row is a one-range composition of its whole clip, read through the
    // same decoder as the cut.
    rowPlayback = SourceRowPlayback::create(
        player, executor, [weakPlayer](const std::filesystem::path& file, std::stop_token stop) {
            // The scope gives the job's stop token to the work done while the whole-file
            // composition is built.
            const TaskContext::Scope scope(TaskContext().withStopToken(stop));
            // The clip id is the file path as a string.
            CutComposition composition = AVFoundationCutPreview::wholeFile(file, SourceClipID(file.string()));
            auto player = weakPlayer.lock();
            if (!player) throw CancellationError();
            return player->makeItem(std::move(composition));
        });
    // The window makes its own export controller only when none was supplied, on the same executor
    // as the player.
    if (!exports) exports = std::make_shared<ExportController>(package_, service_, executor);

    QPointer<TranscriptReviewWindow> self(this);
    preview->onStatus = [self](std::string text) {
        if (self) self->showStatus(q(text));
    };
    preview->onBusy = [self](bool busy) {
        if (!self) return;
        // The preview's busy state becomes the window's busy_, which blocks edits while the
        // preview works.
        self->busy_ = busy;
        self->updateButtons();
    };
    preview->onPosition = [self](std::optional<TranscriptPlaybackPosition> position) {
        if (self) self->transcript->highlightPreview(position);
    };
    preview->onPreviewRecorded = [self](CutVariantID id, CutPreviewSnapshot snapshot) {
        // insert_or_assign replaces any earlier snapshot for the same cut; exportSelectedCut
        // checks these snapshots before it exports.
        if (self) self->previews_.insert_or_assign(std::move(id), std::move(snapshot));
    };
    preview->onFailure = [self](std::exception_ptr error, PreviewDiagnostic::Rule phase) {
        if (self) self->showPreviewFailure(error, phase);
    };
    preview->onControlsChanged = [self] {
        if (self) self->updateButtons();
    };
    // Whatever starts one playback first stops the other.
    preview->onWillPlay = [self] {
        if (self) self->rowPlayback->stop();
    };

    rowPlayback->onPosition = [self](std::optional<TranscriptPlaybackPosition> position) {
        if (self) self->transcript->highlightPreview(position);
    };
    rowPlayback->onFailure = [self](std::exception_ptr error, DiagnosticCode code, std::string message) {
        if (!self) return;
        const std::string text = ReviewDiagnostics::report(error, code, message);
        self->showStatus(q(text));
    };
    rowPlayback->onMessage = [self](std::string text) {
        if (self) self->showStatus(q(text));
    };
}

void TranscriptReviewWindow::showPreviewFailure(std::exception_ptr error, PreviewDiagnostic::Rule phase) {
    const std::string message = PreviewDiagnostic::message(error, phase);
    showStatus(q(message));
    // Remembered so that clearStaleFailure can tell whether the status line still shows this text.
    shownFailure_ = q(message);
    // Shown once the failing step has finished, so the controller is never
    // re-entered from inside the alert.
    QPointer<TranscriptReviewWindow> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, message] {
            if (!self) return;
            AlertRequest request;
            request.message = q(L("Preview could not finish"));
            request.informative =
                q(message + "\n" +
                  L("Your saved cut is unchanged. Share this diagnostic to help identify the failure."));
            request.buttons = {q(L("OK"))};
            // A sheet on this window only: the project window stays usable.
            self->presenters_.alerts->beginSheet(self, request, nullptr);
        },
        Qt::QueuedConnection);
}

void TranscriptReviewWindow::clearStaleFailure() {
    // Only while the line still shows it: whatever was written since stays.
    if (!shownFailure_.isEmpty() && status->text() == shownFailure_) {
        status->clear();
        status->setToolTip(QString());
    }
    // Forgotten in every case, so a later call does not compare against old text.
    shownFailure_.clear();
}

void TranscriptReviewWindow::approveSelectedCut() {
    const EditingCutSnapshot* selected = selectedCut();
    if (busy_ || !selected || !service_) return;
    // Any running task is cancelled and the preview paused before the window is marked busy.
    cancelTask();
    preview->pause();
    busy_ = true;
    updateButtons();

    // The job is assigned directly to task_, so a later cancelTask can stop it.
    auto job = std::make_shared<Job>();
    task_ = job;
    QPointer<TranscriptReviewWindow> self(this);
    inBackground([self, job, cut = *selected, service = service_, package = package_] {
        // The scope gives the job's stop token to both service calls below.
        const TaskContext::Scope scope(TaskContext().withStopToken(job->stop.get_token()));
        std::exception_ptr error;
        std::optional<CutPreviewSnapshot> fresh;
        try {
            service->approve(package, cut);
            // After approval the preview snapshot is read again, so the stored snapshot includes
            // the approval that export checks.
            fresh = service->previewCut(package, cut.id, false);
        } catch (...) {
            error = std::current_exception();
        }
        onInterface(self, [job, id = cut.id, fresh, error](TranscriptReviewWindow& window) {
            if (window.task_ == job) window.task_.reset();
            // The fresh snapshot is stored before the cancellation check: the
            // store holds the approval either way.
            if (fresh) window.previews_.insert_or_assign(id, *fresh);
            if (job->stop.stop_requested() || (error && isCancellation(error))) return;
            if (error) {
                const std::string text = ReviewDiagnostics::report(
                    error, DiagnosticCode::previewApprove,
                    L("The approval was not saved. Watch the full preview of the current cut and make sure its "
                      "clips are available."));
                window.showStatus(q(text));
                // Recorded so that a later successful approval can clear this message.
                window.shownFailure_ = q(text);
            } else {
                window.clearStaleFailure();
            }
            window.busy_ = false;
            window.updateButtons();
        });
    });
}

void TranscriptReviewWindow::exportSelectedCut() {
    const EditingCutSnapshot* selected = selectedCut();
    // Export needs an idle window, no running export and a selected cut, and the stored preview
    // for that cut must report canExport.
    if (busy_ || exports->isRunning() || !selected) return;
    const auto stored = previews_.find(selected->id);
    if (stored == previews_.end() || !stored->second.canExport()) return;
    SavePanelRequest request;
    request.title = q(L("Export the approved cut"));
    request.message =
        q(L("Choose a new file. Existing files are never replaced. You can keep editing while the export renders."));
    request.defaultName = "kestrove.mp4";
    request.filter = q(L("MPEG-4 movie (*.mp4)"));
    request.defaultSuffix = "mp4";
    request.folder = PanelFolders::besidePackage(package_);
    const auto destination = presenters_.panels->chooseSaveLocation(this, request);
    if (!destination) return;
    // The panel ran its own event loop: look again.
    const EditingCutSnapshot* cut = selectedCut();
    if (!cut) return;
    // Both playbacks are stopped and the transcript highlight cleared before the export starts.
    rowPlayback->stop();
    preview->stop();
    transcript->highlightPreview(std::nullopt);
    exports->exportCut(*cut, *destination);
}

// Cancels the export through the controller the window holds, which may be shared with other
// windows of the package.
void TranscriptReviewWindow::cancelExport() { exports->cancel(); }

} // namespace morvane
