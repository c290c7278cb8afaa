#pragma once

#include "MorvaneMac/Presentation/TranscriptTableLogic.h"

#include <QAbstractTableModel>

#include <functional>
#include <optional>

namespace morvane {

// The transcript table's rows as a Qt model: three columns ("Clip / time",
// "Transcript", "Status"), one row per display item of the logic. It gives
// the logic's texts and names what a row is through its own roles; fonts,
// colours and the Restore and header buttons are the view's to draw.
class TranscriptTableModel : public QAbstractTableModel {
public:
    enum Column { timeColumn = 0, textColumn = 1, stateColumn = 2 };

    enum Role {
        // TranscriptTableLogic::DisplayItem::Kind as an int.
        ItemKindRole = Qt::UserRole + 1,
        RowIDRole,
        // Line: TranscriptTableLogic::Status as an int.
        StatusRole,
        RemovedRole,
        NonSpeechRole,
        // Line: the row's Restore button may be pressed.
        RestoreEnabledRole,
        // Line: under the playback position.
        PreviewMarkRole,
        // Header: its lines show (not collapsed, or the table is filtering).
        ExpandedRole,
        // Header: the clip's file name.
        FilenameRole,
    };

    explicit TranscriptTableModel(QObject* parent = nullptr);

    TranscriptTableLogic& logic() { return logic_; }
    const TranscriptTableLogic& logic() const { return logic_; }

    // Whether a removed line's Restore button may be pressed.
    std::function<bool(const TranscriptReviewRow&)> canRestore = [](const TranscriptReviewRow&) { return false; };

    // Recomputes every row from the logic's context.
    void reload();
    // Shows the logic's display items again after it changed them itself
    // (a clip toggle or expansion) without recomputing the rows.
    void resetItems();
    // Marks the rows under the position; only the rows whose mark changed are
    // told to repaint. False when nothing changed.
    bool markPreview(const std::optional<TranscriptPlaybackPosition>& position);
    // Re-asks `canRestore` for every line's Restore button.
    void updateRowActions();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QVariant groupData(const TranscriptTableLogic::DisplayItem& item, int column, int role) const;
    QVariant lineData(const TranscriptReviewRow& row, int column, int role) const;

    // The logic caches its enclosed-gap set while answering, so the model's
    // const reads go through a mutable logic.
    mutable TranscriptTableLogic logic_;
};

} // namespace morvane
