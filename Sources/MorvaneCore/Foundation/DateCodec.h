#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

using Timestamp = std::chrono::system_clock::time_point;
// "Now", injectable where behaviour depends on it.
using Clock = std::function<Timestamp()>;
inline Timestamp systemNow() { return std::chrono::system_clock::now(); }

// The one stored text form of wall-clock times: UTC, milliseconds, "Z"
// (2026-01-31T12:34:56.789Z). Digits below the millisecond are dropped
// (floored, also before 1970), so the fixed-width texts order like the times.
namespace ProjectDateCodec {
std::string string(Timestamp date);
// Parses the stored form; also accepts one to nine fraction digits, which are
// floored to the millisecond like the writer does.
std::optional<Timestamp> date(std::string_view text);
// The date a later read of the stored text gives.
Timestamp normalized(Timestamp date);
} // namespace ProjectDateCodec

// The whole-seconds form (2026-01-31T12:34:56Z) used where records keep no
// fraction.
namespace WholeSecondsDateCodec {
std::string string(Timestamp date);
std::optional<Timestamp> date(std::string_view text);
} // namespace WholeSecondsDateCodec

// Greatest common divisor of the absolute values, never 0 (both 0 give 1).
// INT64_MIN has no absolute value and is a programming error.
int64_t greatestCommonDivisor(int64_t a, int64_t b);

} // namespace morvane
