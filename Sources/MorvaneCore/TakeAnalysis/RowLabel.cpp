#include "MorvaneCore/TakeAnalysis/RowLabel.h"

namespace morvane {

std::optional<size_t> rowLabelPosition(std::string_view label, size_t rowCount) {
    if (label.size() < 2 || label.front() != 'u') return std::nullopt;
    const std::string_view digits = label.substr(1);
    if (digits.front() == '0') return std::nullopt;
    size_t number = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9') return std::nullopt;
        // Stops before the number could outgrow the count, so no length of
        // digits overflows.
        number = number * 10 + static_cast<size_t>(digit - '0');
        if (number > rowCount) return std::nullopt;
    }
    return number - 1;
}

} // namespace morvane
