#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace morvane {

// The zero-based row a label names: the letter "u" followed by n in canonical
// decimal (no sign, no leading zero), with 1 <= n <= rowCount, names row n - 1.
// Anything else names no row: "u0", "u01", "u+1", "U1", " u1", and a number
// beyond the count however many digits it has.
std::optional<size_t> rowLabelPosition(std::string_view label, size_t rowCount);

} // namespace morvane
