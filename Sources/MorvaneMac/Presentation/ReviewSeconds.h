#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The one reading of typed seconds for the review window's dialogs. The whole
// field text must be one number in C notation ("." as the decimal point, an
// optional sign and exponent), read without any locale: no white space, no
// grouping or decimal comma, no hexadecimal form, and nothing infinite or
// not-a-number. Microseconds are the seconds × 1,000,000 rounded to the
// nearest integer with halves away from zero.
namespace ReviewSeconds {

// The number the whole text spells, or nothing.
std::optional<double> parse(std::string_view text);

// A time within a clip for the line-ends and AI-edge dialogs: zero or more
// seconds whose microseconds fit a signed 64-bit integer.
std::optional<int64_t> timeMicroseconds(std::string_view text);

// The time a shortened pause keeps: at least 0.4 seconds and less than the
// pause's own length. The service still refuses a value that rounds up to the
// whole length.
std::optional<int64_t> pauseRetainingMicroseconds(std::string_view text, int64_t pauseDurationUS);

// The status texts for a refused field.
std::string invalidLineEndsText();
std::string invalidCutEdgesText();
std::string invalidPauseText();

} // namespace ReviewSeconds

} // namespace morvane
