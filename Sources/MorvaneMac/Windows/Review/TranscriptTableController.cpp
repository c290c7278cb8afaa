/*
 * Shows a review window's transcript as a table of clip header rows and line rows, with search,
 * two exclusive filters, preview following and text sizing. The controller owns a
 * TranscriptTableModel, whose logic holds the filters, display items and selected row ID; `reload`
 * copies the widget states into that logic, resets the model, measures every row and updates the
 * line count. A delegate paints every cell, and a QTableView subclass keeps headers out of the
 * selection and keyboard cursor and reports clicks on painted buttons back to the controller. Row
 * heights come from the same text layout the delegate paints and are cached by text at one width
 * and font size. The `selecting_` flag is set around each selection or model change the code makes
 * itself, so that only the user's own selections reach `onSelectionChanged`.
 */
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"

#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Windows/StudioTheme.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <cmath>

namespace morvane {

namespace {

// The std::string is read as UTF-8, as QString::fromStdString does.
QString q(const std::string& text) { return QString::fromStdString(text); }

using Kind = TranscriptTableLogic::DisplayItem::Kind;
using Status = TranscriptTableLogic::Status;
using Model = TranscriptTableModel;

// The vertical header's default section size, and also the height `rowHeight` gives any item that
// is not a line, such as a clip header.
constexpr int headerHeight = 44;
constexpr int padding = 8;
// The least width `fitTextColumn` gives the text column before padding; it is also part of the
// table's minimum width.
constexpr int textColumnMinimum = 180;

// Sizes are in pixels, not points, and the family follows the application font.
QFont pixelFont(int size, QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

// The fill for a needs-review pill: the colour at alpha 31 of 255, about 12% opacity over the
// white cell.
QColor yellowFill() { return QColor(0xFF, 0xCC, 0x00, 31); }

// One part of a line's transcript-column text as the cell paints it, and the
// height it takes wrapped at the cell's width.
struct Paragraph {
    QString text;
    QFont font;
    TranscriptTableLogic::TextPart::Kind kind;
    double height;
};

// The row's text laid out as painted: each part wrapped on its own, in the
// row's font (medium for a no-speech row). The row's height is measured from
// the same layout, so what is painted always fits the row.
std::vector<Paragraph> paragraphs(TranscriptTableLogic& logic, const TranscriptReviewRow& row, double width,
                                  bool removed) {
    using Part = TranscriptTableLogic::TextPart;
    const bool nonSpeech = row.kind == TranscriptReviewRow::Kind::nonSpeech;
    const QFont base = pixelFont(logic.fontSize, nonSpeech ? QFont::Medium : QFont::Normal);
    std::vector<Paragraph> result;
    for (const auto& part : logic.compactParts(row)) {
        QFont font = base;
        // `rowHeight` passes false here, so a measured height does not depend on the removed state
        // and one cache entry serves both states.
        font.setStrikeOut(removed && part.kind == Part::Kind::spoken);
        const QString text = q(part.text);
        // The 1e9 height leaves the box open downwards, so the result is the text's height when
        // wrapped at `width`.
        const double height =
            QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e9), Qt::TextWordWrap, text).height();
        result.push_back({text, font, part.kind, height});
    }
    return result;
}

// Paints every cell, the row backgrounds and the header and Restore buttons;
// the table holds no widgets per row, so thousands of rows stay cheap.
class TranscriptTableDelegate : public QStyledItemDelegate {
public:
    TranscriptTableDelegate(TranscriptTableController* controller, QObject* parent)
        : QStyledItemDelegate(parent), controller_(controller) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        const QRect cell = option.rect;
        const bool header = index.data(Model::ItemKindRole).toInt() == static_cast<int>(Kind::group);
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        const bool first = index.column() == Model::timeColumn;
        // White goes down first so that the translucent fills painted after it blend against the
        // same ground in every cell.
        painter->fillRect(cell, Qt::white);
        if (header) {
            painter->fillRect(cell, StudioTheme::ice());
        }
        if (index.data(Model::PreviewMarkRole).toBool()) {
            // One rounded mark across the whole row, of which each cell
            // paints its own part.
            const QTableView* view = controller_->table;
            // Falls back to the cell's own column when the view has no model.
            const int last = view->model() ? view->model()->columnCount() - 1 : index.column();
            // The gap between the painting coordinates and the viewport coordinates. For a text
            // column at viewport x 70 whose cell starts at 70 it is 0, so the mark spans from
            // column 0's x to the right edge of the last column.
            const int rowLeft = cell.left() - view->columnViewportPosition(index.column());
            const int start = rowLeft + view->columnViewportPosition(0);
            const int end = rowLeft + view->columnViewportPosition(last) + view->columnWidth(last);
            QPainterPath path;
            // The shape is inset 2 px at each side and 1 px at top and bottom with 4 px corners.
            // Clipping to the cell lets each cell paint only its slice, so only the row's two ends
            // show rounded corners.
            path.addRoundedRect(QRectF(start, cell.top(), end - start, cell.height()).adjusted(2, 1, -2, -1), 4, 4);
            painter->save();
            painter->setClipRect(cell);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->fillPath(path, StudioTheme::selection());
            painter->restore();
            // A 4 px teal bar at the row's left edge marks the previewed line.
            if (first) {
                painter->fillRect(QRect(cell.left(), cell.top(), 4, cell.height()), StudioTheme::teal());
            }
        }
        // Selection is painted over the preview mark, with its own 3 px bar.
        if (selected) {
            painter->fillRect(cell, StudioTheme::selection());
            if (first) {
                painter->fillRect(QRect(cell.left(), cell.top(), 3, cell.height()), StudioTheme::teal());
            }
        }
        // The grid is turned off, so this hairline is the only separator between rows.
        painter->setPen(StudioTheme::line());
        painter->drawLine(cell.bottomLeft(), cell.bottomRight());

        // Content is inset by `padding` (8 px) at the sides and 6 px at top and bottom;
        // `rowHeight` measures text at the same inner width.
        const QRect inner = cell.adjusted(padding, 6, -padding, -6);
        if (header) {
            paintHeader(painter, inner, index);
        } else {
            paintLine(painter, inner, index);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // The height is the cached value that `measureRows` also sets on the vertical header.
        return {100, controller_->rowHeight(index.row())};
    }

    // Acts on left-button release only. The view's `selectionCommand` already keeps these clicks
    // from changing the selection.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem&,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease ||
            static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) {
            return false;
        }
        const bool header = index.data(Model::ItemKindRole).toInt() == static_cast<int>(Kind::group);
        // Any column of a clip header except the state column toggles the clip.
        if (header && index.column() != Model::stateColumn) {
            controller_->toggleClipAt(index.row());
            return true;
        }
        // The state cell of a removed line is its Restore button; `restoreAt` checks `canRestore`
        // again, so a click on a disabled Restore does nothing.
        if (!header && index.column() == Model::stateColumn && index.data(Model::RemovedRole).toBool()) {
            controller_->restoreAt(index.row());
            return true;
        }
        return false;
    }

private:
    void paintHeader(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
        switch (index.column()) {
        case Model::timeColumn: {
            // The chevron: down while the clip's lines show, right otherwise.
            const QPointF c(rect.left() + 8, rect.center().y());
            QPainterPath path;
            if (index.data(Model::ExpandedRole).toBool()) {
                path.moveTo(c + QPointF(-5, -2.5));
                path.lineTo(c + QPointF(0, 2.5));
                path.lineTo(c + QPointF(5, -2.5));
            } else {
                path.moveTo(c + QPointF(-2.5, -5));
                path.lineTo(c + QPointF(2.5, 0));
                path.lineTo(c + QPointF(-2.5, 5));
            }
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(StudioTheme::ink(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->drawPath(path);
            break;
        }
        case Model::stateColumn:
            painter->setFont(pixelFont(11));
            painter->setPen(StudioTheme::muted());
            painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
            break;
        // The text column of a header shows the item's text elided in the middle, after a 16 px
        // icon and a 6 px gap when the symbol is available.
        default: {
            QRect text = rect;
            const QIcon icon = StudioTheme::symbol("doc.text");
            if (!icon.isNull()) {
                icon.paint(painter, QRect(rect.left(), rect.center().y() - 8, 16, 16));
                text.setLeft(rect.left() + 22);
            }
            painter->setFont(pixelFont(14, QFont::DemiBold));
            painter->setPen(StudioTheme::ink());
            painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(painter->font()).elidedText(index.data().toString(), Qt::ElideMiddle,
                                                                       text.width()));
            break;
        }
        }
    }

    void paintLine(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
        const QString text = index.data().toString();
        const bool removed = index.data(Model::RemovedRole).toBool();
        const bool nonSpeech = index.data(Model::NonSpeechRole).toBool();
        switch (index.column()) {
        case Model::timeColumn:
            painter->setFont(pixelFont(11));
            painter->setPen(StudioTheme::muted());
            painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
            return;
        case Model::stateColumn: {
            // For a removed line the status cell is drawn as a text link, teal when restoring is
            // allowed and greyed when it is not.
            if (removed) {
                const bool enabled = index.data(Model::RestoreEnabledRole).toBool();
                painter->setFont(QApplication::font());
                painter->setPen(enabled ? StudioTheme::tealText() : StudioTheme::disabledText());
                painter->drawText(rect, Qt::AlignCenter, text);
                return;
            }
            const bool needsReview = index.data(Model::StatusRole).toInt() == static_cast<int>(Status::needsReview);
            painter->setFont(pixelFont(11, QFont::Medium));
            // A pill 22 px tall, centred in the cell: for a rect 48 px high the top moves down 13
            // and the bottom up 13.
            const QRectF pill = QRectF(rect).adjusted(0, rect.height() / 2.0 - 11, 0, -(rect.height() / 2.0 - 11));
            QPainterPath path;
            path.addRoundedRect(pill, 5, 5);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->fillPath(path, needsReview ? yellowFill() : StudioTheme::selection());
            painter->setPen(needsReview ? StudioTheme::warning() : StudioTheme::tealText());
            painter->drawText(pill, Qt::AlignCenter, text);
            return;
        }
        default:
            paintText(painter, rect, index, removed, nonSpeech);
            return;
        }
    }

    // The transcript column, line by line: the spoken text struck through and
    // muted when removed, notes that need a decision in the warning colour and
    // never struck, the other lines in the row's colour.
    void paintText(QPainter* painter, const QRect& rect, const QModelIndex& index, bool removed, bool nonSpeech) const {
        using Part = TranscriptTableLogic::TextPart;
        // Items that are not lines, such as headers, get no text here.
        const auto* row = controller_->logic().line(static_cast<size_t>(index.row()));
        if (!row) return;
        const QColor rowColour = removed || nonSpeech ? StudioTheme::muted() : StudioTheme::ink();
        const auto parts = paragraphs(controller_->logic(), *row, rect.width(), removed);
        double total = 0;
        for (const auto& paragraph : parts) total += paragraph.height;
        // Centres the stacked paragraphs vertically. For a 48 px inner rect and a total of 36 px,
        // the first paragraph starts at top + 6.
        double y = rect.top() + (rect.height() - total) / 2;
        for (const auto& paragraph : parts) {
            painter->setFont(paragraph.font);
            painter->setPen(paragraph.kind == Part::Kind::decision ? StudioTheme::warning() : rowColour);
            painter->drawText(QRectF(rect.left(), y, rect.width(), paragraph.height),
                              Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, paragraph.text);
            y += paragraph.height;
        }
    }

    TranscriptTableController* controller_;
};

} // namespace

TranscriptTableView::TranscriptTableView(TranscriptTableController* controller) : controller_(controller) {}

void TranscriptTableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // Also when a scroll bar comes or goes: the viewport's width changed.
    controller_->fitTextColumn();
}

// Up and down take the base class's step first, then walk on in the same direction to the first
// selectable row.
QModelIndex TranscriptTableView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    QModelIndex next = QTableView::moveCursor(cursorAction, modifiers);
    if (cursorAction != MoveUp && cursorAction != MoveDown) {
        return next;
    }
    // Pass over header rows; stay put when only headers lie ahead.
    const int step = cursorAction == MoveUp ? -1 : 1;
    // If the base step lands on a header at row 4 and row 5 is a line, row 5 is returned. If every
    // row from there to the end is a header, the loop ends and the cursor stays where it is.
    for (int row = next.row(); next.isValid() && row >= 0 && row < model()->rowCount(); row += step) {
        const QModelIndex candidate = model()->index(row, next.column());
        if (candidate.flags().testFlag(Qt::ItemIsSelectable)) {
            return candidate;
        }
    }
    return currentIndex();
}

QItemSelectionModel::SelectionFlags TranscriptTableView::selectionCommand(const QModelIndex& index,
                                                                         const QEvent* event) const {
    // A button here is a non-selectable header cell, or the state cell of a removed line, which is
    // its Restore.
    const bool button = index.isValid() && (!index.flags().testFlag(Qt::ItemIsSelectable) ||
                                            (index.column() == Model::stateColumn && index.data(Model::RemovedRole).toBool()));
    if (button && event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
        // Press and release both return NoUpdate, so Restore acts on the row that `restoreAt`
        // selects itself. Keyboard events still go to the base class.
        return QItemSelectionModel::NoUpdate;
    }
    return QTableView::selectionCommand(index, event);
}

// Fires without a pressed button only because the constructor turns on mouse tracking.
void TranscriptTableView::mouseMoveEvent(QMouseEvent* event) {
    QTableView::mouseMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool header = index.isValid() && index.data(Model::ItemKindRole).toInt() == static_cast<int>(Kind::group);
    const bool restore = index.column() == Model::stateColumn && index.data(Model::RestoreEnabledRole).toBool();
    const bool pressable = header ? index.column() != Model::stateColumn : restore;
    if (pressable) {
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->unsetCursor();
    }
}

void TranscriptTableView::keyPressEvent(QKeyEvent* event) {
    // Intercepted before the base class, so Copy puts the logic's display text of the selected
    // line on the clipboard instead of the current cell's data.
    if (event->matches(QKeySequence::Copy)) {
        controller_->copySelection();
        return;
    }
    QTableView::keyPressEvent(event);
}

TranscriptTableController::TranscriptTableController()
    : table(new TranscriptTableView(this)), searchField(new QLineEdit), searchCount(new QLabel),
      pausesOnlyButton(new QCheckBox(q(L("No-speech rows only")))),
      needsReviewButton(new QCheckBox(q(L("Needs review only")))),
      followPreviewButton(new QCheckBox(q(L("Follow preview")))), smallerText(new QPushButton(q(L("A\u2212")))),
      largerText(new QPushButton(q(L("A+")))) {
    // The lambda reads `canRestore` when it is called, so a callback the window installs later
    // still reaches the model.
    model_.canRestore = [this](const TranscriptReviewRow& row) { return canRestore(row); };

    table->setModel(&model_);
    // Parented to the table, so it is deleted with it.
    table->setItemDelegate(new TranscriptTableDelegate(this, table));
    table->setObjectName("reviewTranscript");
    table->setAccessibleName(q(L("Transcript in recording order")));
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    // Interactive sections let `measureRows` give each row its own height; rows not yet measured
    // get 44 px.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->verticalHeader()->setDefaultSectionSize(headerHeight);
    table->setShowGrid(false);
    table->setAlternatingRowColors(false);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // No horizontal scrolling; `fitTextColumn` fits the text column to the viewport instead.
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows differ in height, so scrolling goes by pixels rather than by item.
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setWordWrap(true);
    table->setMouseTracking(true);
    QPalette palette = table->palette();
    palette.setColor(QPalette::Base, Qt::white);
    table->setPalette(palette);
    auto* header = table->horizontalHeader();
    header->setMinimumSectionSize(62);
    header->setSectionResizeMode(Model::timeColumn, QHeaderView::Fixed);
    // Sized by `fitTextColumn` to what the viewport leaves, so the rows are
    // measured again whenever it changes.
    header->setSectionResizeMode(Model::textColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(Model::stateColumn, QHeaderView::Fixed);
    // Starting widths are 70, 100 and 378 px; the first resize event refits the text column.
    header->resizeSection(Model::timeColumn, 62 + padding);
    header->resizeSection(Model::stateColumn, 92 + padding);
    header->resizeSection(Model::textColumn, 370 + padding);
    // 62 + 180 + 92 + 3 × 8 = 358 px.
    table->setMinimumWidth(62 + textColumnMinimum + 92 + 3 * padding);
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int) {
        // Only the text column's width changes how the text wraps, so only its resizing remeasures
        // the rows.
        if (column == Model::textColumn) measureRows();
    });
    // Goes through the member function, which drops changes made while `selecting_` is set.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });

    QPalette muted = searchCount->palette();
    muted.setColor(QPalette::WindowText, StudioTheme::muted());
    searchCount->setPalette(muted);
    searchCount->setFont(pixelFont(11));

    // `clicked` is not emitted by `setChecked`, so unchecking the other box in `filterChanged`
    // does not run `filterChanged` a second time.
    connect(pausesOnlyButton, &QCheckBox::clicked, this, [this] { filterChanged(pausesOnlyButton); });
    connect(needsReviewButton, &QCheckBox::clicked, this, [this] { filterChanged(needsReviewButton); });
    // Preview following starts on.
    followPreviewButton->setChecked(true);
    followPreviewButton->setToolTip(
        q(L("Scrolls to the line being previewed without changing your selection. Turn off to browse freely.")));
    connect(followPreviewButton, &QCheckBox::clicked, this, [this] { followPreviewPosition(); });
    smallerText->setAccessibleName(q(L("Decrease transcript text size")));
    largerText->setAccessibleName(q(L("Increase transcript text size")));
    connect(smallerText, &QPushButton::clicked, this, [this] { stepText(-1); });
    connect(largerText, &QPushButton::clicked, this, [this] { stepText(+1); });

    searchField->setPlaceholderText(q(L("Search transcript or clip name")));
    searchField->setAccessibleName(q(L("Search the transcript, including removed lines")));
    searchField->setClearButtonEnabled(true);
    // Only the creator's typing searches; clearing the field in code does not.
    connect(searchField, &QLineEdit::textEdited, this, [this] { applySearch(); });
}

TranscriptTableController::~TranscriptTableController() {
    // The window's layout usually owns these; delete the ones never placed.
    for (QWidget* widget : std::initializer_list<QWidget*>{table, searchField, searchCount, pausesOnlyButton,
                                                           needsReviewButton, followPreviewButton, smallerText,
                                                           largerText}) {
        // Widgets placed in a layout have a parent widget that deletes them. Only widgets with no
        // parent are deleted here, so none is deleted twice.
        if (!widget->parent()) delete widget;
    }
}

void TranscriptTableController::setContext(std::function<Context()> context) {
    // The logic calls this function when it needs the window's current context.
    model_.logic().context = std::move(context);
}

void TranscriptTableController::reload() {
    // Filters and search are copied into the logic before the model rebuilds from it.
    logic().search = searchField->text().toStdString();
    logic().pausesOnly = pausesOnlyButton->isChecked();
    logic().needsReviewOnly = needsReviewButton->isChecked();
    // A model reset drops the selection, and the flag keeps that from reaching
    // `onSelectionChanged`.
    selecting_ = true;
    model_.reload();
    selecting_ = false;
    measureRows();
    searchCount->setText(q(L("%lld lines", static_cast<int64_t>(logic().visibleRows.size()))));
}

// Keeps the selected row by ID and the scroll position in pixels. If that row no longer shows,
// `select` clears the selection, and the old scroll value is set back regardless.
void TranscriptTableController::reloadKeepingPlace() {
    const auto* row = selectedRow();
    const std::optional<std::string> id = row ? std::optional(row->id) : std::nullopt;
    const int scroll = table->verticalScrollBar()->value();
    reload();
    select(id);
    table->verticalScrollBar()->setValue(scroll);
}

void TranscriptTableController::select(const std::optional<std::string>& rowID) {
    // A line inside a collapsed clip has no table item. Expanding the clip first, then resetting
    // and remeasuring, lets `lineItem` find it.
    if (rowID && logic().expandClipOf(*rowID)) {
        selecting_ = true;
        model_.resetItems();
        selecting_ = false;
        measureRows();
    }
    const auto item = rowID ? logic().lineItem(*rowID) : std::nullopt;
    selecting_ = true;
    if (item) {
        // Selects the whole row and moves the keyboard cursor there without changing the selection
        // again. No selection callback runs; callers call `onSelectionChanged` where they need it.
        table->selectionModel()->select(model_.index(static_cast<int>(*item), 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table->selectionModel()->setCurrentIndex(model_.index(static_cast<int>(*item), 0),
                                                 QItemSelectionModel::NoUpdate);
        // The last selected line, which filters and searches reselect.
        logic().selectedRowID = rowID;
    } else {
        table->selectionModel()->clearSelection();
    }
    selecting_ = false;
}

void TranscriptTableController::deselectAll() {
    selecting_ = true;
    table->selectionModel()->clearSelection();
    selecting_ = false;
    // Cleared so that later filters and searches do not reselect the old line.
    logic().selectedRowID.reset();
}

const TranscriptReviewRow* TranscriptTableController::selectedRow() const {
    // Single selection, so the first selected row is the only one. `line` returns null when that
    // item is not a line.
    const auto rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return nullptr;
    }
    return model_.logic().line(static_cast<size_t>(rows.front().row()));
}

// Only selections the user makes reach `selectedRowID` and `onSelectionChanged`.
void TranscriptTableController::selectionChanged() {
    if (selecting_) {
        return;
    }
    const auto* row = selectedRow();
    logic().selectedRowID = row ? std::optional(row->id) : std::nullopt;
    onSelectionChanged();
}

bool TranscriptTableController::reveal(const UtteranceID& utteranceID) {
    logic().prepareReveal(utteranceID);
    // `clear` does not emit `textEdited`, so this does not start a search of its own.
    searchField->clear();
    reload();
    const auto* row = logic().firstVisibleRow(utteranceID);
    // False when the utterance has no visible line after the reload.
    if (!row) {
        return false;
    }
    const std::string id = row->id;
    select(id);
    const auto item = logic().lineItem(id);
    if (!item) {
        return false;
    }
    table->scrollTo(model_.index(static_cast<int>(*item), 0));
    return true;
}

void TranscriptTableController::highlightPreview(const std::optional<TranscriptPlaybackPosition>& position) {
    // When `markPreview` returns false, nothing is followed.
    if (!model_.markPreview(position)) {
        return;
    }
    followPreviewPosition();
}

void TranscriptTableController::followPreviewPosition() {
    if (!followPreviewButton->isChecked()) {
        return;
    }
    const auto* row = selectedRow();
    const std::optional<std::string> id = row ? std::optional(row->id) : std::nullopt;
    // If previewing opened clips, the reset loses the selection, so the rows are remeasured and
    // the previously selected line is selected again.
    if (logic().expandPreviewClips()) {
        selecting_ = true;
        model_.resetItems();
        selecting_ = false;
        measureRows();
        select(id);
    }
    if (const auto item = logic().firstMarkedItem()) {
        const QModelIndex index = model_.index(static_cast<int>(*item), 0);
        const QRect rowRect = table->visualRect(index);
        // Only the row's vertical extent is tested, at x 0 with width 1. A row that already shows
        // in full does not move, and EnsureVisible scrolls as little as it can.
        if (!table->viewport()->rect().contains(QRect(0, rowRect.top(), 1, rowRect.height()))) {
            table->scrollTo(index, QAbstractItemView::EnsureVisible);
        }
    }
}

// The selection survives the toggle only if its line still has an item; otherwise it is cleared.
// `selectedRowID` is then set from what is actually selected, and `onSelectionChanged` always
// runs.
void TranscriptTableController::toggleClip(const SourceClipID& clipID) {
    const auto* row = selectedRow();
    const std::optional<std::string> id = row ? std::optional(row->id) : std::nullopt;
    logic().toggleClip(clipID);
    selecting_ = true;
    model_.resetItems();
    selecting_ = false;
    measureRows();
    const auto item = id ? logic().lineItem(*id) : std::nullopt;
    select(item ? id : std::nullopt);
    const auto* now = selectedRow();
    logic().selectedRowID = now ? std::optional(now->id) : std::nullopt;
    onSelectionChanged();
}

void TranscriptTableController::toggleClipAt(int item) {
    // Out-of-range items and items that are not clip headers are ignored.
    if (item < 0 || static_cast<size_t>(item) >= logic().displayItems.size()) {
        return;
    }
    const auto& displayItem = logic().displayItems[static_cast<size_t>(item)];
    if (displayItem.kind == Kind::group) {
        toggleClip(SourceClipID(displayItem.clipID));
    }
}

void TranscriptTableController::restoreAt(int item) {
    const auto* row = item < 0 ? nullptr : logic().line(static_cast<size_t>(item));
    if (!row || !canRestore(*row)) {
        return;
    }
    const std::string id = row->id;
    // The row is selected and announced before `onRestore` runs, so the window's restore acts on
    // this row.
    select(id);
    logic().selectedRowID = id;
    onSelectionChanged();
    onRestore();
}

void TranscriptTableController::updateRowActions() { model_.updateRowActions(); }

void TranscriptTableController::copySelection() {
    if (const auto* row = selectedRow()) {
        // Does nothing when no line is selected.
        QApplication::clipboard()->setText(q(logic().displayText(*row)));
    }
}

void TranscriptTableController::filterChanged(QCheckBox* box) {
    // The two filters exclude each other: checking one unchecks the other and clears the search.
    // Unchecking a box leaves the search as it is.
    if (box->isChecked()) {
        (box == pausesOnlyButton ? needsReviewButton : pausesOnlyButton)->setChecked(false);
        searchField->clear();
    }
    reload();
    // Reselects the last line the user chose if it is still visible; otherwise `select` clears the
    // selection.
    select(logic().selectedRowID);
    onFilterChanged();
}

void TranscriptTableController::applySearch() {
    reload();
    select(logic().selectedRowID);
    onFilterChanged();
}

void TranscriptTableController::stepText(int direction) {
    // The font size is part of the height cache's validity, so the reload inside
    // `reloadKeepingPlace` measures every row again.
    logic().stepFontSize(direction);
    reloadKeepingPlace();
    // Each button is disabled at its end of the range.
    smallerText->setEnabled(logic().fontSize > TranscriptTableLogic::smallestFontSize);
    largerText->setEnabled(logic().fontSize < TranscriptTableLogic::largestFontSize);
}

void TranscriptTableController::fitTextColumn() {
    auto* header = table->horizontalHeader();
    // With a 600 px viewport and columns of 70 and 100 px the text column gets 430 px. With a 250
    // px viewport it gets the floor of 188 px.
    const int width = std::max(table->viewport()->width() - header->sectionSize(Model::timeColumn) -
                                   header->sectionSize(Model::stateColumn),
                               textColumnMinimum + padding);
    // Resizing the section measures the rows again.
    if (header->sectionSize(Model::textColumn) != width) header->resizeSection(Model::textColumn, width);
}

// Headers and out-of-range items get `headerHeight`. For a line, the text is measured at the
// column width minus both paddings, at least 100 px.
int TranscriptTableController::rowHeight(int item) {
    const auto* row = item < 0 ? nullptr : logic().line(static_cast<size_t>(item));
    if (!row) {
        return headerHeight;
    }
    const int column = table->horizontalHeader()->sectionSize(Model::textColumn);
    const double width = std::max(column - 2 * padding, 100);
    // A change of width or text size invalidates every cached height.
    if (width != measuredWidth_ || logic().fontSize != measuredFontSize_) {
        measuredHeights_.clear();
        measuredWidth_ = width;
        measuredFontSize_ = logic().fontSize;
    }
    // Laying out the text is what costs; an edit changes few texts, so most
    // rows keep the height they had at this width and text size.
    const bool nonSpeech = row->kind == TranscriptReviewRow::Kind::nonSpeech;
    // The "n" or "u" prefix keeps the same text in a no-speech row, which is medium weight, apart
    // from a spoken line.
    std::string text = (nonSpeech ? "n" : "u") + logic().compactText(*row);
    if (auto known = measuredHeights_.find(text); known != measuredHeights_.end()) return known->second;
    double height = 0;
    for (const auto& paragraph : paragraphs(logic(), *row, width, false)) height += paragraph.height;
    // Adds 24 px of margin with a floor of 60 px. Paragraphs of 17.3 and 17.3 px give ceil(34.6) +
    // 24 = 59, so the row gets 60; three lines totalling 52 px give 76.
    const int result = std::max(static_cast<int>(std::ceil(height)) + 24, 60);
    measuredHeights_.emplace(std::move(text), result);
    return result;
}

// The cache is emptied once it holds more than twice the row count plus 64 entries; with 1000 rows
// that is more than 2064. Every row then gets its height through `rowHeight`.
void TranscriptTableController::measureRows() {
    // One pass per reload, resize or text-size change; scrolling measures
    // nothing. Texts no row shows any more are let go now and then.
    if (measuredHeights_.size() > 2 * static_cast<size_t>(model_.rowCount()) + 64) measuredHeights_.clear();
    auto* header = table->verticalHeader();
    for (int item = 0; item < model_.rowCount(); ++item) {
        header->resizeSection(item, rowHeight(item));
    }
}

} // namespace morvane
