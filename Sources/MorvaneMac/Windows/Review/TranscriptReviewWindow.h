#pragma once

#include "MorvaneCore/Editing/CutTranscriptDuration.h"
#include "MorvaneCore/Retake/ProjectPackageStore+Retake.h"
#include "MorvaneMac/App/MainMenu.h"
#include "MorvaneMac/Diagnostics/DiagnosticCode.h"
#include "MorvaneMac/Presentation/ExportController.h"
#include "MorvaneMac/Presentation/PreviewDiagnostic.h"
#include "MorvaneMac/Presentation/ReviewButtonState.h"
#include "MorvaneMac/Presentation/SourceRowPlayback.h"
#include "MorvaneMac/Windows/Presenters.h"
#include "MorvaneMac/Windows/Review/CutPreviewController.h"
#include "MorvaneMac/Windows/Review/ReviewServiceCalls.h"
#include "MorvaneMedia/Player/AudioOutput.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QCheckBox;
class QComboBox;
class QAction;
class QLabel;
class QMenuBar;
class QPushButton;
class QScrollArea;

namespace morvane {

class DesktopProjectService;
class ReviewDisclosureSection;
class ReviewWorkspaceSplitView;
class StudioSidebar;
class StudioToolsButton;
class PassageTakeControls;
class PlayerView;
class TakeGroupControls;
class TranscriptTableController;
struct TakeGroupEdit;

// The transcript review window of one project package: the transcript as a
// table, a picker of the project's cuts, the cut's length and preview state,
// and every review control enabled by one rule. It holds one edit session of
// the package while open. Interface thread only; service calls run on
// worker threads and report back through queued calls.
class TranscriptReviewWindow : public QWidget, public EditCommandTarget {
public:
    // The window's smallest size; it opens at 1440 x 1000 where the screen
    // has room.
    static constexpr int smallestWidth = 900;
    static constexpr int smallestHeight = 660;

    TranscriptReviewWindow(std::filesystem::path package, std::shared_ptr<DesktopProjectService> service,
                           Presenters presenters, std::shared_ptr<ExportController> exports = nullptr);
    // With substitute load and close calls and no service, for tests that
    // hold those calls; the editing actions need the service.
    TranscriptReviewWindow(std::filesystem::path package, ReviewServiceCalls calls, Presenters presenters,
                           std::shared_ptr<ExportController> exports = nullptr);
    ~TranscriptReviewWindow() override;

    std::function<void()> onShowSequence = [] {};
    std::function<void()> onShowSettings = [] {};

    // Reloads everything from the package; cancels the running job first.
    void refresh();
    // Shows the cut chosen in the picker.
    void selectCut();
    void updateButtons();
    ReviewButtonState::Input buttonInput(const TranscriptReviewRow* row) const;
    void apply(const ReviewButtonState& state);
    // The review's actions; each starts the action of its name.
    //
    // Editing (TranscriptReviewWindowEditing.cpp).
    void removeUtterance();
    void restoreUtterance();
    void undoEdit();
    void redoEdit();
    void adjustBoundaries();
    void adjustRetakeEdges();
    void restoreBoundaries();
    void correctText();
    void revertText();
    void shortenPause();
    void removeEnclosedGaps();

    // What an edit does to the window once the service has saved it.
    struct EditOutcome {
        enum class Then { applyCut, selectAndRefresh, refresh };
        Then then = Then::refresh;
        // applyCut: the creator cut the service returned;
        // selectAndRefresh: the cut to select before reloading.
        std::optional<EditingCutSnapshot> cut;
        std::optional<CutVariantID> select;
        // applyCut: the status to show in place of the saved-edit text.
        std::optional<std::string> status;
    };
    // One edit's service work: runs on a worker thread with the window's
    // service and package and the job's stop token; throws to fail.
    using EditWork =
        std::function<EditOutcome(DesktopProjectService&, const std::filesystem::path&, std::stop_token)>;
    // The one road of every edit: cancels the running job, stops playback
    // when asked, sets busy, runs `work` as the window's job, then applies
    // its outcome, or shows the action's failure sentence with `code`.
    void performEdit(DiagnosticCode code, std::string message, bool stopsPlayback, EditWork work);
    // Gives the window the application's menu bar, whose Edit menu's Undo and
    // Redo follow the window's Undo and Redo buttons; `commands` must outlive
    // the window.
    void installMenu(MenuCommands& commands);
    QMenuBar* menuBar() const { return menuBar_; }
    // The Edit menu's commands when no text field has the focus.
    void performEditCommand(EditCommand command) override;

    // Panels, row playback, re-run, import and reports
    // (TranscriptReviewWindowPanels.cpp).
    void selectStorySection();
    void restoreStorySection();
    void removeStorySection();
    void loadStorySections();
    void loadTakeControls();
    void playSelected();
    void playKept();
    void playPassage(const std::string& group, const std::string& candidate);
    void reanalyzeText();
    void importCleanup();
    void showPossibleRetakes();
    void showAnalysisUsage();
    // The section chosen in the section picker, or null.
    const StorySectionSnapshot* selectedStorySection() const;
    // Restores (true) or removes (false) the chosen section of the selected cut.
    void editStorySection(bool included);
    // Requests of the take and passage panels.
    void editGroup(const TakeGroupEdit& edit);
    void ignoreAlternatives(const PossibleAlternativesID& suggestion);
    TakeGroupControls* takeControls = nullptr;
    PassageTakeControls* passageControls = nullptr;

    // Preview, approval and export (TranscriptReviewWindowPreview.cpp).
    void approveSelectedCut();
    void exportSelectedCut();
    void cancelExport();
    // The preview controller's failure: the diagnostic in the status line
    // and in an alert on the window.
    void showPreviewFailure(std::exception_ptr error, PreviewDiagnostic::Rule phase);
    // A later approval or a completed export: a preview or approval failure
    // still in the status line no longer holds, so it goes.
    void clearStaleFailure();
    // Makes the sound output of each window's player; a null output (the
    // default) or one that cannot start keeps time silently.
    using AudioOutputMaker = std::function<std::unique_ptr<AudioOutput>(std::shared_ptr<const PlaybackClock>)>;
    static AudioOutputMaker& audioOutputMaker();

    // Writes the loaded transcript version's evidence to a file the creator
    // chooses; outside the window's job, and allowed while busy.
    void saveTranscriptionEvidence();
    // The file name the save panel proposes: "/" and control characters of
    // the id become "_", so the id cannot point the name elsewhere.
    static std::string evidenceFileName(const TranscriptVersionID& transcript);
    // Before quitting: ends the open session and then calls `done`.
    void prepareForTermination(std::function<void()> done);

    bool isBusy() const { return busy_; }
    bool isTaskRunning() const { return static_cast<bool>(task_); }
    void cancelTask();
    const std::optional<EditSessionID>& editSession() const { return editSession_; }
    const std::vector<EditingCutSnapshot>& cuts() const { return cuts_; }
    const std::optional<CutVariantID>& selectedCutID() const { return selectedCutID_; }
    const EditingCutSnapshot* selectedCut() const;

    // Controls, for the layout and for tests.
    std::unique_ptr<TranscriptTableController> transcript;
    std::unique_ptr<CutPreviewController> preview;
    std::shared_ptr<SourceRowPlayback> rowPlayback;
    std::shared_ptr<ExportController> exports;
    QPushButton* shortenPauseButton;
    QPushButton* removeEnclosedGapsButton;
    QLabel* cutDuration;
    QLabel* cutDurationBreakdown;
    // A line-limited label (two lines, a longer text cut with "…").
    QLabel* status;
    QPushButton* playButton;
    QPushButton* approveButton;
    QLabel* previewDetails;
    QPushButton* exportButton;
    QPushButton* cancelExportButton;
    QLabel* exportDetails;
    QPushButton* reloadButton;
    QComboBox* cutPicker;
    QPushButton* removeButton;
    QPushButton* restoreButton;
    QPushButton* boundaryButton;
    QPushButton* retakeTrimButton;
    QPushButton* restoreBoundaryButton;
    QPushButton* correctionButton;
    QPushButton* revertTextButton;
    QPushButton* reanalyzeButton;
    QCheckBox* previousAnalysisButton;
    QPushButton* importCleanupButton;
    QPushButton* playKeptButton;
    QLabel* cleanupSummary;
    QPushButton* possibleRetakesButton;
    QPushButton* usageButton;
    QPushButton* undoButton;
    QPushButton* redoButton;
    QComboBox* sectionPicker;
    QLabel* storyDetails;
    QPushButton* restoreSectionButton;
    QPushButton* removeSectionButton;
    PlayerView* playerView;
    QPushButton* evidenceButton;
    ReviewDisclosureSection* storySection = nullptr;
    StudioToolsButton* filterButton = nullptr;
    StudioToolsButton* moreButton = nullptr;
    ReviewWorkspaceSplitView* workspace = nullptr;
    StudioSidebar* sidebar = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct LoadResult;
    struct Job {
        std::stop_source stop;
    };

    void buildWorkspace();
    // Puts `text` in the status line. Its tool tip is always the text shown
    // now, never one an earlier message left.
    void showStatus(const QString& text);
    void exportStateChanged();
    void windowWillClose();
    void commitLoad(const std::shared_ptr<Job>& job, LoadResult result);
    void failLoad(std::exception_ptr error);
    void chooseCut(const EditingReviewSnapshot& review);
    void storeBegunSession(const std::shared_ptr<Job>& job, const EditSessionID& session);
    void endSessionInBackground();
    bool playable(const std::optional<std::vector<SourceMediaRange>>& ranges) const;

    std::filesystem::path package_;
    // Absent only in tests that substitute `calls_`.
    std::shared_ptr<DesktopProjectService> service_;
    ReviewServiceCalls calls_;
    Presenters presenters_;
    QWidget* toolbar_ = nullptr;
    QWidget* statusStrip_ = nullptr;
    // Holds the content below the menu bar.
    QScrollArea* page_ = nullptr;

    std::optional<std::string> durationBreakdownKey_;
    std::optional<CutTranscriptDuration> durationBreakdown_;
    bool exportRequestBusy_ = false;
    // The preview or approval failure the status line was last given.
    QString shownFailure_;
    std::map<CutVariantID, CutPreviewSnapshot> previews_;
    std::map<CutVariantID, TextCleanupApplication> cleanupReviews_;
    bool reanalysisAvailable_ = false;
    std::optional<CutVariantID> lastDefaultCleanID_;
    std::optional<EditSessionID> editSession_;
    std::map<CutVariantID, EditHistoryAvailability> history_;
    std::map<CutVariantID, TakeGroupReviewSnapshot> takeReviews_;
    std::map<CutVariantID, StoryCutSnapshot> stories_;
    std::vector<EditingCutSnapshot> cuts_;
    std::optional<CutVariantID> selectedCutID_;
    std::optional<CutVariantID> currentCreatorID_;
    std::optional<TranscriptReviewSnapshot> snapshot_;
    std::shared_ptr<Job> task_;
    bool busy_ = false;
    // The close path's session end, which quitting waits for.
    std::shared_future<void> closingSessionEnd_;

    // Editing (TranscriptReviewWindowEditing.cpp).
    void editSelected(bool included);
    void reverseSelected(bool redo);
    // The Edit menu's Undo and Redo take the buttons' state.
    void syncEditMenu();
    // Shows a failed edit's report, unless its job was cancelled.
    void failEdit(const std::shared_ptr<Job>& job, std::exception_ptr error, DiagnosticCode code,
                  const std::string& message);
    // Reads the edited cut's details on the job, then shows the cut selected
    // with its new length; a failure is reported as the edit's.
    void applyEditedCut(const std::shared_ptr<Job>& job, EditingCutSnapshot edited, EditSessionID session,
                        DiagnosticCode code, std::string message, std::optional<std::string> savedStatus = {});
    void placeEditedCut(const EditingCutSnapshot& edited);
    void commitEditedCut(const std::shared_ptr<Job>& job, const EditingCutSnapshot& edited, EditedCutDetails details,
                         std::optional<TextCleanupApplication> cleanup, const std::optional<std::string>& savedStatus);
    // Cancels the running job, stops playback when asked, marks the window
    // busy and makes the new job the window's.
    std::shared_ptr<Job> beginJob(bool stopsPlayback);
    // Ends a job that changed nothing: the window is editable again.
    void finishEditJob(const std::shared_ptr<Job>& job);
    void changeBoundaries(std::optional<int64_t> startUS, std::optional<int64_t> endUS);
    void saveText(std::optional<std::string> text);
    // The AI cut edges' two dialogs and their edit, on the job.
    void chooseRetakeEdges(const std::shared_ptr<Job>& job, const EditingCutSnapshot& cut,
                           const EditSessionID& session, const std::vector<RetakeTrimSnapshot>& trims);
    QMenuBar* menuBar_ = nullptr;
    QAction* undoAction_ = nullptr;
    QAction* redoAction_ = nullptr;

    // Preview, approval and export (TranscriptReviewWindowPreview.cpp).
    TranscriptReviewWindow(std::filesystem::path package, ReviewServiceCalls calls,
                           std::shared_ptr<DesktopProjectService> service, Presenters presenters,
                           std::shared_ptr<ExportController> exports);
    // The window's one player, shared by the preview and row playback, and
    // the controllers on it; the export controller when none was given.
    void setUpPreview();
    std::shared_ptr<PlayerExecutor> playerExecutor_;
    std::shared_ptr<Player> player_;

    // Panels, row playback, re-run, import and reports
    // (TranscriptReviewWindowPanels.cpp).
    using PlaybackParts = std::vector<std::pair<std::filesystem::path, SourceMediaRange>>;
    using PlaybackFetch = std::function<PlaybackParts(DesktopProjectService&, const std::filesystem::path&)>;
    // Makes the panels and connects them; before the layout is built.
    void setUpPanels();
    // The panels' part of updateButtons().
    void updatePanels();
    // The chosen story section's part of the button input.
    void addStorySection(ReviewButtonState::Input& input) const;
    // Runs `fetch` as the window's job and hands its parts to the row player.
    void startPlayback(DiagnosticCode code, std::string message, PlaybackFetch fetch);
    // Reads a report beside the window's job and shows it in a sheet.
    void showReport(DiagnosticCode code, std::string message, bool usage);
};

} // namespace morvane
