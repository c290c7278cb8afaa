#pragma once

#include "MorvaneMac/Presentation/ReviewEditTexts.h"
#include "MorvaneMac/Windows/Presenters.h"

#include <QSize>

#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace morvane {

// The accessory views of the review window's edit dialogs. The caller owns
// each view and reads its fields once the alert has returned.
namespace ReviewEditDialogs {

AlertRequest request(const ReviewEditTexts::Dialog& dialog, QWidget* accessory);

// "Start seconds" and "End seconds", each above its field, in a view of
// `size`; the fields carry the given accessible names.
struct TimeFields {
    std::unique_ptr<QWidget> view;
    QLineEdit* start = nullptr;
    QLineEdit* end = nullptr;
};
TimeFields timeFields(QSize size, const std::string& start, const std::string& end, const std::string& startName,
                      const std::string& endName);

// The seconds a shortened pause keeps, preset.
std::unique_ptr<QLineEdit> pauseField();

// The line's text to correct, plain text only.
std::unique_ptr<QPlainTextEdit> correctionField(const std::string& text);

// One entry per AI removal, in the order given.
std::unique_ptr<QComboBox> removalPicker(const std::vector<std::string>& entries);

} // namespace ReviewEditDialogs

} // namespace morvane
