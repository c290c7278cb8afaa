/*
 * Builds and runs the transcript review window: a preview column and a transcript column in a
 * split view, the tool sections, a toolbar and a status strip, all placed by
 * ReviewWorkspaceRootView inside a scrolling page. refresh() loads the project's review on a
 * background thread, beginning an edit session when none is open, and passes the whole result to
 * commitLoad() on the interface thread, which replaces the window's state in one step and refills
 * the pickers and the table. Every later change ends in updateButtons(), which derives the labels,
 * the preview text and each control's enabled state from the selected cut, the snapshot and the
 * previews. Closing or termination stops the running job and ends the edit session in the
 * background, each end waiting for the one before.
 */
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"

#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Sequence/SourceAvailability.h"
#include "MorvaneCore/StoryCut/StoryCut.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Presentation/ReviewPresentation.h"
#include "MorvaneMac/Presentation/TranscriptTableLogic.h"
#include "MorvaneMac/Windows/KeyboardWalk.h"
#include "MorvaneMac/Windows/LineLimitedLabel.h"
#include "MorvaneMac/Windows/PanelFolders.h"
#include "MorvaneMac/Windows/Review/PassageTakeControls.h"
#include "MorvaneMac/Windows/Review/PlayerView.h"
#include "MorvaneMac/Windows/Review/ReviewJobs.h"
#include "MorvaneMac/Windows/Review/ReviewWorkspace.h"
#include "MorvaneMac/Windows/Review/TakeGroupControls.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMac/Windows/ReviewToolsStack.h"
#include "MorvaneMac/Windows/ScreenFit.h"
#include "MorvaneMac/Windows/SteadyScrollArea.h"
#include "MorvaneMac/Windows/StudioTheme.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTableView>
#include <QVBoxLayout>

#include <thread>

namespace morvane {

namespace {

// Treats the text as UTF-8, as QString::fromStdString does.
QString q(const std::string& text) { return QString::fromStdString(text); }

// A click on a control of `column` leaves the keyboard focus where it was; Tab
// still reaches every control. A control that took the focus with the click
// would hand it on as soon as it is disabled, as the preview's own buttons are
// while it prepares or seeks, and the focus would land on whatever comes next.
void focusOnlyByTab(QWidget* column) {
    // findChildren walks every descendant, so this must run once the column holds all its
    // controls; labels and text fields keep their own focus policy.
    for (QWidget* control : column->findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QAbstractSlider*>(control) ||
            qobject_cast<QComboBox*>(control)) {
            control->setFocusPolicy(Qt::TabFocus);
        }
    }
}

// A button title shows "&" as itself, not as a shortcut marker.
QPushButton* pushButton(const std::string& key) { return new QPushButton(q(L(key)).replace("&", "&&")); }

QLabel* wrappingLabel(const std::string& text) {
    auto* label = new QLabel(q(text));
    label->setWordWrap(true);
    return label;
}

// A label of at most `lines` lines: a longer text ends in "…" and shows
// whole in its tool tip.
LineLimitedLabel* lineLimitedLabel(int lines, const std::string& text) {
    auto* label = new LineLimitedLabel(lines);
    label->setText(q(text));
    return label;
}

// A null entry becomes a stretch, so row({title, nullptr, undoButton}) pushes the undo button to
// the right edge.
QWidget* row(std::initializer_list<QWidget*> views) {
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* view : views) {
        if (view) {
            layout->addWidget(view);
        } else {
            layout->addStretch(1);
        }
    }
    return widget;
}

// One place at the end of a row for `shown` and, in its stead, the `instead`
// row: as wide and as high as the wider and the higher of the two whichever
// shows, so that showing one for the other moves nothing around it.
QWidget* sharedPlace(QWidget* shown, std::initializer_list<QWidget*> instead) {
    // Both go into grid cell (0, 0) on top of each other; keeping their size while hidden lets the
    // cell stay as large as the largest of them whichever is visible.
    auto* place = new QWidget;
    auto* grid = new QGridLayout(place);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(shown, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(row(instead), 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    std::vector<QWidget*> views(instead);
    views.push_back(shown);
    for (QWidget* view : views) {
        QSizePolicy policy = view->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        view->setSizePolicy(policy);
    }
    return place;
}

QWidget* column(const std::vector<QWidget*>& views, int spacing) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* view : views) {
        layout->addWidget(view);
    }
    return widget;
}

// Shared look for the plain buttons: 14 px regular text and at least 32 high.
void commonLook(QPushButton* button) {
    QFont font = button->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    button->setFont(font);
    button->setMinimumHeight(32);
}

// Picks one of three texts from the cut and editing flags, appends the coverage note when part of
// the recording has no transcript, and puts any notice about unchecked cuts in front; two such
// cuts give "⚠️ A could not be checked: x B could not be checked: y It was left…" followed by the
// main text.
std::string loadStatus(const EditingReviewSnapshot& review) {
    std::string text;
    if (review.review.cleanCutReady) {
        text = review.review.editingEnabled
                   ? L("Cut ready \u00B7 Review the proposed removals. Orange notes mark lines that need your decision.")
                   : L("AI Rough Cut ready \u00B7 Editing is locked until the missing clips are relinked.");
    } else {
        text = L("Transcript ready \u00B7 Editing is locked until an AI Rough Cut has been generated.");
    }
    if (review.review.incompleteCoverage) {
        text += " " + L("Part of the recording has no transcript; that content is kept.");
    }
    if (!review.unavailableCuts.empty()) {
        std::string notice = "\u26A0\uFE0F ";
        for (size_t i = 0; i < review.unavailableCuts.size(); ++i) {
            const auto& cut = review.unavailableCuts[i];
            notice += (i == 0 ? "" : " ") + L("%@ could not be checked: %@", cut.kind, cut.reason);
        }
        notice += " " + L("It was left unchanged and is not shown. Back up the project before editing further.");
        text = notice + " " + text;
    }
    return text;
}

} // namespace

// Filled on the worker thread and moved whole to the interface thread; when `error` is set the
// other fields may be partly filled and commitLoad does not read them.
struct TranscriptReviewWindow::LoadResult {
    std::exception_ptr error;
    std::optional<bool> reanalysisAvailable;
    EditingReviewSnapshot review;
    std::vector<EditingCutSnapshot> cuts;
    std::map<CutVariantID, StoryCutSnapshot> stories;
    std::map<CutVariantID, TextCleanupApplication> cleanups;
    std::map<CutVariantID, EditHistoryAvailability> history;
    std::map<CutVariantID, CutPreviewSnapshot> previews;
};

// Derives the service calls from `service` and keeps the service itself as well.
TranscriptReviewWindow::TranscriptReviewWindow(std::filesystem::path package,
                                               std::shared_ptr<DesktopProjectService> service, Presenters presenters,
                                               std::shared_ptr<ExportController> exports)
    : TranscriptReviewWindow(std::move(package), ReviewServiceCalls::from(service), service, std::move(presenters),
                             std::move(exports)) {}

// For calls given directly: the window then holds no service object.
TranscriptReviewWindow::TranscriptReviewWindow(std::filesystem::path package, ReviewServiceCalls calls,
                                               Presenters presenters, std::shared_ptr<ExportController> exports)
    : TranscriptReviewWindow(std::move(package), std::move(calls), nullptr, std::move(presenters),
                             std::move(exports)) {}

TranscriptReviewWindow::TranscriptReviewWindow(std::filesystem::path package, ReviewServiceCalls calls,
                                               std::shared_ptr<DesktopProjectService> service, Presenters presenters,
                                               std::shared_ptr<ExportController> sharedExports)
    : exports(std::move(sharedExports)),
      shortenPauseButton(pushButton("Shorten pause\u2026")),
      removeEnclosedGapsButton(pushButton("Remove enclosed gaps")), cutDuration(new QLabel(q(L("Duration \u2014")))),
      cutDurationBreakdown(lineLimitedLabel(1, L("Speech \u2014 \u00B7 No speech \u2014"))),
      status(new LineLimitedLabel(2)), playButton(pushButton("Play selected line")),
      approveButton(pushButton("Approve this cut")), previewDetails(lineLimitedLabel(4, "")),
      exportButton(pushButton("Export MP4\u2026")), cancelExportButton(pushButton("Cancel export")),
      exportDetails(lineLimitedLabel(3, "")), reloadButton(pushButton("Refresh")), cutPicker(new QComboBox),
      removeButton(pushButton("Remove line")), restoreButton(pushButton("Keep / restore")),
      boundaryButton(pushButton("Adjust line ends\u2026")), retakeTrimButton(pushButton("Adjust AI cut edges\u2026")),
      restoreBoundaryButton(pushButton("Restore line ends")), correctionButton(pushButton("Correct text\u2026")),
      revertTextButton(pushButton("Revert text")), reanalyzeButton(pushButton("Generate rough cut\u2026")),
      previousAnalysisButton(new QCheckBox(q(L("Show earlier rough cuts")))),
      importCleanupButton(pushButton("Load saved rough cut\u2026")), playKeptButton(pushButton("Play kept part")),
      cleanupSummary(wrappingLabel("")), possibleRetakesButton(pushButton("Possible retakes report\u2026")),
      usageButton(pushButton("AI usage & cost\u2026")), undoButton(pushButton("Undo")), redoButton(pushButton("Redo")),
      sectionPicker(new QComboBox), storyDetails(lineLimitedLabel(4, "")),
      restoreSectionButton(pushButton("Restore section")), removeSectionButton(pushButton("Remove section")),
      playerView(new PlayerView), evidenceButton(pushButton("Save transcription evidence\u2026")),
      package_(std::move(package)), service_(std::move(service)), calls_(std::move(calls)),
      presenters_(std::move(presenters)) {
    setWindowTitle(q(L("kestrove \u2014 Transcript review")));
    resize(1440, 1000);
    setMinimumSize(smallestWidth, smallestHeight);
    // Closing the window does not delete it; windowWillClose() stops its work and whoever owns it
    // decides its lifetime.
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    // Two lines at most; a longer text ends in "…" and shows whole on hover.
    showStatus(q(L("Loading transcript\u2026")));
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cutPicker->setAccessibleName(q(L("Cut to review and edit")));
    connect(cutPicker, &QComboBox::activated, this, [this] { selectCut(); });
    sectionPicker->setAccessibleName(q(L("Proposed Story removals")));
    // As wide as its section, whatever the sections' titles say.
    sectionPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    sectionPicker->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    // The context is built on each call, so the table always reads the current cut; the pointers
    // it holds point into snapshot_, takeReviews_ and cleanupReviews_ and last until the next
    // commitLoad or failLoad replaces them.
    transcript = std::make_unique<TranscriptTableController>();
    // Callbacks hold a QPointer and do nothing once the window object has been destroyed.
    QPointer<TranscriptReviewWindow> self(this);
    transcript->setContext([this] {
        TranscriptTableLogic::Context context;
        context.snapshot = snapshot_ ? &*snapshot_ : nullptr;
        context.cut = selectedCut();
        if (selectedCutID_) {
            auto takes = takeReviews_.find(*selectedCutID_);
            context.takeReview = takes == takeReviews_.end() ? nullptr : &takes->second;
            auto cleanup = cleanupReviews_.find(*selectedCutID_);
            context.cleanup = cleanup == cleanupReviews_.end() ? nullptr : &cleanup->second;
        }
        return context;
    });
    transcript->onSelectionChanged = [self] {
        if (self) self->updateButtons();
    };
    // buildWorkspace() replaces this handler with one that also retitles the Filter button.
    transcript->onFilterChanged = [self] {
        if (self) self->updateButtons();
    };

    QPalette black = playerView->palette();
    black.setColor(QPalette::Window, Qt::black);
    playerView->setPalette(black);
    playerView->setAutoFillBackground(true);
    playerView->setObjectName("reviewPreview");
    // Runs before buildWorkspace(), which places and styles the preview's controls.
    setUpPreview();

    // Export progress reaches the window through this callback until windowWillClose() replaces it
    // with an empty one.
    exports->onChange = [self] {
        if (self) self->exportStateChanged();
    };
    const std::pair<QAbstractButton*, void (TranscriptReviewWindow::*)()> actions[] = {
        {restoreSectionButton, &TranscriptReviewWindow::restoreStorySection},
        {removeSectionButton, &TranscriptReviewWindow::removeStorySection},
        {approveButton, &TranscriptReviewWindow::approveSelectedCut},
        {exportButton, &TranscriptReviewWindow::exportSelectedCut},
        {cancelExportButton, &TranscriptReviewWindow::cancelExport},
        {playButton, &TranscriptReviewWindow::playSelected},
        {removeButton, &TranscriptReviewWindow::removeUtterance},
        {restoreButton, &TranscriptReviewWindow::restoreUtterance},
        {undoButton, &TranscriptReviewWindow::undoEdit},
        {redoButton, &TranscriptReviewWindow::redoEdit},
        {boundaryButton, &TranscriptReviewWindow::adjustBoundaries},
        {retakeTrimButton, &TranscriptReviewWindow::adjustRetakeEdges},
        {restoreBoundaryButton, &TranscriptReviewWindow::restoreBoundaries},
        {correctionButton, &TranscriptReviewWindow::correctText},
        {revertTextButton, &TranscriptReviewWindow::revertText},
        {importCleanupButton, &TranscriptReviewWindow::importCleanup},
        {playKeptButton, &TranscriptReviewWindow::playKept},
        {reanalyzeButton, &TranscriptReviewWindow::reanalyzeText},
    };
    for (const auto& [button, action] : actions) {
        connect(button, &QAbstractButton::clicked, this, [this, action = action] { (this->*action)(); });
    }
    connect(sectionPicker, &QComboBox::activated, this, [this] { selectStorySection(); });
    connect(reloadButton, &QPushButton::clicked, this, [this] { refresh(); });
    connect(previousAnalysisButton, &QCheckBox::clicked, this, [this] { refresh(); });
    // Off until a loaded edit history says otherwise through updateButtons().
    undoButton->setEnabled(false);
    redoButton->setEnabled(false);

    // Runs before buildWorkspace(), which puts passageControls and takeControls into the AI Rough
    // Cut section.
    setUpPanels();
    buildWorkspace();
    // Sets the export texts and every button's state once before any load has finished.
    exportStateChanged();
    ScreenFit::keepOnScreen(this);
}

TranscriptReviewWindow::~TranscriptReviewWindow() {
    // Only asks the running job to stop; it does not wait for it.
    cancelTask();
    // The layout owns the table's widgets; the controller must not outlive
    // the window's children it refers to.
    transcript.reset();
}

// Styles the controls, then nests them: the preview column in its own scroll area on the left, the
// transcript column on the right, both in the split view, and that with the toolbar, sidebar and
// status strip in the root view.
void TranscriptReviewWindow::buildWorkspace() {
    removeEnclosedGapsButton->setToolTip(
        q(L("Applies the gap rule to this saved cut without running the AI again: only no-speech rows between two "
            "removed lines are removed. Undo and Keep / restore remain available.")));
    playButton->setText(q(L("Play selected")));
    for (QLabel* label : {cutDuration, cutDurationBreakdown}) {
        QFont font = label->font();
        font.setPixelSize(12);
        font.setWeight(QFont::Medium);
        label->setFont(font);
    }
    // The preview text: three lines at most, quieter than the controls.
    static_cast<LineLimitedLabel*>(previewDetails)->setMaximumLines(3);
    {
        QFont font = previewDetails->font();
        font.setPixelSize(12);
        previewDetails->setFont(font);
        QPalette palette = previewDetails->palette();
        palette.setColor(QPalette::WindowText, StudioTheme::muted());
        previewDetails->setPalette(palette);
        font = status->font();
        font.setPixelSize(12);
        status->setFont(font);
        // Two whole lines, however tall the font draws them.
        status->setMaximumHeight(std::max(32, 2 * QFontMetrics(font).lineSpacing()));
    }
    cutDurationBreakdown->setAccessibleName(q(L("Speech and no-speech time in the selected cut")));
    cutDurationBreakdown->setToolTip(
        q(L("Based on the saved line timings in the selected cut. Pauses inside a line count as speech time; "
            "no-speech time is everything outside the lines, including kept gaps and footage, not measured silence.")));
    // The picker's entries do not widen it past what the column allows.
    cutPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cutPicker->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    cutPicker->setMinimumWidth(210);
    cutPicker->setMaximumWidth(400);
    // The status yields its width to the duration summary, which keeps its
    // own while the status has room; each is cut with "…" rather than
    // pushing into the other.
    status->setMinimumWidth(1);
    // Ignored width lets the layout shrink the status to any width, handing the room to the
    // breakdown beside it.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    cutDurationBreakdown->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    cutDurationBreakdown->setAlignment(Qt::AlignRight | Qt::AlignTop);
    exportDetails->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    connect(evidenceButton, &QPushButton::clicked, this, [this] { saveTranscriptionEvidence(); });
    const std::pair<QAbstractButton*, void (TranscriptReviewWindow::*)()> tools[] = {
        {possibleRetakesButton, &TranscriptReviewWindow::showPossibleRetakes},
        {usageButton, &TranscriptReviewWindow::showAnalysisUsage},
        {shortenPauseButton, &TranscriptReviewWindow::shortenPause},
        {removeEnclosedGapsButton, &TranscriptReviewWindow::removeEnclosedGaps},
    };
    for (const auto& [button, action] : tools) {
        connect(button, &QAbstractButton::clicked, this, [this, action = action] { (this->*action)(); });
    }
    // Stays hidden until exportStateChanged() finds export text to show.
    exportDetails->hide();

    // The project's name, as wide as the toolbar leaves it: a name too long
    // keeps its beginning and its end around "…".
    auto* title = new LineLimitedLabel(1);
    title->setObjectName("reviewProjectTitle");
    title->setText(QString::fromStdString(package_.stem().string()));
    title->setElideMode(Qt::ElideMiddle);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StudioTheme::styleLabel(title, 15, QFont::Medium);
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    filterButton = new StudioToolsButton(q(L("Filter")), {transcript->needsReviewButton, transcript->pausesOnlyButton});
    QPointer<TranscriptReviewWindow> self(this);
    // Replaces the handler set in the constructor; either filter being on counts as one, so the
    // title reads "Filter (1)" for one or both.
    transcript->onFilterChanged = [self] {
        if (!self) return;
        const bool on = self->transcript->needsReviewButton->isChecked() || self->transcript->pausesOnlyButton->isChecked();
        self->filterButton->setText(q(L(on ? "Filter (1)" : "Filter")));
        self->updateButtons();
    };
    // Less used actions sit behind a single "More" button, including the preview's restart button.
    moreButton = new StudioToolsButton(
        q(L("More")), {playKeptButton, shortenPauseButton, removeEnclosedGapsButton, preview->restartButton});
    for (QPushButton* button :
         {reloadButton, exportButton, cancelExportButton, removeButton, restoreButton, boundaryButton, retakeTrimButton,
          restoreBoundaryButton, correctionButton, revertTextButton, reanalyzeButton, importCleanupButton,
          playKeptButton, possibleRetakesButton, usageButton, shortenPauseButton, removeEnclosedGapsButton,
          evidenceButton, approveButton, preview->restartButton, preview->stopPreviewButton}) {
        commonLook(button);
    }
    StudioTheme::button(playButton, "play.fill", true);
    StudioTheme::button(undoButton, "arrow.uturn.backward", false);
    StudioTheme::button(redoButton, "arrow.uturn.forward", false);
    StudioTheme::button(removeButton, "trash", false);
    StudioTheme::button(restoreButton, "checkmark", false);
    StudioTheme::button(exportButton, "square.and.arrow.up", false);
    StudioTheme::button(preview->previewButton, "play.fill", true);
    for (QPushButton* button : {preview->previousJoinButton, preview->nextJoinButton, preview->backwardButton,
                                preview->forwardButton}) {
        commonLook(button);
    }
    // The join buttons show their symbol only; their title stays as the tool
    // tip and the name a screen reader reads.
    for (const auto& [button, symbol] : {std::pair{preview->previousJoinButton, "backward.end.fill"},
                                         std::pair{preview->nextJoinButton, "forward.end.fill"}}) {
        const QString title = button->text();
        StudioTheme::setSymbol(button, symbol);
        button->setText(QString());
        button->setToolTip(title);
        button->setAccessibleName(title);
        button->setFixedWidth(34);
    }

    // The preview's play button: a teal disc with a white symbol.
    StudioTheme::disc(preview->previewButton, 60);
    preview->previewButton->setIconSize(QSize(28, 28));

    storySection = new ReviewDisclosureSection(
        q(L("Saved Story proposal")),
        {sectionPicker, WrappingRow::of({removeSectionButton, restoreSectionButton}), storyDetails});
    storySection->hide();

    // Toolbar, preview column and transcript column.
    toolbar_ = row({title, nullptr, undoButton, redoButton, exportButton, cancelExportButton});
    toolbar_->layout()->setSpacing(10);

    QLabel* approvalTitle = StudioTheme::label(q(L("Review the full cut")), 14, QFont::DemiBold);
    // Shown whole: the column is made wide enough for it and the button.
    approvalTitle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* approval = StudioTheme::surface(column({row({approvalTitle, nullptr, approveButton}), previewDetails}, 6));
    // Four collapsible sections share one scroll area, so opening one scrolls them there rather
    // than pushing the picture away.
    auto* sections = sectionsArea({new ReviewDisclosureSection(q(L("AI Rough Cut")), {cleanupSummary, possibleRetakesButton,
                                                                                   passageControls, takeControls}),
                             storySection,
                             new ReviewDisclosureSection(q(L("Line ends")),
                                                         {boundaryButton, restoreBoundaryButton, retakeTrimButton}),
                             new ReviewDisclosureSection(q(L("Text & rough cut")),
                                                         {WrappingRow::of({correctionButton, revertTextButton}),
                                                          reanalyzeButton, importCleanupButton, previousAnalysisButton,
                                                          usageButton, evidenceButton, reloadButton})});
    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    auto* previewColumn = column(
        {WrappingRow::of({cutPicker, cutDuration}), StudioTheme::label(q(L("Cut preview")), 21, QFont::DemiBold),
         playerView, preview->seekSlider,
         row({preview->playbackTime, nullptr,
              sharedPlace(preview->joinPositionLabel, {preview->stopPreviewButton, preview->previewProgress})}),
         row({nullptr, preview->backwardButton, preview->previousJoinButton, preview->previewButton,
              preview->nextJoinButton, preview->forwardButton, nullptr}),
         separator, approval, sections},
        10);
    previewColumn->layout()->setContentsMargins(22, 14, 22, 12);
    // The picture is 16:9 to the column's width (the document keeps it so);
    // the sections take the height left below the controls and scroll in it.
    static_cast<QVBoxLayout*>(previewColumn->layout())->setStretchFactor(sections, 1);
    auto* previewDocument = new ReviewPreviewDocument(previewColumn, playerView);
    auto* left = new SteadyScrollArea;
    left->setWidget(previewDocument);
    left->setWidgetResizable(true);
    left->setFrameShape(QFrame::NoFrame);
    // The document's width always follows the viewport; only vertical scrolling is possible.
    left->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Runs on the finished document so that every button, slider and combo box in it is reached.
    focusOnlyByTab(previewDocument);

    auto* lineSeparator = new QFrame;
    lineSeparator->setFrameShape(QFrame::HLine);
    auto* right = column({StudioTheme::label(q(L("Transcript")), 21, QFont::DemiBold),
                          row({transcript->searchField, transcript->smallerText, transcript->largerText, filterButton}),
                          row({transcript->searchCount, nullptr, transcript->followPreviewButton}), transcript->table,
                          lineSeparator, WrappingRow::of({playButton, removeButton, restoreButton}),
                          row({moreButton, nullptr})},
                         12);
    right->layout()->setContentsMargins(22, 14, 22, 12);
    // Tab goes from the search field straight into the table, skipping the text size and filter
    // buttons between them.
    QWidget::setTabOrder(transcript->searchField, transcript->table);

    workspace = new ReviewWorkspaceSplitView(left, right);
    // The status and the duration breakdown share the top line, with the export details below.
    statusStrip_ = column({row({status, cutDurationBreakdown}), exportDetails}, 3);
    // From the top: a strip taller than its lines leaves the room below.
    static_cast<QVBoxLayout*>(statusStrip_->layout())->addStretch(1);
    auto* root = new ReviewWorkspaceRootView(toolbar_, statusStrip_, workspace, previewDocument);
    sidebar = root->sidebar;
    // The page scrolls the root view when the screen is smaller than the window's minimum;
    // resizeEvent() places it.
    page_ = ScreenFit::scrollingPage(root);
    page_->setParent(this);
    sidebar->onSequence = [self] {
        if (self) self->onShowSequence();
    };
    sidebar->onSettings = [self] {
        if (self) self->onShowSettings();
    };
    // Asks the button rules about the given row rather than the selected one; false once the
    // window is gone.
    transcript->canRestore = [self](const TranscriptReviewRow& row) {
        return self && ReviewButtonState(self->buttonInput(&row)).restoreEnabled;
    };
    // Goes through the button, so a disabled Restore does nothing and a click runs the same path
    // as a mouse click.
    transcript->onRestore = [self] {
        if (self) self->restoreButton->click();
    };
    transcript->searchField->setFocus();
}

void TranscriptReviewWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Below the menu bar, when the window has one. The page keeps the
    // window's minimum and scrolls on a screen smaller than that.
    const int top = menuBar_ ? menuBar_->sizeHint().height() : 0;
    if (menuBar_) menuBar_->setGeometry(0, 0, width(), top);
    page_->widget()->setMinimumSize(smallestWidth, smallestHeight - top);
    // Clamped at zero so a window shorter than the menu bar gives the page no negative height.
    page_->setGeometry(0, top, width(), std::max(height() - top, 0));
}

void TranscriptReviewWindow::showStatus(const QString& text) {
    status->setText(text);
    status->setToolTip(text);
}

// Returns null when nothing is selected or the selected id is not among the loaded cuts.
const EditingCutSnapshot* TranscriptReviewWindow::selectedCut() const {
    if (!selectedCutID_) return nullptr;
    for (const auto& cut : cuts_) {
        if (cut.id == *selectedCutID_) return &cut;
    }
    return nullptr;
}

void TranscriptReviewWindow::cancelTask() {
    if (task_) {
        // Only sets the stop flag; task_ is cleared when commitLoad receives this job's result.
        task_->stop.request_stop();
    }
}

// Copies the session, the checkbox and the calls on the interface thread, since the worker must
// not read the window.
void TranscriptReviewWindow::refresh() {
    auto job = beginJob(true);
    QPointer<TranscriptReviewWindow> self(this);
    auto session = editSession_;
    const bool earlier = previousAnalysisButton->isChecked();
    inBackground([self, job, session, earlier, calls = calls_, package = package_]() mutable {
        LoadResult result;
        const auto token = job->stop.get_token();
        try {
            // With no open session one is begun first and its id sent to storeBegunSession(); if
            // the job was stopped meanwhile the worker returns without any result.
            if (!session) {
                session = calls.beginEditSession(package);
                onInterface(self, [job, id = *session](TranscriptReviewWindow& window) {
                    window.storeBegunSession(job, id);
                });
                if (token.stop_requested()) return;
            }
            result.review = calls.editingReview(package);
            // A missing reanalysis call counts as unavailable.
            result.reanalysisAvailable = calls.reanalysisAvailable ? calls.reanalysisAvailable() : false;
            result.cuts = result.review.cuts;
            // Earlier cuts come after the current ones, so the picker lists the current cuts
            // first.
            if (earlier) {
                result.cuts.insert(result.cuts.end(), result.review.previousCuts.begin(),
                                   result.review.previousCuts.end());
            }
            // Stories are read only for story and creator cuts; an unreadable story is skipped,
            // but a story of another revision fails the whole load.
            for (const auto& cut : result.cuts) {
                if (cut.kind != EditingCutKind::story && cut.kind != EditingCutKind::creator) continue;
                std::optional<StoryCutSnapshot> story;
                try {
                    story = calls.storyReview(package, cut.id);
                } catch (...) {
                    // A cut whose story cannot be read simply shows none.
                }
                if (story && story->cut.revision != cut.revision) {
                    throw CreatorCutError(CreatorCutError::Case::staleRevision);
                }
                if (story) result.stories.emplace(cut.id, std::move(*story));
            }
            for (const auto& cut : result.cuts) {
                if (auto cleanup = calls.cleanupReview(package, cut.id)) {
                    result.cleanups.emplace(cut.id, std::move(*cleanup));
                }
            }
            // Edit history is read only for creator cuts and needs the open session.
            for (const auto& cut : result.cuts) {
                if (cut.kind == EditingCutKind::creator) {
                    result.history.emplace(cut.id, calls.editHistory(package, cut, *session));
                }
            }
            for (const auto& cut : result.cuts) {
                auto preview = calls.previewCut(package, cut.id, false);
                // A preview built for another revision fails the whole load rather than showing a
                // plan that does not match the cut.
                if (preview.cut.revision != cut.revision) {
                    throw CutPreviewError(CutPreviewError::Case::stalePlan);
                }
                result.previews.emplace(cut.id, std::move(preview));
            }
        } catch (...) {
            // Any failure, a stop included, is carried to commitLoad as the result's error.
            result.error = std::current_exception();
        }
        onInterface(self, [job, result = std::move(result)](TranscriptReviewWindow& window) mutable {
            window.commitLoad(job, std::move(result));
        });
    });
}

void TranscriptReviewWindow::storeBegunSession(const std::shared_ptr<Job>& job, const EditSessionID& session) {
    // The session began, but the load that asked for it was stopped, so its id is not kept.
    if (job->stop.stop_requested()) {
        // The load was cancelled while the session began: end it at once so
        // that no session stays open behind the window.
        inBackground([calls = calls_, package = package_, session] {
            try {
                calls.endEditSession(package, session);
            } catch (...) {
            }
        });
        return;
    }
    editSession_ = session;
}

void TranscriptReviewWindow::commitLoad(const std::shared_ptr<Job>& job, LoadResult result) {
    // Clears task_ only when it is still this job, so a newer job that replaced it stays tracked.
    if (task_ == job) task_.reset();
    // Kept even when the load failed, as long as the worker got that far.
    if (result.reanalysisAvailable) reanalysisAvailable_ = *result.reanalysisAvailable;
    if (result.error) {
        // A cancelled load leaves the previous state on screen; other errors clear it through
        // failLoad().
        if (isCancellation(result.error)) return;
        failLoad(result.error);
        return;
    }
    // The stop check and the commit run in this one step, so a cancelled
    // load commits nothing.
    if (job->stop.stop_requested()) return;

    // Read before the review's rows move into the window.
    const std::string text = loadStatus(result.review);
    cleanupReviews_ = std::move(result.cleanups);
    history_ = std::move(result.history);
    stories_ = std::move(result.stories);
    snapshot_ = std::move(result.review.review);
    previews_ = std::move(result.previews);
    cuts_ = std::move(result.cuts);
    currentCreatorID_ = result.review.currentCreatorID;
    takeReviews_.clear();
    for (auto& [id, review] : result.review.takeGroups) takeReviews_.emplace(id, std::move(review));

    // Runs before the picker is filled, because the picker's index is matched to selectedCutID_.
    chooseCut(result.review);
    // Updated only after chooseCut(), which compares the new current clean cut with the one seen
    // by the previous load.
    lastDefaultCleanID_ = result.review.currentCleanID;

    cutPicker->clear();
    for (const auto& cut : cuts_) {
        // The label comes from the cut's details when there are any, else from its plain label,
        // else the word "Cut".
        std::string title = L("Cut");
        if (auto details = result.review.cutLabelDetails.find(cut.id); details != result.review.cutLabelDetails.end()) {
            title = ReviewPresentation::cutLabel(details->second);
        } else if (auto label = result.review.cutLabels.find(cut.id); label != result.review.cutLabels.end()) {
            title = label->second;
        }
        cutPicker->addItem(q(title));
    }
    for (size_t i = 0; i < cuts_.size(); ++i) {
        if (selectedCutID_ && cuts_[i].id == *selectedCutID_) {
            cutPicker->setCurrentIndex(static_cast<int>(i));
            break;
        }
    }
    // These read selectedCutID_ and the new data, so they run after the cut is chosen and the maps
    // are replaced.
    loadStorySections();
    loadTakeControls();
    transcript->deselectAll();
    showStatus(q(text));
    transcript->reload();
    busy_ = false;
    updateButtons();
}

// A new current clean cut since the last load is selected at once, even over a cut the user chose;
// e.g. A before and B now selects B. On the first load there is nothing to compare, and later
// loads keep the chosen cut while it is still loaded, else fall back to the default cut, the first
// cut, or none.
void TranscriptReviewWindow::chooseCut(const EditingReviewSnapshot& review) {
    if (lastDefaultCleanID_ && review.currentCleanID != lastDefaultCleanID_) {
        selectedCutID_ = review.currentCleanID;
        return;
    }
    if (selectedCut()) return;
    if (review.defaultCutID) {
        selectedCutID_ = review.defaultCutID;
    } else if (!cuts_.empty()) {
        selectedCutID_ = cuts_.front().id;
    } else {
        selectedCutID_.reset();
    }
}

// Clears every loaded map and control so nothing from an earlier load stays visible beside the
// failure text.
void TranscriptReviewWindow::failLoad(std::exception_ptr error) {
    cleanupReviews_.clear();
    snapshot_.reset();
    cuts_.clear();
    previews_.clear();
    history_.clear();
    stories_.clear();
    takeReviews_.clear();
    cutPicker->clear();
    loadStorySections();
    loadTakeControls();
    transcript->reload();
    const std::string text = ReviewDiagnostics::report(
        error, DiagnosticCode::reviewLoad,
        L("The transcript could not be loaded. Return to the project, check its clips, and refresh."));
    showStatus(q(text));
    busy_ = false;
    updateButtons();
}

// Playback and the preview highlight stop before the switch, so nothing from the previous cut
// keeps playing or stays marked.
void TranscriptReviewWindow::selectCut() {
    const int index = cutPicker->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= cuts_.size()) return;
    rowPlayback->stop();
    preview->stop();
    transcript->highlightPreview(std::nullopt);
    selectedCutID_ = cuts_[static_cast<size_t>(index)].id;
    transcript->deselectAll();
    loadStorySections();
    loadTakeControls();
    transcript->reload();
    updateButtons();
}

bool TranscriptReviewWindow::playable(const std::optional<std::vector<SourceMediaRange>>& ranges) const {
    // No cut is not playable; a cut with no ranges has nothing that can fail, so it is; otherwise
    // every range must be playable in the loaded sequence.
    if (!ranges) return false;
    if (ranges->empty()) return true;
    if (!snapshot_) return false;
    const SourceAvailabilityReport report(snapshot_->sequence);
    return std::all_of(ranges->begin(), ranges->end(), [&](const auto& range) { return report.canPlay(range); });
}

// The optional row lets canRestore ask about any row; null means the selected row.
ReviewButtonState::Input TranscriptReviewWindow::buttonInput(const TranscriptReviewRow* row) const {
    if (!row) row = transcript->selectedRow();
    const EditingCutSnapshot* cut = selectedCut();
    ReviewButtonState::Input in;
    in.busy = busy_;
    in.transcriptLoaded = snapshot_.has_value();
    in.cleanCutReady = snapshot_ && snapshot_->cleanCutReady;
    in.editingEnabled = snapshot_ && snapshot_->editingEnabled;
    in.hasEditSession = editSession_.has_value();
    in.hasCuts = !cuts_.empty();
    if (cut) in.cutKind = cut->kind;
    in.cutPlayable = playable(cut ? std::optional(cut->ranges) : std::nullopt);
    if (row) {
        in.rowKind = row->kind;
        in.rowCanPlay = row->canPlay;
        in.rowHasUtterance = row->utteranceID.has_value();
        in.rowCorrected = row->isCorrected();
        in.rowDurationUS = row->durationUS();
        in.rowRangeCount = static_cast<int64_t>(row->ranges.size());
        if (cut) {
            in.rowInclusion = cut->inclusion(row->ranges);
            // Only whether boundaryRanges throws matters here; its result is not used.
            try {
                cut->boundaryRanges(row->ranges);
                in.rowHasBoundaries = true;
            } catch (...) {
                in.rowHasBoundaries = false;
            }
        }
    }
    if (cut) {
        if (auto history = history_.find(cut->id); history != history_.end()) {
            in.canUndo = history->second.canUndo;
            in.canRedo = history->second.canRedo;
        }
    }
    in.reanalysisAvailable = reanalysisAvailable_;
    addStorySection(in);
    if (selectedCutID_) {
        if (auto preview = previews_.find(*selectedCutID_); preview != previews_.end()) {
            in.previewReady = preview->second.isReady();
            in.previewed = preview->second.previewed;
            in.approved = preview->second.approved;
            in.canExport = preview->second.canExport();
        }
    }
    // Filled last with the export state read now, not from the loaded data.
    in.exportRunning = exports->isRunning();
    return in;
}

void TranscriptReviewWindow::apply(const ReviewButtonState& s) {
    exportButton->setEnabled(s.exportEnabled);
    cancelExportButton->setEnabled(s.cancelExportEnabled);
    // The cancel button is shown only while it can be used.
    cancelExportButton->setVisible(s.cancelExportEnabled);
    approveButton->setEnabled(s.approveEnabled);
    reloadButton->setEnabled(s.reloadEnabled);
    cutPicker->setEnabled(s.cutPickerEnabled);
    playButton->setEnabled(s.playEnabled);
    removeButton->setText(q(s.removeTitle));
    removeButton->setEnabled(s.removeEnabled);
    restoreButton->setEnabled(s.restoreEnabled);
    transcript->pausesOnlyButton->setEnabled(s.pausesOnlyEnabled);
    removeEnclosedGapsButton->setEnabled(s.removeEnclosedGapsEnabled);
    shortenPauseButton->setEnabled(s.shortenPauseEnabled);
    boundaryButton->setEnabled(s.boundaryEnabled);
    retakeTrimButton->setEnabled(s.retakeTrimEnabled);
    restoreBoundaryButton->setEnabled(s.restoreBoundaryEnabled);
    correctionButton->setEnabled(s.correctionEnabled);
    revertTextButton->setEnabled(s.revertTextEnabled);
    reanalyzeButton->setEnabled(s.reanalyzeEnabled);
    reanalyzeButton->setToolTip(q(s.reanalyzeToolTip));
    importCleanupButton->setEnabled(s.importCleanupEnabled);
    transcript->needsReviewButton->setEnabled(s.needsReviewEnabled);
    playKeptButton->setEnabled(s.playKeptEnabled);
    previousAnalysisButton->setEnabled(s.previousAnalysisEnabled);
    undoButton->setEnabled(s.undoEnabled);
    redoButton->setEnabled(s.redoEnabled);
    restoreSectionButton->setEnabled(s.restoreSectionEnabled);
    removeSectionButton->setEnabled(s.removeSectionEnabled);
}

// Recomputes every derived label and control state; called after each load, selection, filter or
// export change.
void TranscriptReviewWindow::updateButtons() {
    const EditingCutSnapshot* cut = selectedCut();
    cutDuration->setText(cut ? q(L("Duration %@", TranscriptTableLogic::formatTime(cut->durationUS)))
                             : q(L("Duration \u2014")));
    if (cut && snapshot_) {
        // The breakdown is recomputed only when the cut id, its plan hash or the transcript id
        // changes; speech time comes from the ranges of all utterance rows.
        const std::string key = cut->id.rawValue + cut->planHash + snapshot_->transcriptID.rawValue;
        if (key != durationBreakdownKey_) {
            durationBreakdownKey_ = key;
            std::vector<SourceMediaRange> speech;
            for (const auto& row : snapshot_->rows) {
                if (row.kind == TranscriptReviewRow::Kind::utterance) {
                    speech.insert(speech.end(), row.ranges.begin(), row.ranges.end());
                }
            }
            durationBreakdown_ = CutTranscriptDuration(cut->ranges, speech);
        }
        // With no breakdown value the label keeps its last text.
        if (durationBreakdown_) {
            std::string text = L("Speech %@ \u00B7 %@ %@", TranscriptTableLogic::formatTime(durationBreakdown_->transcriptUS),
                                 L(snapshot_->incompleteCoverage ? "Outside transcript" : "No speech"),
                                 TranscriptTableLogic::formatTime(durationBreakdown_->speechlessUS));
            if (snapshot_->incompleteCoverage) text += " \u00B7 " + L("Transcript incomplete");
            cutDurationBreakdown->setText(q(text));
        }
    } else {
        durationBreakdownKey_.reset();
        durationBreakdown_.reset();
        cutDurationBreakdown->setText(q(L("Speech \u2014 \u00B7 No speech \u2014")));
    }

    const auto stored = selectedCutID_ ? previews_.find(*selectedCutID_) : previews_.end();
    if (stored == previews_.end()) {
        previewDetails->setText(q(L("Select a cut to preview.")));
    } else {
        const CutPreviewSnapshot& snapshot = stored->second;
        std::string text;
        // Missing clips take priority over every other state; each reads "name start–end
        // (availability)", joined with "; ".
        if (const auto unavailable = snapshot.unavailableSegments(); !unavailable.empty()) {
            std::string parts;
            for (size_t i = 0; i < unavailable.size(); ++i) {
                const auto& segment = unavailable[i];
                parts += (i == 0 ? "" : "; ") +
                         L("%@ %@\u2013%@ (%@)", segment.source.source.originalFilename,
                           TranscriptTableLogic::formatTime(segment.range.startUS),
                           TranscriptTableLogic::formatTime(segment.range.endUS),
                           ReviewPresentation::availability(segment.source.location.availability));
            }
            text = L("Relink these clips for a full preview: %@", parts);
        } else if (snapshot.segments.empty()) {
            text = L("This cut is empty.");
        } else if (snapshot.approved) {
            text = L("Approved as it is now \u00B7 Clips are checked again before export.");
        } else if (snapshot.previewed) {
            text = L("Full preview watched \u00B7 Choose Approve this cut to approve it.");
        } else {
            text = L("Watch the full preview before approving. Playing single lines does not count.");
        }
        previewDetails->setText(q(text));
        previewDetails->setToolTip(q(text));
    }
    updatePanels();
    // The story section shows only when a story was loaded for the selected cut.
    storySection->setVisible(selectedCutID_ && stories_.contains(*selectedCutID_));
    sectionPicker->setEnabled(!busy_ && sectionPicker->count() > 0);
    apply(ReviewButtonState(buttonInput(nullptr)));
    transcript->updateRowActions();
    syncEditMenu();
    // The preview gets its own copies of the cut and its stored preview.
    preview->cut = cut ? std::optional(*cut) : std::nullopt;
    preview->preview = stored == previews_.end() ? std::nullopt : std::optional(stored->second);
    preview->busy = busy_;
    preview->applyControls();
    // A running export disables its button only for a while: the focus
    // waits for it there and comes back when the export ends, and never
    // goes on to "Cancel export" by itself.
    KeyboardWalk::showBusy(exportButton, exports->isRunning());
    // The whole window shows busy while a load or export request runs.
    KeyboardWalk::showBusy(this, busy_);
}

void TranscriptReviewWindow::exportStateChanged() {
    // busy_ follows the request state only when that state changes, so an export update that
    // leaves it unchanged does not clear a busy load.
    if (exports->isRequesting() != exportRequestBusy_) {
        exportRequestBusy_ = exports->isRequesting();
        busy_ = exportRequestBusy_;
    }
    exportDetails->setText(q(exports->details()));
    exportDetails->setToolTip(q(exports->detailsToolTip().value_or("")));
    exportDetails->setVisible(!exports->details().empty());
    if (exports->isComplete()) clearStaleFailure();
    updateButtons();
}

// Each "/" and each control character becomes "_", other characters stay; an id "a/b" gives
// "transcription-a_b.json".
std::string TranscriptReviewWindow::evidenceFileName(const TranscriptVersionID& transcript) {
    std::string id = transcript.rawValue;
    for (char& c : id) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    }
    return "transcription-" + id + ".json";
}

void TranscriptReviewWindow::saveTranscriptionEvidence() {
    if (!snapshot_) return;
    // The transcript id is copied before the save panel opens, since a load may replace snapshot_
    // while it is open.
    const TranscriptVersionID transcript = snapshot_->transcriptID;
    SavePanelRequest request;
    request.defaultName = q(evidenceFileName(transcript));
    request.defaultSuffix = "json";
    request.folder = PanelFolders::besidePackage(package_);
    const auto path = presenters_.panels->chooseSaveLocation(this, request);
    if (!path) return;
    QPointer<TranscriptReviewWindow> self(this);
    inBackground([self, calls = calls_, package = package_, transcript, path = *path] {
        std::exception_ptr error;
        try {
            // The evidence is fetched and written on the worker; the result comes back to the
            // status line on the interface thread.
            writeFileAtomically(path, calls.transcriptionEvidence(package, transcript));
        } catch (...) {
            error = std::current_exception();
        }
        onInterface(self, [error](TranscriptReviewWindow& window) {
            if (!error) {
                window.showStatus(q(L("Transcription evidence saved.")));
                return;
            }
            const std::string text = ReviewDiagnostics::report(error, DiagnosticCode::reviewEvidence,
                                                               L("Could not save transcription evidence."));
            window.showStatus(q(text));
        });
    });
}

// Needs an open session, which it dereferences; clearing the session and its history at once stops
// undo and redo being offered for it.
void TranscriptReviewWindow::endSessionInBackground() {
    const EditSessionID session = *editSession_;
    editSession_.reset();
    history_.clear();
    auto done = std::make_shared<std::promise<void>>();
    // Each end waits for the one before, so the last future covers them all.
    auto previous = closingSessionEnd_;
    closingSessionEnd_ = done->get_future().share();
    inBackground([calls = calls_, package = package_, session, done, previous] {
        if (previous.valid()) previous.wait();
        try {
            calls.endEditSession(package, session);
        } catch (...) {
        }
        // Set even when ending failed, so no one waiting on the chain waits forever.
        done->set_value();
    });
}

void TranscriptReviewWindow::windowWillClose() {
    // Export updates no longer reach the window after this.
    exports->onChange = [] {};
    cancelTask();
    rowPlayback->stop();
    preview->stop();
    transcript->highlightPreview(std::nullopt);
    if (editSession_) endSessionInBackground();
}

void TranscriptReviewWindow::closeEvent(QCloseEvent* event) {
    windowWillClose();
    event->accept();
}

// Stops the window's work like a close, then calls `done` once every session end started so far
// has finished.
void TranscriptReviewWindow::prepareForTermination(std::function<void()> done) {
    cancelTask();
    rowPlayback->stop();
    preview->stop();
    transcript->highlightPreview(std::nullopt);
    if (editSession_) endSessionInBackground();
    // No session end was ever started, so there is nothing to wait for and `done` runs now.
    if (!closingSessionEnd_.valid()) {
        done();
        return;
    }
    // Waits off the interface thread, then reports there.
    inBackground([pending = closingSessionEnd_, done = std::move(done)]() mutable {
        pending.wait();
        // `done` is queued to run on the application object's thread once the wait ends.
        QMetaObject::invokeMethod(qApp, std::move(done), Qt::QueuedConnection);
    });
}

} // namespace morvane
