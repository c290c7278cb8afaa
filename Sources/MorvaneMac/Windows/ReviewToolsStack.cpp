/*
 * ReviewToolsStack is a widget whose vertical layout keeps its views packed at the top, with rows
 * of views put side by side in a plain horizontal container. WrappingRow is a custom layout that
 * owns its items in items_ and flows them left to right, starting a new line when the next one
 * would pass the right edge. A single pass, arrange, serves two callers: heightForWidth runs it
 * without moving anything, and setGeometry runs it to place each item. sizeHint describes
 * everything on one line, and minimumSize describes one item per line.
 */
#include "MorvaneMac/Windows/ReviewToolsStack.h"

#include <QHBoxLayout>

#include <algorithm>
#include <vector>

namespace morvane {

// The stretch added here must stay the last item of the column, because addView inserts each view
// just before count() - 1.
ReviewToolsStack::ReviewToolsStack(int spacing, int inset) : column_(new QVBoxLayout(this)) {
    column_->setSpacing(spacing);
    column_->setContentsMargins(inset, inset, inset, inset);
    column_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    column_->addStretch(1);
}

void ReviewToolsStack::addView(QWidget* view) {
    // Before the closing stretch, so views stay at the top.
    column_->insertWidget(column_->count() - 1, view, 0, Qt::AlignLeft);
}

void ReviewToolsStack::addRow(std::initializer_list<QWidget*> views) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (auto* view : views) layout->addWidget(view);
    // The trailing stretch takes the spare width, so the row's views stay packed at the left at
    // their preferred widths.
    layout->addStretch(1);
    addView(row);
}

WrappingRow::WrappingRow(QWidget* parent, int spacing) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

// The loop ends because takeAt returns null once items_ is empty.
WrappingRow::~WrappingRow() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

QWidget* WrappingRow::of(std::initializer_list<QWidget*> views, int spacing) {
    auto* widget = new QWidget;
    auto* row = new WrappingRow(widget, spacing);
    for (QWidget* view : views) row->addWidget(view);
    return widget;
}

void WrappingRow::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* WrappingRow::takeAt(int index) {
    // An index outside the list yields null rather than asserting, as QLayout callers and the
    // destructor expect.
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// The height is measured on a zero-height rectangle with placement off, so asking for it never
// moves an item.
int WrappingRow::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// Hidden (empty) items add neither width nor spacing. For example, items 80, 100 and 60 wide with
// spacing 8 give 240 + 2 × 8 = 256, plus the left and right margins.
QSize WrappingRow::sizeHint() const {
    int width = 0;
    int height = 0;
    int shown = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++shown;
    }
    const QMargins margins = contentsMargins();
    return QSize(width + std::max(shown - 1, 0) * spacing() + margins.left() + margins.right(),
                 height + margins.top() + margins.bottom());
}

// Minimums of 30 and 40 high with spacing 8 give 30 + 8 + 40 = 78; the spacing is added only after
// the first counted item.
QSize WrappingRow::minimumSize() const {
    // Each view on a line of its own.
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        width = std::max(width, item->minimumSize().width());
        height += (height > 0 ? spacing() : 0) + item->minimumSize().height();
    }
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

void WrappingRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrappingRow::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Placed {
        QLayoutItem* item;
        int x;
        QSize size;
    };
    std::vector<Placed> line;
    int y = area.top();
    int lineHeight = 0;
    // Each item is centred vertically in its line, so an item 20 high in a 32-high line sits 6
    // below the line top. The line advances y only when it holds items.
    const auto endLine = [&] {
        if (place) {
            for (const Placed& placed : line) {
                const int top = y + (lineHeight - placed.size.height()) / 2;
                placed.item->setGeometry(QRect(QPoint(placed.x, top), placed.size));
            }
        }
        if (!line.empty()) y += lineHeight + spacing();
        line.clear();
        lineHeight = 0;
    };
    int x = area.left();
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        // Width is the size hint, but never below the item's minimum and never above the area. An
        // item whose minimum exceeds the area keeps its minimum and overflows.
        const int width = std::clamp(item->sizeHint().width(), item->minimumSize().width(),
                                     std::max(area.width(), item->minimumSize().width()));
        // QRect::right() is left + width - 1, hence the + 1. With left 0 and width 200, an item 90
        // wide at x = 120 ends at 210 > 200 and wraps. The first item of a line never wraps, so an
        // oversized item gets a line of its own.
        if (!line.empty() && x + width > area.right() + 1) {
            endLine();
            x = area.left();
        }
        const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        line.push_back({item, x, QSize(width, height)});
        lineHeight = std::max(lineHeight, height);
        x += width + spacing();
    }
    // Flushes the last line, which no later item would close.
    endLine();
    // y carries one spacing after the final line, which is removed here. Two 32-high lines with
    // spacing 8 leave y = top + 80, so used is 72.
    const int used = y > area.top() ? y - spacing() - area.top() : 0;
    const QMargins margins = contentsMargins();
    return used + margins.top() + margins.bottom();
}

} // namespace morvane
