/*
 * SequenceTableController configures a QTableView over a SequenceTableModel it owns and shows one
 * row per sequence member. Rows are drawn through a delegate that colours them by inclusion. An
 * event filter on the table turns Space into a toggle of the row's include box. Model tick changes
 * and selection changes are passed on through optional callbacks. update replaces the model's
 * contents and restores the selection by clip id rather than by row.
 */
#include "MorvaneMac/Windows/SequenceTableController.h"

#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Windows/StudioTheme.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPalette>
#include <QStyledItemDelegate>
#include <QTableView>

namespace morvane {
namespace {

// Left-out clips read in the secondary colour. On the teal of a selected row
// neither ink nor muted is readable, so every selected row reads white.
class SequenceRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // IncludedRole picks the text colour: ink for included clips, muted for left-out ones.
        const QColor colour = index.data(SequenceTableModel::IncludedRole).toBool() ? StudioTheme::ink()
                                                                                     : StudioTheme::muted();
        option->palette.setColor(QPalette::Text, colour);
        option->palette.setColor(QPalette::Highlight, StudioTheme::teal());
        option->palette.setColor(QPalette::HighlightedText, StudioTheme::selectedText());
        option->textElideMode = Qt::ElideRight;
    }
};

} // namespace

// Parented to the table, the controller dies with it, and the model is parented to the controller.
SequenceTableController::SequenceTableController(QTableView* table)
    : QObject(table), table_(table), model_(new SequenceTableModel(this)) {
    table_->setModel(model_);
    table_->setItemDelegate(new SequenceRowDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(false);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(42);
    table_->setAccessibleName(QString::fromStdString(L("Clips in recording order")));
    const int widths[] = {45, 225, 210, 140, 235};
    // Widths are applied in column order, and the last section then stretches to fill whatever
    // width remains.
    for (int column = 0; column < SequenceTableModel::columnCount_; ++column) {
        table_->setColumnWidth(column, widths[column]);
    }
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setStyleSheet(QStringLiteral("QTableView { background: white; border: none; }"
                                         "QTableView::item { border-bottom: 1px solid %1; }")
                              .arg(StudioTheme::line().name()));

    table_->installEventFilter(this);

    connect(model_, &SequenceTableModel::inclusionToggled, this, [this](int row, bool included) {
        // The callbacks are optional and checked on each signal, so they may be set after
        // construction.
        if (onInclusionChange) onInclusionChange(row, included);
    });
    // The table has a selection model only after setModel, so this connection must come after that
    // call.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (onSelectionChange) onSelectionChange();
    });
}

bool SequenceTableController::eventFilter(QObject* watched, QEvent* event) {
    // Every other event is returned unhandled so the table processes it normally.
    if (watched != table_ || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Space || key->modifiers() != Qt::NoModifier) return false;
    const QModelIndex current = table_->currentIndex();
    if (!current.isValid()) return false;
    // The box is looked up in the include column of the current row, so Space works from whichever
    // cell has focus.
    const QModelIndex box = model_->index(current.row(), SequenceTableModel::includeColumn);
    // A box that cannot be clicked (while the window is busy) takes no key.
    if ((model_->flags(box) & (Qt::ItemIsEnabled | Qt::ItemIsUserCheckable)) !=
        (Qt::ItemIsEnabled | Qt::ItemIsUserCheckable)) {
        // The key is swallowed even when the box is disabled, so the table does not act on Space
        // itself.
        return true;
    }
    const bool ticked = box.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    // The toggle goes through the model's setData, the same path a click on the box takes.
    model_->setData(box, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    return true;
}

int SequenceTableController::selectedRow() const {
    const auto rows = table_->selectionModel()->selectedRows();
    // With single-row selection, the first selected row is the only one.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void SequenceTableController::update(std::vector<SequenceMember> members, std::vector<MediaCompatibilityIssue> issues,
                                     bool busy) {
    // The id is captured before the model is replaced, since the same clip may move. For example,
    // a clip selected at row 3 lands on row 4 when a clip is inserted before it, and it is
    // reselected there.
    std::optional<SourceClipID> selected;
    const int row = selectedRow();
    // The row is checked against the old members; an out-of-range row means no clip is remembered.
    if (row >= 0 && row < static_cast<int>(model_->members().size())) {
        selected = model_->members()[static_cast<size_t>(row)].source.id;
    }
    model_->update(std::move(members), std::move(issues), busy);
    if (!selected) return;
    const auto& shown = model_->members();
    for (size_t index = 0; index < shown.size(); ++index) {
        if (shown[index].source.id == *selected) {
            table_->selectionModel()->select(model_->index(static_cast<int>(index), 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // NoUpdate moves the current index onto the reselected row without altering the
            // selection, so Space then acts on that row.
            table_->selectionModel()->setCurrentIndex(model_->index(static_cast<int>(index), 0),
                                                      QItemSelectionModel::NoUpdate);
            return;
        }
    }
}

} // namespace morvane
