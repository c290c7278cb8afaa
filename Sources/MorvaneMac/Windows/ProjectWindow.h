#pragma once

#include "MorvaneCloud/Access/CloudAccess.h"
#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/Sequence/MediaCompatibility.h"
#include "MorvaneCore/Transcription/TranscriptionProgress.h"
#include "MorvaneMac/App/MainMenu.h"
#include "MorvaneMac/Diagnostics/DiagnosticCode.h"
#include "MorvaneMac/Service/DesktopSnapshot.h"
#include "MorvaneMac/Windows/Presenters.h"
#include "MorvaneMac/Windows/ReviewWindowFactory.h"
#include "MorvaneMac/Windows/WindowTaskRunner.h"

#include <QMainWindow>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace morvane {

class CloudSettingsWindow;
class MediaCompatibilityError;
class ProjectWindowContent;
class SequenceTableController;
struct ServiceGraph;

// The application's one project window: create or open a package, add,
// order, leave out and relink its clips, confirm the sequence, back it up,
// check it for recovery, and open the review. Every project action that
// yields a new snapshot runs through one runner: at most one at a time, a
// second one dropped silently, its failure shown in the status and detail
// lines with the action's diagnostic code.
//
// Interface thread only; the service is called only inside the runner's
// tasks.
class ProjectWindow : public QMainWindow, public MenuCommands {
public:
    // `reviews` may be absent: then the review button does nothing.
    ProjectWindow(std::shared_ptr<ServiceGraph> graph, Presenters presenters,
                  std::shared_ptr<ReviewWindowFactory> reviews = nullptr, Clock clock = systemNow);
    ~ProjectWindow() override;

    ProjectWindowContent* content() const { return content_; }
    SequenceTableController* tableController() const { return tableController_.get(); }
    const std::optional<DesktopSnapshot>& snapshot() const { return snapshot_; }
    bool busy() const { return busy_; }
    const std::optional<TranscriptionProgress>& transcriptionProgress() const { return transcriptionProgress_; }
    const std::optional<std::string>& activeCloudWork() const { return activeCloudWork_; }
    bool trackingTranscription() const { return trackingTranscription_; }
    ReviewWindowHandle* reviewWindow() const { return reviewWindow_.get(); }
    const std::shared_ptr<ExportHandle>& exportController() const { return exportController_; }
    CloudSettingsWindow* cloudSettings() const { return cloudSettings_.get(); }

    // Actions.
    void open(const std::filesystem::path& url);
    void createProject();
    void openProject();
    void backupProject();
    void showRecovery();
    void importClips();
    void setClip(int row, bool included);
    void moveUp() { move(-1); }
    void moveDown() { move(+1); }
    void relinkSelectedClip();
    void confirm();
    void reviewTranscript();
    void showCloudSettings();
    void stopTranscription();
    void applySavedTiming();
    // Cloud actions.
    void startTranscription();
    void startAnalysis();
    void retryCleanup();

    // The status after a stopped run, from its saved progress when there is one.
    static std::string stoppedMessage(const std::optional<TranscriptionProgress>& progress);
    // What quitting or closing warns about; nothing when nothing paid or
    // half-rendered would be lost.
    static std::optional<std::string> interruptionWarning(const std::optional<std::string>& cloudWork,
                                                          bool exporting);

    // The quit question. Answers false (keep running) or true, in which case
    // every task is cancelled, the review window prepares for the end, and
    // `reply` runs once on the interface thread when that is over.
    bool confirmTermination(std::function<void()> reply);
    // Stops every task without asking and lets the review window prepare for
    // the end; `done` runs once on the interface thread when that is over.
    void endWork(std::function<void()> done);
    // Asks the running work to stop, without waiting.
    void stopAllWork();
    // Runs `body` on the window's runner as a tracked or untracked project
    // action (see the class comment). Tests and the cloud actions use it.
    void run(const std::string& status, DiagnosticCode code, bool notifyAnalysisCompletion, bool trackTranscription,
             std::function<DesktopSnapshot()> operation);
    // Accepts one progress record from any thread; the newest waits for the
    // interface thread, which drops a shown run's older record.
    void postProgress(const TranscriptionProgress& progress);

    // Quitting from the menu, and a close the creator agreed to; the
    // application sets them.
    std::function<void()> onQuit;
    std::function<void()> onClosed;

    // MenuCommands
    void showAbout(QWidget* window) override;
    void showSettings() override { showCloudSettings(); }
    void quit() override;
    void newProject() override { createProject(); }
    void openHelp() override;
    void saveDiagnostics(QWidget* window) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct ProgressMailbox;

    void wireActions();
    void updateControls();
    void refreshTable();
    void showSnapshot();
    void renderTranscriptionProgress();
    void acceptProgress(const TranscriptionProgress& progress);
    static void deliver(const std::shared_ptr<ProgressMailbox>& mailbox, const TranscriptionProgress& progress);
    void move(int offset);
    void revise(const DesktopSnapshot& snapshot, const RecordingSequence& sequence, std::vector<SourceClipID> order,
                std::set<SourceClipID> excluded);
    void showCompatibilityError(const MediaCompatibilityError& error);
    void finishRun();
    // The saved progress of the package's latest run; nothing when it cannot
    // be read.
    std::optional<TranscriptionProgress> latestProgress(const std::filesystem::path& url) const;
    void runTracked(bool transcriptionOnly, std::optional<CloudAccess::ValidationTicket> ticket);
    bool confirmInterruption(const std::string& warning, const std::string& action);
    void setDetail(const std::string& text, bool toolTip);
    void setStatus(const std::string& text);

    std::shared_ptr<ServiceGraph> graph_;
    Presenters presenters_;
    std::shared_ptr<ReviewWindowFactory> reviews_;
    Clock clock_;
    ProjectWindowContent* content_;
    std::unique_ptr<SequenceTableController> tableController_;
    std::unique_ptr<CloudSettingsWindow> cloudSettings_;
    std::optional<DesktopSnapshot> snapshot_;
    std::vector<MediaCompatibilityIssue> issues_;
    bool busy_ = false;
    WindowTaskRunner runner_;
    std::unique_ptr<ReviewWindowHandle> reviewWindow_;
    std::shared_ptr<ExportHandle> exportController_;
    std::optional<TranscriptionProgress> transcriptionProgress_;
    QTimer* progressTimer_ = nullptr;
    bool trackingTranscription_ = false;
    std::optional<std::string> activeCloudWork_;
    std::shared_ptr<ProgressMailbox> mailbox_;
    // A close the creator already agreed to; the next close event passes.
    bool closeAccepted_ = false;
};

} // namespace morvane
