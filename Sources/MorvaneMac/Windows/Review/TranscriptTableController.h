#pragma once

#include "MorvaneMac/Models/TranscriptTableModel.h"

#include <QObject>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace morvane {

class TranscriptTableController;

// The transcript table itself: header rows are not selectable, arrow keys
// pass over them, and Ctrl+C copies the selected line's full text.
class TranscriptTableView : public QTableView {
public:
    explicit TranscriptTableView(TranscriptTableController* controller);

protected:
    void resizeEvent(QResizeEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The pointing hand over the painted buttons that can be pressed: a clip
    // header and an enabled Restore.
    void mouseMoveEvent(QMouseEvent* event) override;
    // Clicks on a header or on a Restore button leave the selection alone;
    // the controller selects what it must itself.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    TranscriptTableController* controller_;
};

// Owns the transcript table of the review window and the controls above it
// (search, filters, follow preview, text size). The window gives it a context
// and callbacks, places its widgets, and calls `reload()` after changing its
// data. Interface thread only.
class TranscriptTableController : public QObject {
public:
    using Context = TranscriptTableLogic::Context;

    TranscriptTableController();
    ~TranscriptTableController() override;

    // Created here, placed (and so owned) by the window's layout.
    TranscriptTableView* table;
    QLineEdit* searchField;
    QLabel* searchCount;
    QCheckBox* pausesOnlyButton;
    QCheckBox* needsReviewButton;
    QCheckBox* followPreviewButton;
    QPushButton* smallerText;
    QPushButton* largerText;

    // Callbacks the window installs; replacing one replaces it (no second
    // connection), which the window relies on for `onFilterChanged`.
    std::function<void()> onRestore = [] {};
    std::function<bool(const TranscriptReviewRow&)> canRestore = [](const TranscriptReviewRow&) { return false; };
    std::function<void()> onSelectionChanged = [] {};
    std::function<void()> onFilterChanged = [] {};
    void setContext(std::function<Context()> context);

    TranscriptTableModel& model() { return model_; }
    TranscriptTableLogic& logic() { return model_.logic(); }
    std::set<TakeGroupID>& expandedGroups() { return model_.logic().expandedGroups; }

    void reload();
    void reloadKeepingPlace();
    void select(const std::optional<std::string>& rowID);
    const TranscriptReviewRow* selectedRow() const;
    bool reveal(const UtteranceID& utteranceID);
    void highlightPreview(const std::optional<TranscriptPlaybackPosition>& position);
    void toggleClip(const SourceClipID& clipID);
    std::vector<std::string> cleanupNotes(const TranscriptReviewRow& row) { return logic().cleanupNotes(row); }
    void updateRowActions();
    void deselectAll();

    // Clicks on painted buttons, by table row; anything else is ignored.
    void toggleClipAt(int item);
    void restoreAt(int item);
    // Copies the selected line's full text.
    void copySelection();

    // The height a table row gets at the current text column width.
    int rowHeight(int item);
    // Gives the text column the width the viewport leaves beside the time
    // and status columns (at least its minimum); the rows are measured again
    // when that changes.
    void fitTextColumn();

private:
    void filterChanged(QCheckBox* box);
    void applySearch();
    void followPreviewPosition();
    void stepText(int direction);
    void measureRows();
    void selectionChanged();
    bool selecting_ = false;
    // Heights already measured, by compact text, at one width and text size.
    std::unordered_map<std::string, int> measuredHeights_;
    double measuredWidth_ = -1;
    int measuredFontSize_ = -1;

    TranscriptTableModel model_;
};

} // namespace morvane
