#pragma once

#include "MorvaneMac/Windows/LineLimitedLabel.h"

#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace morvane {

// The project window's controls and their layout: the header, three rows of
// action buttons, the transcription panel, the clip table with its ordering
// row, the working indicator with the status line, the detail and the
// recovery notice. It holds no logic; the project window fills and wires it.
class ProjectWindowContent : public QWidget {
public:
    explicit ProjectWindowContent(QWidget* parent = nullptr);

    QLabel* title;
    QLabel* subtitle;
    QLabel* status;
    // At most 5 lines; a longer text is cut and shown whole as its tool tip.
    LineLimitedLabel* detail;
    // Busy indicator: an indeterminate bar, shown only while it runs.
    QProgressBar* progress;
    QProgressBar* transcriptionBar;
    QLabel* transcriptionTitle;
    QLabel* transcriptionDetail;
    QPushButton* cancelTranscription;
    QWidget* transcriptionPanel;
    QTableView* table;
    QPushButton* newButton;
    QPushButton* openButton;
    QPushButton* importButton;
    QPushButton* upButton;
    QPushButton* downButton;
    QPushButton* relinkButton;
    QPushButton* confirmButton;
    QPushButton* reviewButton;
    QPushButton* backupButton;
    QPushButton* recoveryButton;
    QPushButton* settingsButton;
    QPushButton* transcribeButton;
    QPushButton* analyzeButton;
    QPushButton* cleanupButton;
    // At most 3 lines, cut like `detail`.
    LineLimitedLabel* recoveryNotice;

    // The fourteen action buttons, without the stop button.
    std::vector<QPushButton*> buttons() const;

    // A title as a button shows it, "&" included.
    static QString buttonTitle(const std::string& title);

    // Transcription bar values are kept in this many steps of 0 to 1.
    static constexpr int barSteps = 1'000'000;
};

} // namespace morvane
