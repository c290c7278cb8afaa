/*
 * Builds the accessory widgets and the alert request for the review window's edit dialogs. Each
 * builder makes a new widget with a fixed size and its preset content, and returns it to the
 * caller, who owns it. `request` copies a dialog's texts into an `AlertRequest` and attaches
 * whichever accessory it is given.
 */
#include "MorvaneMac/Windows/Review/ReviewEditDialogs.h"

#include "MorvaneMac/Presentation/Localization.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace morvane::ReviewEditDialogs {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

AlertRequest request(const ReviewEditTexts::Dialog& dialog, QWidget* accessory) {
    AlertRequest request;
    request.message = q(dialog.message);
    request.informative = q(dialog.informative);
    // The first two buttons are always present; a third is appended after them only when the
    // dialog supplies one.
    request.buttons = {q(dialog.firstButton), q(dialog.secondButton)};
    if (dialog.thirdButton) request.buttons << q(*dialog.thirdButton);
    request.accessory = accessory;
    return request;
}

TimeFields timeFields(QSize size, const std::string& start, const std::string& end, const std::string& startName,
                      const std::string& endName) {
    TimeFields fields;
    // The view has no parent and is owned by the returned struct. Adding the fields and labels to
    // its layout reparents them into it, so `start` and `end` point into the view and live only as
    // long as it does.
    fields.view = std::make_unique<QWidget>();
    fields.view->setFixedSize(size);
    auto* layout = new QVBoxLayout(fields.view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    fields.start = new QLineEdit(q(start));
    fields.start->setAccessibleName(q(L(startName)));
    fields.end = new QLineEdit(q(end));
    fields.end->setAccessibleName(q(L(endName)));
    layout->addWidget(new QLabel(q(L("Start seconds"))));
    layout->addWidget(fields.start);
    layout->addWidget(new QLabel(q(L("End seconds"))));
    layout->addWidget(fields.end);
    return fields;
}

std::unique_ptr<QLineEdit> pauseField() {
    // The field starts out holding the shared shorten-pause preset, which the user may edit.
    auto field = std::make_unique<QLineEdit>(q(ReviewEditTexts::shortenPausePreset()));
    field->setFixedSize(120, 24);
    return field;
}

std::unique_ptr<QPlainTextEdit> correctionField(const std::string& text) {
    auto field = std::make_unique<QPlainTextEdit>(q(text));
    field->setFixedSize(440, 140);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    field->setAccessibleName(q(L("Corrected text")));
    return field;
}

std::unique_ptr<QComboBox> removalPicker(const std::vector<std::string>& entries) {
    auto picker = std::make_unique<QComboBox>();
    picker->setFixedSize(360, 28);
    // Entries are added in the order given, so picker index i matches entries[i]; an empty list
    // gives an empty picker.
    for (const auto& entry : entries) picker->addItem(q(entry));
    return picker;
}

} // namespace morvane::ReviewEditDialogs
