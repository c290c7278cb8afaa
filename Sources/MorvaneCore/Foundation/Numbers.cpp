#include "MorvaneCore/Foundation/Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace morvane {

std::optional<int64_t> parseInt64(std::string_view text) {
    size_t index = 0;
    bool negative = false;
    // from_chars refuses a leading '+', so the sign is taken here and the
    // magnitude accumulated unsigned (the negative range is one larger).
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        index = 1;
    }
    if (index == text.size()) return std::nullopt;

    const uint64_t limit = negative ? uint64_t{1} << 63
                                    : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    for (; index < text.size(); ++index) {
        const char c = text[index];
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<int64_t>(magnitude);
    if (magnitude == limit) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(magnitude);
}

std::optional<double> decimalNumber(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    const char* first = text->data();
    const char* last = first + text->size();
    double value = 0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
    return value;
}

std::string decimalText(int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string doubleDescription(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    const double magnitude = std::fabs(value);
    const bool exponent = value != 0 && (magnitude < 1e-4 || magnitude >= 1e16);
    // Shortest round-trip digits either way. The format is chosen here rather
    // than by to_chars' own choice, which would write 0.0001 as "1e-04".
    // to_chars' exponent already has a sign and at least two digits.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (!exponent && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string jsonNumberText(double value) {
    std::string text = doubleDescription(value);
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text;
}

} // namespace morvane
