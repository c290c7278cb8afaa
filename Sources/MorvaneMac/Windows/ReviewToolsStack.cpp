#include "MorvaneMac/Windows/ReviewToolsStack.h"

#include <QHBoxLayout>

namespace morvane {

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
    layout->addStretch(1);
    addView(row);
}

} // namespace morvane
