/*
 * Builds the project window's whole widget tree once, in the constructor. The labels, bars, table
 * and buttons are created in the member initializer list, then placed into one vertical stack with
 * horizontal rows of buttons. Button titles are looked up through L() and escaped, so a literal
 * "&" shows as written instead of marking a shortcut letter. buttons() lists the action buttons so
 * the constructor can style them in one loop. The transcription panel and the busy bar start
 * hidden, and the widget does no work of its own.
 */
#include "MorvaneMac/Windows/ProjectWindowContent.h"

#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Windows/LineLimitedLabel.h"
#include "MorvaneMac/Windows/StudioTheme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

namespace morvane {
namespace {

// Looks up the localized text for a key and converts it to a QString.
QString text(const char* key) { return QString::fromStdString(L(key)); }

// Creates a label of type Label: QLabel by default, or a subclass whose constructor takes the
// extra arguments, such as a line limit. It sets the text and makes the label wrap and selectable
// by mouse, so a long status or error can be copied.
template <typename Label = QLabel, typename... Arguments>
Label* wrapping(const QString& content, Arguments... arguments) {
    auto* label = new Label(arguments...);
    label->setText(content);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Doubling every "&" makes Qt draw it literally. For example, "Check & confirm sequence" becomes
// "Check && confirm sequence", which shows one ampersand and underlines no shortcut letter.
QString ProjectWindowContent::buttonTitle(const std::string& title) {
    // A button reads "&" as the mark of its shortcut letter.
    return QString::fromStdString(title).replace('&', QStringLiteral("&&"));
}

namespace {

// Makes an action button from a localized key, escaped through buttonTitle.
QPushButton* button(const char* key) { return new QPushButton(ProjectWindowContent::buttonTitle(L(key))); }

// A negative spacing keeps the layout's default spacing. The trailing stretch pushes the widgets
// to the left edge instead of spreading them across the row.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, int spacing = -1) {
    auto* layout = new QHBoxLayout;
    if (spacing >= 0) layout->setSpacing(spacing);
    for (auto* widget : widgets) layout->addWidget(widget);
    layout->addStretch(1);
    return layout;
}

} // namespace

ProjectWindowContent::ProjectWindowContent(QWidget* parent)
    : QWidget(parent),
      title(StudioTheme::label(text("Your recording, in the right order."), 26, QFont::DemiBold)),
      subtitle(wrapping(text("Create or open a Kestrove project to begin. Your original clips stay where they are."))),
      status(wrapping(text("No project open"))),
      detail(wrapping<LineLimitedLabel>(QString(), 5)),
      progress(new QProgressBar),
      transcriptionBar(new QProgressBar),
      transcriptionTitle(wrapping(QString())),
      transcriptionDetail(wrapping(QString())),
      cancelTranscription(button("Stop transcription")),
      transcriptionPanel(new QWidget),
      table(new QTableView),
      newButton(button("New project\u2026")),
      openButton(button("Open project\u2026")),
      importButton(button("Add clips\u2026")),
      upButton(button("Move up")),
      downButton(button("Move down")),
      relinkButton(button("Relink selected clip\u2026")),
      confirmButton(button("Check & confirm sequence")),
      reviewButton(button("Review transcript\u2026")),
      backupButton(button("Back up project\u2026")),
      recoveryButton(button("Recovery status\u2026")),
      settingsButton(button("Cloud settings\u2026")),
      transcribeButton(button("Transcribe with Doubao\u2026")),
      analyzeButton(button("Start cloud analysis\u2026")),
      cleanupButton(button("Retry cloud cleanup")),
      recoveryNotice(wrapping<LineLimitedLabel>(QString(), 3)) {
    // An auto-filled white Window role gives the content an opaque white background, whatever the
    // window's own palette is.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(28, 24, 28, 24);
    stack->setSpacing(16);

    QFont subtitleFont = subtitle->font();
    subtitleFont.setPixelSize(14);
    subtitle->setFont(subtitleFont);
    // This muted palette is reused for the transcription detail and the detail line, so all
    // secondary text shares one colour.
    QPalette mutedPalette = subtitle->palette();
    mutedPalette.setColor(QPalette::WindowText, StudioTheme::muted());
    subtitle->setPalette(mutedPalette);
    stack->addWidget(title);
    stack->addWidget(subtitle);

    // Only the review and confirm buttons get the prominent style. The accessible name undoes the
    // "&&" escaping, so a screen reader reads the title as written.
    for (auto* action : buttons()) {
        StudioTheme::button(action, QString(), action == reviewButton || action == confirmButton);
        action->setAccessibleName(action->text().replace(QStringLiteral("&&"), QStringLiteral("&")));
    }
    stack->addLayout(row({newButton, openButton, importButton, reviewButton}, 10));
    stack->addLayout(row({backupButton, recoveryButton}));
    stack->addLayout(row({settingsButton, transcribeButton, analyzeButton, cleanupButton}));

    // The panel is its own widget so its title, stop button, bar and detail can be shown or hidden
    // together.
    auto* panel = new QVBoxLayout(transcriptionPanel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(5);
    auto* panelHeader = new QHBoxLayout;
    panelHeader->addWidget(transcriptionTitle, 1);
    panelHeader->addWidget(cancelTranscription);
    panel->addLayout(panelHeader);
    // A fraction is shown in barSteps units: 0.25 becomes the value 250000. The bar's text is
    // hidden because the detail label carries the wording.
    transcriptionBar->setRange(0, barSteps);
    transcriptionBar->setValue(0);
    transcriptionBar->setTextVisible(false);
    transcriptionBar->setAccessibleName(text("Transcription progress"));
    panel->addWidget(transcriptionBar);
    QFont small = transcriptionDetail->font();
    small.setPixelSize(11);
    transcriptionDetail->setFont(small);
    transcriptionDetail->setPalette(mutedPalette);
    panel->addWidget(transcriptionDetail);
    transcriptionPanel->hide();
    stack->addWidget(transcriptionPanel);

    table->setMinimumHeight(150);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Stretch factor 1 gives any extra window height to the table rather than to the button rows.
    stack->addWidget(table, 1);
    stack->addLayout(row({upButton, downButton, relinkButton, confirmButton}, 10));

    // A range of 0 to 0 makes the bar indeterminate, drawn as a busy animation.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(60);
    progress->setAccessibleName(text("Working"));
    progress->hide();
    QFont statusFont = status->font();
    statusFont.setPixelSize(14);
    statusFont.setWeight(QFont::DemiBold);
    status->setFont(statusFont);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(progress);
    statusRow->addWidget(status, 1);
    stack->addLayout(statusRow);

    detail->setPalette(mutedPalette);
    stack->addWidget(detail);
    stack->addWidget(recoveryNotice);
}

// The order is only a listing order and does not match the on-screen rows. The stop-transcription
// button is left out, so the constructor's styling loop skips it.
std::vector<QPushButton*> ProjectWindowContent::buttons() const {
    return {newButton,    openButton,      importButton,   upButton,       downButton,
            relinkButton, confirmButton,   reviewButton,   backupButton,   recoveryButton,
            settingsButton, transcribeButton, analyzeButton, cleanupButton};
}

} // namespace morvane
