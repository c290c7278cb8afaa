/*
 * Reads seconds typed by the user and converts them to whole microseconds, returning nothing for
 * malformed text or out-of-range values. parse does the text checks. The converters add their
 * range checks and round through microseconds.
 */
#include "MorvaneMac/Presentation/ReviewSeconds.h"

#include "MorvaneMac/Presentation/Localization.h"

#include <charconv>
#include <cmath>

namespace morvane::ReviewSeconds {

namespace {

// 2^63 as a double: every rounded product below it fits a signed 64-bit integer.
constexpr double microsecondLimit = 9223372036854775808.0;

std::optional<int64_t> microseconds(double seconds) {
    const double product = seconds * 1'000'000.0;
    // Out-of-range products are refused before llround, whose result could not fit otherwise; e.g.
    // 1.5 s gives exactly 1,500,000.
    if (!std::isfinite(product) || product >= microsecondLimit || product <= -microsecondLimit) {
        return std::nullopt;
    }
    const long long rounded = std::llround(product);
    return static_cast<int64_t>(rounded);
}

} // namespace

std::optional<double> parse(std::string_view text) {
    // from_chars takes no "+", so one leading plus is read here; a sign after
    // it would make "+-1" a number, which C notation does not allow.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // Rejects trailing text such as "1.5s", leading spaces, and the "inf" and "nan" that
    // from_chars accepts.
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<int64_t> timeMicroseconds(std::string_view text) {
    const std::optional<double> seconds = parse(text);
    // Keeps seconds times 1,000,000 below 2^63, so every accepted time has a microsecond value.
    if (!seconds || *seconds < 0 || *seconds >= 9'223'372'036'854.775) {
        return std::nullopt;
    }
    return microseconds(*seconds);
}

std::optional<int64_t> pauseRetainingMicroseconds(std::string_view text, int64_t pauseDurationUS) {
    const std::optional<double> seconds = parse(text);
    // Needs at least 0.4 s and strictly less than the pause: for a 2,000,000 µs pause "0.4" and
    // "1.999" pass, while "0.39" and "2" fail.
    if (!seconds || *seconds < 0.4 || !(*seconds < static_cast<double>(pauseDurationUS) / 1'000'000.0)) {
        return std::nullopt;
    }
    return microseconds(*seconds);
}

std::string invalidLineEndsText() { return L("Enter valid times of zero or more seconds."); }

std::string invalidCutEdgesText() { return L("Enter valid times."); }

std::string invalidPauseText() { return L("Enter at least 0.4 seconds, and less than the original length."); }

} // namespace morvane::ReviewSeconds
