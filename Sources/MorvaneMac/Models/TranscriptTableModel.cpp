/*
 * Wraps a TranscriptTableLogic as a three-column Qt table. rowCount reads the logic's display
 * items. data sends each item either to groupData, for a clip header, or to lineData, for a line
 * found through visibleRows. All state lives in the logic: reload recomputes it inside a model
 * reset, and resetItems only re-announces items the logic already changed. markPreview and
 * updateRowActions emit dataChanged for just the affected rows or column instead of resetting.
 * Whether a line can be restored comes from the canRestore callback, asked each time
 * RestoreEnabledRole is read.
 */
#include "MorvaneMac/Models/TranscriptTableModel.h"

#include "MorvaneMac/Presentation/Localization.h"

namespace morvane {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

TranscriptTableModel::TranscriptTableModel(QObject* parent) : QAbstractTableModel(parent) {
    // Gives the logic its text matching: a case-insensitive containment test on QStrings, so the
    // query "take" matches "Retake 2".
    logic_.contains = [](const std::string& text, const std::string& query) {
        return q(text).contains(q(query), Qt::CaseInsensitive);
    };
}

void TranscriptTableModel::reload() {
    beginResetModel();
    logic_.reload();
    endResetModel();
}

void TranscriptTableModel::resetItems() {
    beginResetModel();
    endResetModel();
}

// The logic reports the ids whose mark changed. Every display item is then scanned, and whole rows
// (all three columns) are repainted where the line id is in that set. Items for which line returns
// null are skipped.
bool TranscriptTableModel::markPreview(const std::optional<TranscriptPlaybackPosition>& position) {
    const auto changed = logic_.markPreview(position);
    if (changed.empty()) {
        return false;
    }
    for (int k = 0; k < rowCount(); ++k) {
        if (const auto* row = logic_.line(static_cast<size_t>(k)); row && changed.contains(row->id)) {
            emit dataChanged(index(k, 0), index(k, columnCount() - 1));
        }
    }
    return true;
}

// Signals only RestoreEnabledRole in the state column across all rows. It is skipped on an empty
// table, where rowCount() - 1 would give an invalid index.
void TranscriptTableModel::updateRowActions() {
    if (rowCount() > 0) {
        emit dataChanged(index(0, stateColumn), index(rowCount() - 1, stateColumn), {RestoreEnabledRole});
    }
}

int TranscriptTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(logic_.displayItems.size());
}

// Fixed at three, matching the Column enum.
int TranscriptTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant TranscriptTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case timeColumn:
        return q(L("Clip / time"));
    case textColumn:
        return q(L("Transcript"));
    case stateColumn:
        return q(L("Status"));
    }
    return {};
}

// Only lines are selectable; headers stay enabled but cannot be selected.
Qt::ItemFlags TranscriptTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return Qt::NoItemFlags;
    }
    const auto& item = logic_.displayItems[static_cast<size_t>(index.row())];
    return item.kind == TranscriptTableLogic::DisplayItem::Kind::line ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                                                        : Qt::ItemIsEnabled;
}

QVariant TranscriptTableModel::data(const QModelIndex& index, int role) const {
    // Until the logic's context has a snapshot, no cell answers anything.
    if (!index.isValid() || index.row() >= rowCount() || !logic_.context().snapshot) {
        return {};
    }
    const auto& item = logic_.displayItems[static_cast<size_t>(index.row())];
    // The item kind is answered for headers and lines alike, before the split below.
    if (role == ItemKindRole) {
        return static_cast<int>(item.kind);
    }
    if (item.kind == TranscriptTableLogic::DisplayItem::Kind::group) {
        return groupData(item, index.column(), role);
    }
    // item.row indexes visibleRows, not displayItems.
    return lineData(logic_.visibleRows[item.row], index.column(), role);
}

QVariant TranscriptTableModel::groupData(const TranscriptTableLogic::DisplayItem& item, int column, int role) const {
    switch (role) {
    case ExpandedRole:
        // Filtering overrides collapsing: a collapsed clip still reports expanded while a filter
        // is on.
        return !logic_.collapsedClips.contains(item.clipID) || logic_.isFiltering();
    case FilenameRole:
        return q(item.filename);
    case Qt::DisplayRole:
        if (column == stateColumn) {
            // The state column shows the line count, the time column is blank, and the text column
            // shows the file name.
            return q(L("%lld lines", item.count));
        }
        return column == timeColumn ? QString() : q(item.filename);
    case Qt::ToolTipRole:
        return column == stateColumn ? QVariant() : QVariant(q(item.filename));
    case Qt::AccessibleTextRole:
        return column == stateColumn ? QVariant() : QVariant(q(L("Show or hide %@", item.filename)));
    }
    return {};
}

QVariant TranscriptTableModel::lineData(const TranscriptReviewRow& row, int column, int role) const {
    using Status = TranscriptTableLogic::Status;
    // Computed once because it feeds both PreviewMarkRole and the description text.
    const bool marked = logic_.previewRowIDs.contains(row.id);
    switch (role) {
    case RowIDRole:
        return q(row.id);
    case StatusRole:
        return static_cast<int>(logic_.status(row));
    case RemovedRole:
        return logic_.isRemoved(row);
    case NonSpeechRole:
        return row.kind == TranscriptReviewRow::Kind::nonSpeech;
    case RestoreEnabledRole:
        return logic_.isRemoved(row) && canRestore(row);
    case PreviewMarkRole:
        return marked;
    default:
        break;
    }
    // Only these three roles produce text; every other role returns nothing.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleDescriptionRole) {
        return {};
    }
    std::string text;
    std::string toolTip;
    std::string help;
    if (column == timeColumn) {
        text = logic_.timeText(row);
        toolTip = logic_.timeToolTip(row);
    } else if (column == stateColumn) {
        const Status status = logic_.status(row);
        // A removed line's state cell gives only the button title, and only for DisplayRole.
        if (status == Status::removed) {
            // The Restore button: no tool tip of its own and none of the
            // line's common texts.
            return role == Qt::DisplayRole ? QVariant(q(L("Restore"))) : QVariant();
        }
        // Any status other than needs review or partly kept reads as Kept.
        text = status == Status::needsReview ? L("Needs review")
               : status == Status::partlyKept ? L("Partly kept")
                                              : L("Kept");
    } else {
        // The cell shows the compact text; the full text serves as both tool tip and description.
        text = logic_.compactText(row);
        toolTip = logic_.displayText(row);
        help = toolTip;
    }
    // While the line plays, the description becomes the now-playing sentence instead of the line's
    // text.
    if (marked) {
        help = L("Now playing in the preview");
    }
    // The time or state text is reused when no tool tip was set.
    if (toolTip.empty()) {
        toolTip = text;
    }
    // A corrected line's tool tip becomes the shown text plus the recognized words. In the text
    // column this replaces the full text with the compact one.
    if (row.isCorrected()) {
        toolTip = text + "\n" + L("As recognized: %@", *row.recognizedText);
    }
    switch (role) {
    case Qt::DisplayRole:
        return q(text);
    case Qt::ToolTipRole:
        return q(toolTip);
    default:
        // This is the AccessibleDescriptionRole. Time and state cells have no description unless
        // the line is marked.
        return help.empty() ? QVariant() : QVariant(q(help));
    }
}

} // namespace morvane
