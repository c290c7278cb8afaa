/*
 * Drives one project window: it holds a snapshot of the project and its recording sequence,
 * derives every button state from that snapshot and a busy flag, and sends each user action
 * through run(), which executes a service call on the runner and swaps in the snapshot that call
 * returns. Progress records from a running transcription reach the interface thread through a
 * shared mailbox that merges them into one queued call, while a one-second timer redraws the
 * progress panel as time passes. Backup and the recovery report use the runner directly with their
 * own completion handlers. Closing or quitting asks first while cloud work or an export is active,
 * then cancels the runner, the export and any review task.
 */
#include "MorvaneMac/Windows/ProjectWindow.h"

#include "MorvaneCore/Sequence/MediaCompatibility.h"
#include "MorvaneCore/Sequence/SourceAvailability.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMac/Presentation/AnalysisPresentation.h"
#include "MorvaneMac/Presentation/CompatibilityPresentation.h"
#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Presentation/ReviewPresentation.h"
#include "MorvaneMac/Presentation/TranscriptionProgressPresentation.h"
#include "MorvaneMac/Service/ServiceGraph.h"
#include "MorvaneMac/Windows/CloudSettingsWindow.h"
#include "MorvaneMac/Windows/KeyboardWalk.h"
#include "MorvaneMac/Windows/PanelFolders.h"
#include "MorvaneMac/Windows/ProjectWindowContent.h"
#include "MorvaneMac/Windows/ScreenFit.h"
#include "MorvaneMac/Windows/SequenceTableController.h"
#include "MorvaneCore/Concurrency/TaskContext.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <mutex>

namespace morvane {
namespace {

// Converts with QString::fromStdString, which reads the bytes as UTF-8.
QString q(const std::string& text) { return QString::fromStdString(text); }

// The return after the switch covers a value outside the listed cases, such as one cast from an
// integer, and shows it as a draft.
std::string statusWord(RecordingSequence::Status status) {
    switch (status) {
    case RecordingSequence::Status::draft: return L("Draft");
    case RecordingSequence::Status::confirmed: return L("Confirmed");
    case RecordingSequence::Status::superseded: return L("Superseded");
    }
    return L("Draft");
}

// As with the other word helpers, an unlisted value falls back to the "could not be read" wording.
std::string exportStatusSentence(ExportRecoveryStatus::Availability availability) {
    using Availability = ExportRecoveryStatus::Availability;
    switch (availability) {
    case Availability::available: return L("Export file verified");
    case Availability::missing: return L("Export file missing or moved");
    case Availability::changed: return L("Export file changed since it was made");
    case Availability::unreadable: return L("Export file could not be read");
    case Availability::unverified: return L("Older export cannot be verified");
    case Availability::unfinished: return L("Export did not finish; it is not retried on its own");
    }
    return L("Export file could not be read");
}

// An unlisted run state reads as failed.
std::string runStateWord(TranscriptionRunState state) {
    switch (state) {
    case TranscriptionRunState::requested: return L("requested");
    case TranscriptionRunState::processing: return L("in progress");
    case TranscriptionRunState::sealed: return L("finished");
    case TranscriptionRunState::failed: return L("failed");
    }
    return L("failed");
}

// An unlisted cleanup status reads as failed.
std::string cleanupWord(TranscriptionCleanupStatus status) {
    switch (status) {
    case TranscriptionCleanupStatus::notRequired: return L("not needed");
    case TranscriptionCleanupStatus::pending: return L("pending");
    case TranscriptionCleanupStatus::succeeded: return L("done");
    case TranscriptionCleanupStatus::failed: return L("failed");
    }
    return L("failed");
}

} // namespace

// The newest record waits here for the interface thread; at most one queued
// call is in flight, so a fast run cannot flood the event queue.
struct ProjectWindow::ProgressMailbox {
    // Guards the three fields below; worker threads and the interface thread both take it.
    std::mutex lock;
    // Cleared by the destructor, so a record delivered or a call already queued after that point
    // finds null and does nothing.
    ProjectWindow* window = nullptr;
    // Only the latest record is kept: a new one overwrites any the interface thread has not read
    // yet.
    std::optional<TranscriptionProgress> newest;
    // True from the moment a call is queued until that call empties the mailbox, so later records
    // only replace newest instead of queuing more calls.
    bool posted = false;
};

// Builds the layout, then connects buttons and the table. The mailbox is created here and shared
// with every progress sink, so it can outlive the window.
ProjectWindow::ProjectWindow(std::shared_ptr<ServiceGraph> graph, Presenters presenters,
                             std::shared_ptr<ReviewWindowFactory> reviews, Clock clock)
    : graph_(std::move(graph)),
      presenters_(std::move(presenters)),
      reviews_(std::move(reviews)),
      clock_(std::move(clock)),
      content_(new ProjectWindowContent),
      runner_(this),
      mailbox_(std::make_shared<ProgressMailbox>()) {
    // Lets deliver() address queued calls to this window until the destructor clears it.
    mailbox_->window = this;
    setWindowTitle(q(L("kestrove \u2014 Recording sequence")));
    resize(1040, 740);
    setMinimumSize(860, 680);
    setMenuBar(MainMenu::build(this, *this));
    // The content keeps the window's minimum and scrolls on a smaller screen.
    content_->setMinimumSize(minimumSize() - QSize(0, menuBar()->sizeHint().height()));
    setCentralWidget(ScreenFit::scrollingPage(content_));
    // Runs after the central widget is set, so the full size is known when the window is placed.
    ScreenFit::keepOnScreen(this);

    // Redraws the panel every second even without new records, because the presentation is
    // computed against the current time.
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(1000);
    connect(progressTimer_, &QTimer::timeout, this, [this] { renderTranscriptionProgress(); });

    // Buttons are wired before the table controller exists; updateControls() treats a missing
    // controller as no selected row.
    wireActions();
    tableController_ = std::make_unique<SequenceTableController>(content_->table);
    tableController_->onInclusionChange = [this](int row, bool included) { setClip(row, included); };
    tableController_->onSelectionChange = [this] { updateControls(); };
    // With no snapshot yet, New and Open are the only buttons that updateControls() enables.
    refreshTable();
    updateControls();
}

ProjectWindow::~ProjectWindow() {
    // Taken under the lock so a worker in deliver() either finishes with the live window or sees
    // null; the mailbox stays alive through the shared pointers in sinks and queued calls.
    std::lock_guard guard(mailbox_->lock);
    mailbox_->window = nullptr;
}

void ProjectWindow::wireActions() {
    // Each entry pairs a button with the member function its click runs.
    const std::vector<std::pair<QPushButton*, void (ProjectWindow::*)()>> actions = {
        {content_->newButton, &ProjectWindow::createProject},
        {content_->openButton, &ProjectWindow::openProject},
        {content_->importButton, &ProjectWindow::importClips},
        {content_->upButton, &ProjectWindow::moveUp},
        {content_->downButton, &ProjectWindow::moveDown},
        {content_->relinkButton, &ProjectWindow::relinkSelectedClip},
        {content_->confirmButton, &ProjectWindow::confirm},
        {content_->reviewButton, &ProjectWindow::reviewTranscript},
        {content_->backupButton, &ProjectWindow::backupProject},
        {content_->recoveryButton, &ProjectWindow::showRecovery},
        {content_->settingsButton, &ProjectWindow::showCloudSettings},
        {content_->analyzeButton, &ProjectWindow::startAnalysis},
        {content_->transcribeButton, &ProjectWindow::startTranscription},
        {content_->cleanupButton, &ProjectWindow::retryCleanup},
        {content_->cancelTranscription, &ProjectWindow::stopTranscription},
    };
    for (const auto& [button, action] : actions) {
        // The init-capture copies the member pointer, so each connection keeps its action after
        // this local vector is gone.
        connect(button, &QPushButton::clicked, this, [this, action = action] { (this->*action)(); });
    }
}

void ProjectWindow::setStatus(const std::string& text) { content_->status->setText(q(text)); }

// With toolTip set, the same text is repeated as the tooltip; passing false clears any earlier
// tooltip.
void ProjectWindow::setDetail(const std::string& text, bool toolTip) {
    content_->detail->setText(q(text));
    content_->detail->setToolTip(toolTip ? q(text) : QString());
}

void ProjectWindow::updateControls() {
    // B busy, S snapshot loaded, Q sequence present, C sequence confirmed, T current transcript
    // present, K current AI clean cut present.
    const bool B = busy_;
    const bool S = snapshot_.has_value();
    const bool Q = S && snapshot_->sequence.has_value();
    const bool C = Q && snapshot_->sequence->status == RecordingSequence::Status::confirmed;
    const bool T = S && snapshot_->project.state.currentTranscriptVersionID.has_value();
    const bool K = S && snapshot_->project.state.currentAICleanCutID.has_value();
    // -1 means no selection or no controller yet.
    const int r = tableController_ ? tableController_->selectedRow() : -1;
    const int n = Q ? static_cast<int>(snapshot_->sequence->members.size()) : 0;

    // Reduce motion counts as off: the indicator runs while the window works.
    content_->progress->setVisible(B);

    // Button titles depend only on whether a transcript and a clean cut exist.
    const AnalysisPresentation analysis(T, K);
    content_->analyzeButton->setText(ProjectWindowContent::buttonTitle(analysis.analyzeTitle));
    content_->analyzeButton->setAccessibleName(q(analysis.analyzeTitle));
    content_->reviewButton->setText(ProjectWindowContent::buttonTitle(analysis.reviewTitle));
    content_->reviewButton->setAccessibleName(q(analysis.reviewTitle));

    bool anyIncluded = false;
    if (Q) {
        // Confirm needs at least one included member; a sequence whose clips are all left out
        // cannot be confirmed.
        for (const auto& member : snapshot_->sequence->members) anyIncluded = anyIncluded || member.isIncluded;
    }
    content_->newButton->setEnabled(!B);
    content_->transcribeButton->setEnabled(!B && C);
    content_->analyzeButton->setEnabled(!B && C && T);
    content_->cleanupButton->setEnabled(!B && S);
    content_->openButton->setEnabled(!B);
    content_->importButton->setEnabled(!B && S);
    content_->backupButton->setEnabled(!B && S);
    content_->recoveryButton->setEnabled(!B && S);
    content_->reviewButton->setEnabled(!B && S && T);
    // Example with n = 3: row 0 enables only Down, row 2 only Up, row 1 both; -1 disables both and
    // Relink.
    content_->upButton->setEnabled(!B && r > 0);
    content_->downButton->setEnabled(!B && r >= 0 && r < n - 1);
    content_->relinkButton->setEnabled(!B && r >= 0 && r < n);
    content_->confirmButton->setEnabled(!B && Q && anyIncluded);

    const auto& configured = graph_->service->configuredTranscription();
    // Hidden only when a transcription provider is configured and its provider string equals the
    // one tested here; with no provider configured the button stays visible.
    content_->cleanupButton->setVisible(!(configured && configured->provider == "doubao"));
    KeyboardWalk::showBusy(this, B);
}

void ProjectWindow::refreshTable() {
    // Nothing to update before the constructor creates the controller.
    if (!tableController_) return;
    std::vector<SequenceMember> members;
    if (snapshot_ && snapshot_->sequence) members = snapshot_->sequence->members;
    // Hands over a copy of the members, or an empty list without a sequence, together with the
    // compatibility issues from the last confirm and the busy flag.
    tableController_->update(std::move(members), issues_, busy_);
}

void ProjectWindow::showSnapshot() {
    // Without a snapshot the labels keep whatever they showed before.
    if (!snapshot_) return;
    const auto& project = snapshot_->project;
    content_->title->setText(q(project.name));

    std::string notice;
    if (const auto& recovery = snapshot_->recovery) {
        // One missing prepared audio file, or a missing cache directory, is enough for the notice.
        if (!recovery->cacheDirectoryPresent || recovery->unavailableAudioCaches >= 1) {
            notice = L("Some temporary files are missing. Your saved edits are intact.") + " ";
        }
        // Counts exports in any state other than available; three exports with one missing and one
        // changed give "(2)".
        int64_t attention = 0;
        for (const auto& entry : recovery->exports) {
            if (entry.availability != ExportRecoveryStatus::Availability::available) ++attention;
        }
        // The count is int64_t to match the %lld placeholder.
        if (attention > 0) notice += L("Saved exports need attention (%lld). See Recovery status.", attention);
    }
    content_->recoveryNotice->setText(q(notice));
    setWindowFilePath(q(project.packageURL.string()));
    content_->subtitle->setText(q(L("Check the clip order and choose which clips to use. Leaving a clip out never "
                                    "deletes the original file.")));

    // A project without a sequence shows its package path as the detail and stops here.
    if (!snapshot_->sequence) {
        setStatus(L("Project ready \u2014 add your clips"));
        content_->detail->setText(q(project.packageURL.string()));
        return;
    }
    const auto& sequence = *snapshot_->sequence;
    // Only included clips count, both for the total in the status line and for the availability
    // check.
    std::set<SourceClipID> included;
    for (const auto& member : sequence.members) {
        if (member.isIncluded) included.insert(member.source.id);
    }
    // Counts the included clips that the availability report says cannot be found.
    const auto unavailable =
        static_cast<int64_t>(SourceAvailabilityReport(sequence).unavailableRequiredClipIDs(included).size());
    // For instance revision 4 of a draft with 5 included clips gives "Revision 4 · Draft · 5 clips
    // in use".
    std::string status = L("Revision %lld \u00B7 %@ \u00B7 %lld clips in use", sequence.revisionNumber,
                           statusWord(sequence.status), static_cast<int64_t>(included.size()));
    std::string detail =
        unavailable > 0
            ? L("%lld clips in use cannot be found. Relink them to preview or export the parts that need them; "
                "everything else still plays.",
                unavailable)
            : L("Clips are ordered by their recording time. Reorder or leave out clips, then check and confirm the "
                "sequence.");
    // Once confirmed, the analysis wording replaces the ordering advice, and a relink reminder is
    // appended when any included clip is missing.
    if (sequence.status == RecordingSequence::Status::confirmed) {
        const AnalysisPresentation analysis(project.state.currentTranscriptVersionID.has_value(),
                                            project.state.currentAICleanCutID.has_value());
        status = analysis.title;
        detail = analysis.detail;
        if (unavailable > 0) {
            detail += " " + L("Some clips cannot be found. Relink them before previewing or exporting the parts that "
                              "use them.");
        }
    }
    setStatus(status);
    setDetail(detail, true);
}

void ProjectWindow::renderTranscriptionProgress() {
    // With no record, both the panel and the stop button are hidden and the button disabled.
    if (!transcriptionProgress_) {
        content_->transcriptionPanel->hide();
        content_->cancelTranscription->hide();
        content_->cancelTranscription->setEnabled(false);
        return;
    }
    // The injected clock is used when present, otherwise the system time; the presentation derives
    // its wording and fraction from the record and that time.
    const TranscriptionProgressPresentation presentation(*transcriptionProgress_,
                                                         secondsSince1970(clock_ ? clock_() : systemNow()));
    content_->transcriptionPanel->show();
    content_->transcriptionTitle->setText(q(presentation.title));
    content_->transcriptionDetail->setText(q(presentation.detail));

    auto* bar = content_->transcriptionBar;
    // Reads the bar as a fraction of barSteps; a bar 250 steps above its minimum out of 1000
    // barSteps reads as 0.25.
    const double shown = static_cast<double>(bar->value() - bar->minimum()) / ProjectWindowContent::barSteps;
    // Skips the animation when the fraction has not moved, so timer ticks on an unchanged record
    // start nothing.
    if (std::abs(shown - presentation.fraction) > 0.000001) {
        // Parented to the bar and deleted when stopped, so every change leaves no animation
        // behind.
        auto* animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(250);
        animation->setEndValue(static_cast<int>(std::lround(presentation.fraction * ProjectWindowContent::barSteps)));
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    bar->setAccessibleDescription(q(presentation.title + ", " + presentation.detail));

    // Stop is offered only for a run this window started as tracked and that the presentation
    // still treats as active; in that case the status line follows the panel title.
    const bool stoppable = trackingTranscription_ && presentation.isActive;
    content_->cancelTranscription->setVisible(stoppable);
    content_->cancelTranscription->setEnabled(stoppable);
    if (stoppable) setStatus(presentation.title);
}

// Same path as worker-side sinks, so records from both are merged alike.
void ProjectWindow::postProgress(const TranscriptionProgress& progress) { deliver(mailbox_, progress); }

// Takes the mailbox rather than the window, so a worker may call it after the window is gone. If
// three records arrive before the interface thread runs, only one call is queued and it delivers
// the third.
void ProjectWindow::deliver(const std::shared_ptr<ProgressMailbox>& mailbox, const TranscriptionProgress& progress) {
    std::lock_guard guard(mailbox->lock);
    // A destroyed window takes no more records.
    if (!mailbox->window) return;
    mailbox->newest = progress;
    // A call is already queued and will pick up this newer record.
    if (mailbox->posted) return;
    mailbox->posted = true;
    QMetaObject::invokeMethod(
        mailbox->window,
        [mailbox] {
            // Empties the mailbox and clears posted under the lock, so any record arriving after
            // this point queues a fresh call.
            std::optional<TranscriptionProgress> newest;
            ProjectWindow* window = nullptr;
            {
                std::lock_guard inner(mailbox->lock);
                newest.swap(mailbox->newest);
                mailbox->posted = false;
                window = mailbox->window;
            }
            // The window is read again here, so a call that runs after destruction does nothing.
            if (window && newest) window->acceptProgress(*newest);
        },
        Qt::QueuedConnection);
}

void ProjectWindow::acceptProgress(const TranscriptionProgress& progress) {
    // Records of one run can arrive out of order; the panel never goes back.
    if (transcriptionProgress_ && transcriptionProgress_->runID == progress.runID &&
        progress.updatedAt < transcriptionProgress_->updatedAt) {
        // An older record of the same run is dropped; a record from a different run replaces the
        // current one whatever its time, and an equal time is accepted.
        return;
    }
    transcriptionProgress_ = progress;
    renderTranscriptionProgress();
}

// The shared path for actions that return a new snapshot: it marks the window busy, runs operation
// on the runner, then installs the result or shows the failure. notifyAnalysisCompletion asks for
// the completion sheet, and trackTranscription turns on live progress and the stop button.
void ProjectWindow::run(const std::string& status, DiagnosticCode code, bool notifyAnalysisCompletion,
                        bool trackTranscription, std::function<DesktopSnapshot()> operation) {
    // A second request while busy is dropped without a message.
    if (busy_ || runner_.isRunning()) return;
    busy_ = true;
    trackingTranscription_ = trackTranscription;
    if (trackTranscription) {
        // The stored sentence is what close and quit warnings show while this run is active.
        activeCloudWork_ = notifyAnalysisCompletion ? L("Transcription and the AI Rough Cut request are still running")
                                                    : L("Transcription is still running");
        // A tracked run starts with an empty panel; its records arrive through the mailbox.
        transcriptionProgress_.reset();
        progressTimer_->start();
    } else {
        activeCloudWork_.reset();
        content_->transcriptionPanel->hide();
    }
    // Issues from an earlier confirm are cleared, so the table stops marking those rows.
    issues_.clear();
    setStatus(status);
    setDetail("", false);
    updateControls();
    refreshTable();

    // The saved progress is read in the task too, never on this thread: after
    // an untracked action's success, and after a stop.
    struct Result {
        // Holds the snapshot an operation produced.
        std::optional<DesktopSnapshot> snapshot;
        // Holds the progress read after that operation.
        std::optional<TranscriptionProgress> progress;
    };
    // The service is copied into the task, so the body touches no member of the window.
    const auto service = graph_->service;
    // The package on show when the run starts; after a stop its saved progress is read from this
    // path.
    const std::optional<std::filesystem::path> shownPackage =
        snapshot_ ? std::optional(snapshot_->project.packageURL) : std::nullopt;
    // Written by the body only when it is cancelled and read by the completion only after the body
    // has thrown.
    auto stoppedProgress = std::make_shared<std::optional<TranscriptionProgress>>();
    auto body = [operation = std::move(operation), service, trackTranscription, shownPackage, stoppedProgress] {
        DesktopSnapshot result;
        try {
            result = operation();
        } catch (...) {
            // Only a cancellation with a package on show reads progress; a failed read leaves it
            // empty.
            if (TaskContext::isCancelled() && shownPackage) {
                try {
                    *stoppedProgress = service->latestTranscriptionProgress(*shownPackage);
                } catch (...) {
                    stoppedProgress->reset();
                }
            }
            // Rethrows the original exception, so the outcome still reports the failure or the
            // cancellation.
            throw;
        }
        std::optional<TranscriptionProgress> progress;
        // Tracked runs already got their progress through the mailbox; for other actions a failed
        // read just means no panel rather than a failed action.
        if (!trackTranscription) {
            try {
                progress = service->latestTranscriptionProgress(result.project.packageURL);
            } catch (...) {
                progress.reset();
            }
        }
        return std::pair<DesktopSnapshot, std::optional<TranscriptionProgress>>(std::move(result), std::move(progress));
    };
    using Outcome = std::pair<DesktopSnapshot, std::optional<TranscriptionProgress>>;
    // The completion may run after the window is destroyed; the guard turns it into a no-op.
    QPointer<ProjectWindow> self(this);
    runner_.run<Outcome>(std::move(body), [self, code, notifyAnalysisCompletion, trackTranscription, shownPackage,
                                           stoppedProgress](TaskOutcome<Outcome> outcome) {
        if (!self) return;
        ProjectWindow& window = *self;
        if (outcome.succeeded()) {
            DesktopSnapshot result = std::move(outcome.value->first);
            // A result without recovery data keeps the previous recovery data when it is for the
            // same package, so the recovery notice survives edits such as a reorder.
            if (!result.recovery && window.snapshot_ &&
                window.snapshot_->project.packageURL == result.project.packageURL) {
                result.recovery = window.snapshot_->recovery;
            }
            window.snapshot_ = std::move(result);
            // Tracked runs keep the last record from the mailbox instead.
            if (!trackTranscription) window.transcriptionProgress_ = std::move(outcome.value->second);
            window.showSnapshot();
            const auto& state = window.snapshot_->project.state;
            // The sheet appears only if the caller asked for it and both a transcript and an AI
            // clean cut now exist.
            const bool sheet = notifyAnalysisCompletion && state.currentTranscriptVersionID &&
                               state.currentAICleanCutID;
            // Called before the sheet is shown, so the controls are enabled again behind it.
            window.finishRun();
            if (sheet) {
                // Deferred to the next event-loop turn, so the sheet starts after this completion
                // has returned.
                QTimer::singleShot(0, &window, [self] {
                    if (!self) return;
                    AlertRequest request{q(L("Analysis complete")),
                                         q(L("Your transcript and AI Rough Cut are saved. Review the suggested "
                                             "removals and preview the cut next. Every AI suggestion can be "
                                             "restored.")),
                                         {q(L("Review now")), q(L("Later"))}};
                    // Escape and the close box mean "Later": only the first
                    // button opens the review.
                    request.dismissal = 1;
                    self->presenters_.alerts->beginSheet(self, request, [self](int answer) {
                        // self is checked again because the sheet can outlive the window.
                        if (answer == 1000 && self) self->reviewTranscript();
                    });
                });
            }
            return;
        }
        try {
            std::rethrow_exception(outcome.error);
        } catch (const MediaCompatibilityError& error) {
            // A compatibility failure lists its issues per clip instead of a general diagnostic.
            window.showCompatibilityError(error);
        } catch (...) {
            if (!outcome.cancelled) {
                window.setStatus(L("Couldn\u2019t complete this action"));
                window.setDetail(ReviewDiagnostics::describe(outcome.error, code), true);
            } else {
                // A stop shows the progress the body read, which can be empty, and the message
                // counts the clips saved from it.
                if (shownPackage) window.transcriptionProgress_ = *stoppedProgress;
                window.setStatus(stoppedMessage(window.transcriptionProgress_));
                window.setDetail("", false);
            }
        }
        // Every failure path, including a cancellation, ends here and clears the busy state.
        window.finishRun();
    });
}

void ProjectWindow::finishRun() {
    // Tracking is cleared before the redraw, so the stop button hides while the panel itself stays
    // if a record is kept.
    progressTimer_->stop();
    trackingTranscription_ = false;
    activeCloudWork_.reset();
    busy_ = false;
    renderTranscriptionProgress();
    refreshTable();
    updateControls();
}

void ProjectWindow::stopTranscription() {
    // Only a tracked run can be stopped from this button.
    if (!trackingTranscription_) return;
    // Cancels the runner; the ending, status and progress come later through the cancellation
    // branch of run().
    runner_.cancel();
    // Disabled at once so the request cannot be repeated while the task winds down.
    content_->cancelTranscription->setEnabled(false);
    setStatus(L("Stopping transcription. Finished clips are kept\u2026"));
}

std::string ProjectWindow::stoppedMessage(const std::optional<TranscriptionProgress>& progress) {
    // With completedClips 3 and totalClips 5 the middle reads "3 of 5 clips saved."; with no
    // record a general sentence is used.
    const std::string middle = progress ? L("%lld of %lld clips saved.", progress->completedClips, progress->totalClips)
                                        : L("Completed clips are saved.");
    return L("Transcription stopped.") + " " + middle + " " + L("Transcribe again to continue with the unfinished clips.");
}

// ---------------------------------------------------------------------------
// Project actions

void ProjectWindow::open(const std::filesystem::path& url) {
    const auto service = graph_->service;
    // Opening replaces the whole snapshot with whatever the service returns for this path.
    run(L("Opening project\u2026"), DiagnosticCode::projectOpen, false, false, [service, url] { return service->open(url); });
}

void ProjectWindow::openProject() {
    OpenPanelRequest request;
    request.title = q(L("Open a Kestrove project"));
    // A package is a folder here.
    request.directories = true;
    request.folder = PanelFolders::projects(*graph_->preferences);
    const auto chosen = presenters_.panels->chooseFile(this, request);
    if (!chosen) return;
    // Remembers the chosen location as the next starting folder for project panels.
    PanelFolders::remember(*graph_->preferences, PanelFolders::projectsKey, *chosen);
    open(*chosen);
}

void ProjectWindow::createProject() {
    SavePanelRequest request;
    request.title = q(L("Create a kestrove project"));
    request.defaultName = q(L("Untitled") + ".morvane");
    request.filter = q(L("Kestrove project")) + " (*.morvane)";
    request.defaultSuffix = "morvane";
    request.folder = PanelFolders::projects(*graph_->preferences);
    const auto chosen = presenters_.panels->chooseSaveLocation(this, request);
    if (!chosen) return;
    PanelFolders::remember(*graph_->preferences, PanelFolders::projectsKey, *chosen);
    const auto service = graph_->service;
    // The chosen path is captured by value for the task.
    run(L("Creating project\u2026"), DiagnosticCode::projectCreate, false, false,
        [service, url = *chosen] { return service->create(url); });
}

void ProjectWindow::backupProject() {
    // Returns at once while busy or with no project open.
    if (busy_ || !snapshot_) return;
    SavePanelRequest request;
    request.title = q(L("Back up this project"));
    request.defaultName = q(snapshot_->project.name + " " + L("Backup") + ".morvane");
    request.message = q(L("Saves the transcript, AI results and your edits. Original clips, temporary files and "
                          "exported videos are not copied. Choose a new name."));
    request.folder = PanelFolders::projects(*graph_->preferences);
    const auto destination = presenters_.panels->chooseSaveLocation(this, request);
    // Checked again after the panel returns, so a backup does not start if work began or the
    // project closed while the panel was shown.
    if (!destination || busy_ || !snapshot_) return;
    PanelFolders::remember(*graph_->preferences, PanelFolders::projectsKey, *destination);
    // Bypasses run(): no progress panel, issues stay, and the snapshot is not replaced; only the
    // status and detail change when it ends.
    busy_ = true;
    updateControls();
    const auto service = graph_->service;
    QPointer<ProjectWindow> self(this);
    // Source and destination paths are copied, so the task does not read the snapshot.
    runner_.run<void>([service, source = snapshot_->project.packageURL,
                       destination = *destination] { service->backup(source, destination); },
                      [self, destination = *destination](TaskOutcome<void> outcome) {
                          if (!self) return;
                          if (outcome.succeeded()) {
                              self->setStatus(L("Project backup saved"));
                              self->content_->detail->setText(
                                  q(destination.string() + "\n" +
                                    L("The backup holds the project data only. Keep your original clips separately.")));
                          } else {
                              self->setStatus(L("Backup not saved"));
                              self->content_->detail->setText(
                                  q(ReviewDiagnostics::describe(outcome.error, DiagnosticCode::projectBackup)));
                          }
                          self->busy_ = false;
                          self->updateControls();
                      });
}

// Reopens the project on the runner to get fresh recovery data, then shows it as a modal text
// report.
void ProjectWindow::showRecovery() {
    if (busy_ || !snapshot_) return;
    busy_ = true;
    updateControls();
    setStatus(L("Checking saved files and clips\u2026"));
    const auto service = graph_->service;
    QPointer<ProjectWindow> self(this);
    using Outcome = std::pair<DesktopSnapshot, std::vector<TranscriptionRunSnapshot>>;
    runner_.run<Outcome>(
        [service, url = snapshot_->project.packageURL] {
            DesktopSnapshot opened = service->open(url);
            // Only a report needs the runs.
            std::vector<TranscriptionRunSnapshot> runs;
            // The cloud run list is read only when recovery data came back.
            if (opened.recovery) runs = service->cloudRunStatus(url);
            return Outcome(std::move(opened), std::move(runs));
        },
        [self](TaskOutcome<Outcome> outcome) {
            if (!self) return;
            ProjectWindow& window = *self;
            // Captures the window by reference; it is called only while self is still valid.
            const auto finish = [&window] {
                window.busy_ = false;
                window.refreshTable();
                window.updateControls();
            };
            if (!outcome.succeeded()) {
                window.setStatus(L("Recovery check failed"));
                window.content_->detail->setText(
                    q(ReviewDiagnostics::describe(outcome.error, DiagnosticCode::projectRecovery)));
                finish();
                return;
            }
            // The snapshot is replaced even when it carries no recovery data; in that case no
            // report is shown.
            window.snapshot_ = std::move(outcome.value->first);
            window.showSnapshot();
            if (!window.snapshot_->recovery) {
                finish();
                return;
            }
            const auto& recovery = *window.snapshot_->recovery;
            std::vector<std::string> paragraphs;
            paragraphs.push_back(L("The project file holds your transcript, AI results and edits. Your original clips "
                                   "stay where they are and are not copied."));
            paragraphs.push_back(recovery.cacheDirectoryPresent
                                     ? L("Temporary files are present. They can be deleted safely; Kestrove recreates "
                                         "them when needed.")
                                     : L("Temporary files are missing. Your transcript, AI results and edits are "
                                         "intact."));
            paragraphs.push_back(L("Missing prepared audio files: %lld. They are recreated when needed; nothing "
                                   "starts on its own.",
                                   recovery.unavailableAudioCaches));
            for (const auto& run : outcome.value->second) {
                // One line per cloud run, with its state and cleanup status.
                paragraphs.push_back(L("Cloud transcription %@; provider cleanup %@.", runStateWord(run.state),
                                       cleanupWord(run.cleanupStatus)));
            }
            paragraphs.push_back(L("Doubao receives audio directly, so there is no uploaded file to delete afterwards; "
                                   "this says nothing about the provider\u2019s own logs. To finish an interrupted "
                                   "transcription, choose Transcribe with Doubao again: finished clips are reused and "
                                   "nothing resumes on its own."));
            if (window.snapshot_->sequence) {
                for (const auto& member : window.snapshot_->sequence->members) {
                    // Only clips whose location is not available are listed.
                    if (member.location.availability == SourceClipLocation::Availability::available) continue;
                    paragraphs.push_back(L("Clip cannot be used: %@ (%@)", member.source.originalFilename,
                                           ReviewPresentation::availability(member.location.availability)));
                }
            }
            if (recovery.exports.empty()) {
                paragraphs.push_back(L("No saved exports."));
            } else {
                for (const auto& entry : recovery.exports) {
                    paragraphs.push_back(L("%@: %@", exportStatusSentence(entry.availability),
                                           entry.path ? *entry.path : entry.id.rawValue));
                }
            }
            std::string text;
            // Joins the paragraphs with one blank line between each pair and none before the
            // first.
            for (const auto& paragraph : paragraphs) text += (text.empty() ? "" : "\n\n") + paragraph;
            auto* view = new QLabel(q(text));
            view->setWordWrap(true);
            view->setTextInteractionFlags(Qt::TextSelectableByMouse);
            view->setObjectName("recoveryReport");
            auto* scroll = new QScrollArea;
            scroll->setWidget(view);
            scroll->setWidgetResizable(true);
            // A fixed size with no horizontal bar makes long paths wrap and the report scroll
            // vertically.
            scroll->setFixedSize(520, 300);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            window.presenters_.alerts->runModal(
                &window, {q(L("Project recovery status")),
                          q(L("Missing temporary files or exports never remove your saved edits. Kestrove never "
                              "swaps in another file on its own; relink clips yourself.")),
                          {q(L("OK"))},
                          scroll});
            // Deleted after the modal returns; the scroll area owns the label set as its widget,
            // so that goes too.
            delete scroll;
            // The window can be destroyed while the modal runs, so the flags are reset only if it
            // still exists.
            if (self) finish();
        });
}

void ProjectWindow::importClips() {
    // Adding clips needs an open project.
    if (!snapshot_) return;
    OpenPanelRequest request;
    request.title = q(L("Add clips"));
    request.folder = PanelFolders::clips(*graph_->preferences);
    const auto chosen = presenters_.panels->chooseFiles(this, request);
    if (chosen.empty()) return;
    // Only the first chosen file's location is remembered.
    PanelFolders::remember(*graph_->preferences, PanelFolders::clipsKey, chosen.front());
    std::vector<Location> files;
    for (const auto& path : chosen) files.push_back(Location::file(path));
    const auto service = graph_->service;
    // The current sequence revision is passed when one exists, none otherwise.
    std::optional<SequenceRevisionID> revision;
    if (snapshot_->sequence) revision = snapshot_->sequence->id;
    run(L("Reading clips and recording their identities\u2026"), DiagnosticCode::projectImport, false, false,
        [service, files, project = snapshot_->project, revision] {
            return service->importMedia(files, project, revision);
        });
}

// Rebuilds the full order and excluded set from the current members, toggles one clip and submits
// the whole sequence as a revision. With A included, B excluded and C included, unchecking row 0
// gives order A, B, C and excluded {A, B}.
void ProjectWindow::setClip(int row, bool included) {
    if (!snapshot_ || !snapshot_->sequence) return;
    const auto& members = snapshot_->sequence->members;
    // An out-of-range row is ignored.
    if (row < 0 || row >= static_cast<int>(members.size())) return;
    std::set<SourceClipID> excluded;
    std::vector<SourceClipID> order;
    for (const auto& member : members) {
        order.push_back(member.source.id);
        if (!member.isIncluded) excluded.insert(member.source.id);
    }
    const auto& id = members[static_cast<size_t>(row)].source.id;
    if (included) {
        excluded.erase(id);
    } else {
        excluded.insert(id);
    }
    revise(*snapshot_, *snapshot_->sequence, std::move(order), std::move(excluded));
}

// Swaps the selected clip with the one offset rows away, keeping every inclusion flag. With A, B,
// C, row 1 and offset -1, the order becomes B, A, C.
void ProjectWindow::move(int offset) {
    if (!snapshot_ || !snapshot_->sequence) return;
    const auto& members = snapshot_->sequence->members;
    const int count = static_cast<int>(members.size());
    const int row = tableController_->selectedRow();
    if (row < 0 || row >= count) return;
    const int target = row + offset;
    // Moving past either end is ignored.
    if (target < 0 || target >= count) return;
    std::vector<SourceClipID> order;
    std::set<SourceClipID> excluded;
    for (const auto& member : members) {
        order.push_back(member.source.id);
        if (!member.isIncluded) excluded.insert(member.source.id);
    }
    std::swap(order[static_cast<size_t>(row)], order[static_cast<size_t>(target)]);
    revise(*snapshot_, *snapshot_->sequence, std::move(order), std::move(excluded));
}

// Only the project and sequence from the snapshot are sent; the order and excluded set are moved
// into the task.
void ProjectWindow::revise(const DesktopSnapshot& snapshot, const RecordingSequence& sequence,
                           std::vector<SourceClipID> order, std::set<SourceClipID> excluded) {
    const auto service = graph_->service;
    run(L("Saving the clip order\u2026"), DiagnosticCode::projectSequence, false, false,
        [service, project = snapshot.project, sequence, order = std::move(order), excluded = std::move(excluded)] {
            return service->revise(project, sequence, order, excluded);
        });
}

void ProjectWindow::relinkSelectedClip() {
    if (!snapshot_ || !snapshot_->sequence) return;
    const auto& members = snapshot_->sequence->members;
    const int row = tableController_->selectedRow();
    if (row < 0 || row >= static_cast<int>(members.size())) return;
    // Copied, so the filename and ID stay fixed while the panel is open.
    const auto member = members[static_cast<size_t>(row)];
    OpenPanelRequest request;
    request.title = q(L("Find %@", member.source.originalFilename));
    request.prompt = q(L("Check and relink"));
    request.folder = PanelFolders::clips(*graph_->preferences);
    const auto chosen = presenters_.panels->chooseFile(this, request);
    if (!chosen) return;
    PanelFolders::remember(*graph_->preferences, PanelFolders::clipsKey, *chosen);
    const auto service = graph_->service;
    // The service checks that the chosen file matches the clip ID before it is used.
    run(L("Checking that the selected file is the same video\u2026"), DiagnosticCode::projectRelink, false, false,
        [service, id = member.source.id, file = Location::file(*chosen), project = snapshot_->project] {
            return service->relink(id, file, project);
        });
}

void ProjectWindow::confirm() {
    if (!snapshot_ || !snapshot_->sequence) return;
    const auto service = graph_->service;
    run(L("Checking the clips before confirming\u2026"), DiagnosticCode::projectConfirm, false, false,
        [service, project = snapshot_->project, revision = snapshot_->sequence->id] {
            return service->confirm(project, revision);
        });
}

void ProjectWindow::showCompatibilityError(const MediaCompatibilityError& error) {
    // Stored for the table; finishRun() refreshes it after this call.
    issues_ = error.report.issues;
    setStatus(L("Sequence not confirmed \u2014 some clips do not match or cannot be found"));
    std::string text;
    for (const auto& issue : error.report.issues) {
        // Used when no member carries the issue's clip ID.
        std::string filename = L("Clip");
        if (snapshot_ && snapshot_->sequence) {
            for (const auto& member : snapshot_->sequence->members) {
                if (member.source.id == issue.clipID) {
                    filename = member.source.originalFilename;
                    break;
                }
            }
        }
        // One line per issue, followed by a single line of advice.
        text += CompatibilityPresentation::issueDescription(issue, filename) + "\n";
    }
    text += L("Leave those clips out or add matching originals, then try again.");
    setDetail(text, true);
}

// Reached from the cloud settings callback; ignored while busy or with no project.
void ProjectWindow::applySavedTiming() {
    if (busy_ || !snapshot_) return;
    const auto service = graph_->service;
    run(L("Applying the timing setting to the saved transcript\u2026"), DiagnosticCode::projectTiming, false, false,
        [service, url = snapshot_->project.packageURL] { return service->applySavedDoubaoTiming(url); });
}

// ---------------------------------------------------------------------------
// Cloud actions

void ProjectWindow::startTranscription() {
    // Needs a sequence and an idle window.
    if (busy_ || !snapshot_ || !snapshot_->sequence) return;
    // Without a cloud-access object, or when its authorization check fails, the settings window
    // opens instead of the prompt.
    if (!graph_->cloudAccess || !graph_->cloudAccess->doubaoSafelyAuthorized()) {
        showCloudSettings();
        return;
    }
    const int answer = presenters_.alerts->runModal(
        this, {q(L("Transcribe with Doubao?")),
               q(L("Sends the audio of the confirmed clips to Doubao and saves a new transcript. If an earlier run "
                   "stopped partway, finished clips are reused and only the rest are sent. Earlier transcripts and "
                   "edits stay in the project\u2019s history. This does not create a rough cut. Doubao may charge "
                   "your account.")),
               {q(L("Cancel")), q(L("Transcribe"))}});
    // Any answer other than 1001 returns without starting anything.
    if (answer != 1001) return;
    std::optional<CloudAccess::ValidationTicket> ticket;
    try {
        // The authorization is captured on this thread before the task starts; a failure sends the
        // user to settings.
        ticket = graph_->service->captureTranscriptionAuthorization();
    } catch (...) {
        showCloudSettings();
        return;
    }
    // true runs transcription only, without the completion sheet.
    runTracked(true, std::move(ticket));
}

void ProjectWindow::startAnalysis() {
    if (busy_ || !snapshot_ || !snapshot_->sequence) return;
    if (!graph_->cloudAccess || !graph_->cloudAccess->statusSafelyAuthorized()) {
        showCloudSettings();
        return;
    }
    const auto& state = snapshot_->project.state;
    // The title follows progress: no transcript, transcript only, or both present.
    const std::string title = !state.currentTranscriptVersionID ? L("Start analysis")
                              : !state.currentAICleanCutID     ? L("Continue analysis")
                                                               : L("Run analysis again");
    const std::string first =
        !state.currentTranscriptVersionID
            ? L("Sends audio to Doubao for a transcript, then the transcript text to GPT-5.6 Sol for a reversible AI "
                "Rough Cut.")
            : L("Creates a reversible AI Rough Cut from your transcript using GPT-5.6 Sol. If the saved transcript was "
                "made with different transcription settings, a new Doubao transcript is created first. You do not "
                "need this to review the transcript.");
    const int answer = presenters_.alerts->runModal(
        this, {q(L("%@?", title)),
               q(first + " " + L("Your own provider accounts are charged. Review every AI suggestion; every removal "
                                 "can be restored.")),
               {q(L("Cancel")), q(title)}});
    // Any answer other than 1001 returns without starting anything.
    if (answer != 1001) return;
    std::optional<CloudAccess::ValidationTicket> ticket;
    try {
        ticket = graph_->service->captureCloudAuthorization();
    } catch (...) {
        showCloudSettings();
        return;
    }
    // false runs transcription and the rough cut, and asks for the completion sheet.
    runTracked(false, std::move(ticket));
}

void ProjectWindow::runTracked(bool transcriptionOnly, std::optional<CloudAccess::ValidationTicket> ticket) {
    // Runs tracked; the status text and diagnostic code depend on transcriptionOnly, and the
    // completion sheet is requested only for the full analysis.
    const auto service = graph_->service;
    // Records go through the mailbox, which outlives the window and drops
    // them once it is gone.
    auto sink = [mailbox = mailbox_](const TranscriptionProgress& progress) { deliver(mailbox, progress); };
    run(transcriptionOnly ? L("Transcribing with Doubao\u2026") : L("Preparing your transcript and AI Rough Cut\u2026"),
        transcriptionOnly ? DiagnosticCode::projectTranscribe : DiagnosticCode::projectAnalyze, !transcriptionOnly, true,
        [service, url = snapshot_->project.packageURL, sequence = snapshot_->sequence->id, ticket, transcriptionOnly,
         sink] { return service->startAnalysis(url, sequence, ticket, transcriptionOnly, sink); });
}

void ProjectWindow::retryCleanup() {
    if (busy_ || !snapshot_) return;
    const auto service = graph_->service;
    run(L("Retrying cloud cleanup (nothing is uploaded)\u2026"), DiagnosticCode::projectCleanup, false, false,
        [service, url = snapshot_->project.packageURL] {
            // Reopens after the retry, so the snapshot and the cleanup status are refreshed.
            service->retryCloudCleanup(url);
            return service->open(url);
        });
}

// ---------------------------------------------------------------------------
// Other windows

void ProjectWindow::showCloudSettings() {
    // Created once and reused for later calls.
    if (!cloudSettings_) {
        // A window of its own, not a child of this one: a sheet on this
        // window blocks this window alone.
        cloudSettings_ = std::make_unique<CloudSettingsWindow>(graph_->cloud, graph_->preferences, presenters_, this);
    }
    QPointer<ProjectWindow> self(this);
    // Replaced on every call with a guarded callback, so it never reaches a destroyed window.
    cloudSettings_->applySavedTiming = [self] {
        if (self) self->applySavedTiming();
    };
    cloudSettings_->showSettings();
}

void ProjectWindow::reviewTranscript() {
    if (!snapshot_ || !reviews_) return;
    const auto& package = snapshot_->project.packageURL;
    // An open review of the same package is raised and refreshed; any other review window is
    // closed and replaced.
    if (reviewWindow_) {
        if (reviewWindow_->package() == package && reviewWindow_->isOpen()) {
            reviewWindow_->raise();
            reviewWindow_->refresh();
            return;
        }
        reviewWindow_->close();
        reviewWindow_.reset();
    }
    // The export controller is kept across review windows of the same package and recreated when
    // the package changes.
    if (!exportController_ || exportController_->package() != package) {
        exportController_ = reviews_->makeExportController(package, graph_->service);
    }
    QPointer<ProjectWindow> self(this);
    ReviewWindowCallbacks callbacks;
    // Brings this window forward when the review asks to show the sequence.
    callbacks.onShowSequence = [self] {
        if (!self) return;
        self->show();
        self->raise();
        self->activateWindow();
    };
    callbacks.onShowSettings = [self] {
        if (self) self->showCloudSettings();
    };
    // The review window's menu commands are routed back to this window.
    callbacks.menuCommands = this;
    reviewWindow_ = reviews_->openReview(package, graph_->service, exportController_, std::move(callbacks));
    reviewWindow_->raise();
    reviewWindow_->refresh();
}

// ---------------------------------------------------------------------------
// Quit and close

std::optional<std::string> ProjectWindow::interruptionWarning(const std::optional<std::string>& cloudWork,
                                                              bool exporting) {
    // No cloud work and no export: nothing to warn about.
    if (!cloudWork) {
        if (!exporting) return std::nullopt;
        return L("An export is still rendering.");
    }
    // Both active: the cloud sentence is extended with the export clause.
    if (exporting) return L("%@, and an export is still rendering.", *cloudWork);
    // Cloud work alone ends the sentence with a period.
    return *cloudWork + ".";
}

bool ProjectWindow::confirmInterruption(const std::string& warning, const std::string& action) {
    const int answer = presenters_.alerts->runModal(
        this, {q(warning),
               q(L("Stopping now keeps every transcript clip already saved; an unfinished export is discarded. You can "
                   "transcribe or export again later.")),
               {q(L("Keep Running")), q(action)}});
    // Only answer 1001, the button that names the action, allows the interruption.
    return answer == 1001;
}

void ProjectWindow::stopAllWork() {
    // Cancels the runner, then any running export and any running review task.
    runner_.cancel();
    if (exportController_ && exportController_->isExporting()) exportController_->cancelExport();
    if (reviewWindow_ && reviewWindow_->isTaskRunning()) reviewWindow_->cancelTask();
}

// Returns false when the user keeps work running; otherwise the reply is invoked later through
// endWork().
bool ProjectWindow::confirmTermination(std::function<void()> reply) {
    const bool exporting = exportController_ && exportController_->isExporting();
    if (const auto warning = interruptionWarning(activeCloudWork_, exporting)) {
        if (!confirmInterruption(*warning, L("Stop and Quit"))) return false;
    }
    endWork(std::move(reply));
    return true;
}

void ProjectWindow::endWork(std::function<void()> done) {
    stopAllWork();
    // Set before closing, so a later closeEvent() accepts without asking again.
    closeAccepted_ = true;
    if (reviewWindow_) {
        // The review window receives the callback for its own termination steps.
        reviewWindow_->prepareForTermination(std::move(done));
    } else {
        // Deferred, so the reply runs after confirmTermination() has returned true.
        QTimer::singleShot(0, this, std::move(done));
    }
}

void ProjectWindow::quit() {
    // Does nothing when no quit handler is set.
    if (onQuit) onQuit();
}

void ProjectWindow::closeEvent(QCloseEvent* event) {
    // The first close asks while work is active, stops it, and defers onClosed to the next
    // event-loop turn.
    if (!closeAccepted_) {
        const bool exporting = exportController_ && exportController_->isExporting();
        if (const auto warning = interruptionWarning(activeCloudWork_, exporting)) {
            if (!confirmInterruption(*warning, L("Stop and Close"))) {
                event->ignore();
                return;
            }
        }
        stopAllWork();
        closeAccepted_ = true;
        event->accept();
        if (onClosed) QTimer::singleShot(0, this, onClosed);
        return;
    }
    // A close already approved through endWork() or an earlier accept passes without asking.
    event->accept();
}

// ---------------------------------------------------------------------------
// Menu

void ProjectWindow::showAbout(QWidget* window) {
    // Falls back to this window when no parent is given.
    MainMenu::showAbout(window ? window : this, *presenters_.alerts);
}

void ProjectWindow::openHelp() { presenters_.web->open(QUrl(QString::fromUtf8(MainMenu::helpPage))); }

void ProjectWindow::saveDiagnostics(QWidget* window) {
    // As with the About box, a null window means this one.
    MainMenu::saveDiagnostics(window ? window : this, *presenters_.panels, *presenters_.alerts);
}

} // namespace morvane
