#pragma once

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}

#include <cmath>
#include <cstdint>
#include <optional>

namespace morvane {

// Positions and durations are kept in microseconds; media times convert to
// that scale by rounding halves away from zero, everywhere, so the same time
// read by two adapters gives the same number.
inline constexpr AVRational microsecondTimeBase{1, 1000000};

// `value` ticks of `timeBase` in microseconds. AV_NOPTS_VALUE and the int64
// extremes pass through unchanged.
inline int64_t rescaleToMicroseconds(int64_t value, AVRational timeBase) {
    return av_rescale_q_rnd(value, timeBase, microsecondTimeBase,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// Microseconds in ticks of `timeBase`, rounded the same way.
inline int64_t rescaleFromMicroseconds(int64_t microseconds, AVRational timeBase) {
    return av_rescale_q_rnd(microseconds, microsecondTimeBase, timeBase,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// Seconds as microseconds, halves away from zero (std::llround; never lrint,
// which rounds halves to even). Nothing for a value that is not finite or
// does not fit.
inline std::optional<int64_t> microsecondsFromSeconds(double seconds) {
    const double scaled = seconds * 1000000.0;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(std::llround(scaled));
}

} // namespace morvane
