/*
 * Implements the audio tests that decide where a retake cut may land, and the JSON record of one
 * checked pair of cut points. `nearest` walks a 1 ms grid around the desired time and turns each
 * time into a sample index. It accepts a point whose neighbourhood is nearly silent (`isQuiet`),
 * or, when the recording yields a level from `lowActivityThreshold`, one that stays below 80 % of
 * that level (`isLowActivity`). Every multiplication, sum and neighbourhood bound is checked
 * first, so unusable input gives false or nothing. `RetakeBoundaryEvidence` holds the outcome and
 * its reason text, and is encoded and decoded with matching keys.
 */
#include "MorvaneCore/Retake/RetakeBoundary.h"

#include "MorvaneCore/JSON/JSONReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvane {

namespace {

// Amplitude limits are in full-scale ±1 units: 0.0032 for silence, and 0.06 for any single sample
// during low activity.
constexpr float kQuietLevel = 0.0032f;
constexpr float kLoudSample = 0.06f;
// The 90th-percentile window level must reach 0.03 for a threshold to exist. The threshold is a
// quarter of that level, at most 0.01, and the search then uses 80 % of it.
constexpr float kMinimumPercentile = 0.03f;
constexpr float kThresholdShare = 0.25f;
constexpr float kThresholdCap = 0.01f;
constexpr float kSearchShare = 0.8f;

// rate × guardMS / 1000 when the product fits; nothing otherwise, which the
// tests read as "cannot tell", i.e. not quiet.
std::optional<int64_t> halfWidth(int64_t rate, int64_t guardMS, int64_t& product) {
    // The raw product is handed back so that callers can reject guards shorter than one sample.
    if (__builtin_mul_overflow(rate, guardMS, &product)) return std::nullopt;
    return product / 1000;
}

// Whether center - h ... center + h lies inside the buffer (center + h
// itself included).
bool neighbourhoodInside(std::span<const float> samples, int64_t center, int64_t h) {
    // Rejects neighbourhoods that would begin before sample 0, negative centers included.
    if (center < h) return false;
    int64_t last = 0;
    if (__builtin_add_overflow(center, h, &last)) return false;
    return last < static_cast<int64_t>(samples.size());
}

// Root mean square with the sum of squares accumulated in single precision
// in index order.
float rootMeanSquare(std::span<const float> window) {
    float sum = 0.0f;
    for (const float sample : window) sum += sample * sample;
    return std::sqrt(sum / static_cast<float>(window.size()));
}

} // namespace

bool RetakeQuietGuard::isQuiet(std::span<const float> samples, int64_t center, int64_t rate, int64_t guardMS) {
    if (rate < 1) return false;
    int64_t product = 0;
    const auto h = halfWidth(rate, guardMS, product);
    // A product below 1000 would give a half width of zero samples. For example, 48,000 Hz with
    // 110 ms gives 5,280,000, a half width of 5,280 samples on each side.
    if (!h || product < 1000) return false;
    if (!neighbourhoodInside(samples, center, *h)) return false;
    // The span is 2h + 1 samples, with both ends included.
    for (int64_t i = center - *h; i <= center + *h; ++i) {
        const float sample = samples[static_cast<size_t>(i)];
        if (!std::isfinite(sample) || !(std::fabs(sample) <= kQuietLevel)) return false;
    }
    return true;
}

std::optional<float> RetakeQuietGuard::lowActivityThreshold(std::span<const float> samples, int64_t rate) {
    // Windows are 20 ms, rate / 50 samples (960 at 48 kHz); below 50 Hz they would be empty.
    if (rate < 50) return std::nullopt;
    const int64_t w = rate / 50;
    const int64_t length = static_cast<int64_t>(samples.size());
    std::vector<float> levels;
    // Only whole windows are measured, so a trailing partial window is dropped. A window holding
    // any non-finite sample is skipped rather than counted.
    for (int64_t start = 0; start <= length - w; start += w) {
        const auto window = samples.subspan(static_cast<size_t>(start), static_cast<size_t>(w));
        if (std::any_of(window.begin(), window.end(), [](float sample) { return !std::isfinite(sample); })) continue;
        levels.push_back(rootMeanSquare(window));
    }
    const size_t n = levels.size();
    if (n < 10) return std::nullopt;
    std::sort(levels.begin(), levels.end());
    // Index 9n/10 of the sorted levels is taken as the 90th percentile; for example, 25 windows
    // give index 22 of 0 to 24.
    const float p = levels[std::min(9 * n / 10, n - 1)];
    if (std::isnan(p) || p < kMinimumPercentile) return std::nullopt;
    // For example, a percentile of 0.032 gives 0.008, and one of 0.2 gives 0.05, which is capped
    // to 0.01.
    return std::min(kThresholdShare * p, kThresholdCap);
}

bool RetakeQuietGuard::isLowActivity(std::span<const float> samples, int64_t center, int64_t rate,
                                     std::optional<float> threshold, int64_t guardMS) {
    // A missing, NaN, zero or negative threshold means not low activity.
    if (!threshold || std::isnan(*threshold) || !(*threshold > 0.0f)) return false;
    if (rate < 50) return false;
    int64_t product = 0;
    const auto h = halfWidth(rate, guardMS, product);
    if (!h || !neighbourhoodInside(samples, center, *h)) return false;
    const int64_t w = rate / 50;
    const int64_t end = center + *h;
    // The neighbourhood is cut into consecutive 20 ms windows from center − h up to but not
    // including center + h, with the last window shortened. Sample center + h is therefore checked
    // for bounds but not tested for level.
    for (int64_t s = center - *h; s < end; s += w) {
        const auto window = samples.subspan(static_cast<size_t>(s), static_cast<size_t>(std::min(s + w, end) - s));
        for (const float sample : window) {
            if (!std::isfinite(sample) || !(std::fabs(sample) <= kLoudSample)) return false;
        }
        if (!(rootMeanSquare(window) <= *threshold)) return false;
    }
    return true;
}

std::optional<int64_t> RetakeQuietGuard::nearest(std::span<const float> samples, int64_t rate,
                                                 int64_t decodedStartUS, int64_t desiredUS, int64_t lowerUS,
                                                 int64_t upperUS) {
    int64_t below = 0;
    int64_t above = 0;
    // A desired time within 250 ms of either int64 limit gives nothing.
    if (__builtin_sub_overflow(desiredUS, int64_t{250'000}, &below) ||
        __builtin_add_overflow(desiredUS, int64_t{250'000}, &above)) {
        return std::nullopt;
    }
    const int64_t lo = std::max(below, lowerUS);
    const int64_t hi = std::min(above, upperUS);
    // The search range is the 500 ms window around desiredUS clipped to [lowerUS, upperUS]; when
    // they do not overlap, the result is nothing.
    if (hi < lo) return std::nullopt;

    // The threshold is measured once over the whole buffer and scaled to 80 % for the search.
    const std::optional<float> t = lowActivityThreshold(samples, rate);
    std::optional<float> searchThreshold;
    if (t && kSearchShare * *t > 0.0f && rate >= 50) searchThreshold = kSearchShare * *t;

    std::optional<int64_t> best;
    // Grid times are lo, lo + 1000, and so on; the break at the bottom stops before the next step
    // would pass hi, so c never overflows.
    for (int64_t c = lo; c <= hi; c += 1000) {
        if (rate < 1) break;
        int64_t offset = 0;
        if (__builtin_sub_overflow(c, decodedStartUS, &offset)) continue;
        // Converts the time to a sample index. For example, rate 48,000 with an offset of 20,000
        // µs gives 960.0, index 960. Times before decodedStartUS give negative indices, which the
        // neighbourhood check rejects.
        const double position = static_cast<double>(rate) * static_cast<double>(offset) / 1'000'000.0;
        if (!std::isfinite(position) || std::fabs(position) >= 9.2e18) continue;
        const int64_t index = std::llround(position);
        // Both tests use a 110 ms guard, and the low-activity test runs only when a search
        // threshold exists.
        const bool accepted = isQuiet(samples, index, rate, 110) ||
                              (searchThreshold && isLowActivity(samples, index, rate, searchThreshold, 110));
        if (accepted) {
            // Candidates ascend, so a later one only wins when strictly closer.
            const auto distance = [&](int64_t time) { return time > desiredUS ? time - desiredUS : desiredUS - time; };
            if (!best || distance(c) < distance(*best)) best = c;
        }
        if (hi - c < 1000) break;
    }
    return best;
}

RetakeBoundaryEvidence::RetakeBoundaryEvidence(std::string clipID, std::string fingerprint, int64_t proposedStartUS,
                                               int64_t proposedEndUS, std::optional<int64_t> startUS,
                                               std::optional<int64_t> endUS, std::string reason)
    : clipID(std::move(clipID)), fingerprint(std::move(fingerprint)), proposedStartUS(proposedStartUS),
      proposedEndUS(proposedEndUS), startUS(startUS), endUS(endUS), reason(std::move(reason)) {}

std::string RetakeBoundaryEvidence::snappingReason(int64_t start, int64_t end) {
    return "Video-frame snapping left the local boundary guard (start " + std::to_string(start) + ", end " +
           std::to_string(end) + ").";
}

std::string RetakeBoundaryEvidence::acceptedReason(const std::string& basis) {
    return "Usable rough-cut boundary: " + basis +
           ", continuous PCM and frame timing checked. Human acceptance/adjustment is unmeasured.";
}

// version, clipID, fingerprint, the proposed bounds and reason are always written; startUS and
// endUS are written only when present, so a failed check round-trips with them absent.
nlohmann::json encodeRetakeBoundaryEvidence(const RetakeBoundaryEvidence& value) {
    nlohmann::json object = {{"version", value.version},
                             {"clipID", value.clipID},
                             {"fingerprint", value.fingerprint},
                             {"proposedStartUS", value.proposedStartUS},
                             {"proposedEndUS", value.proposedEndUS},
                             {"reason", value.reason}};
    if (value.startUS) object["startUS"] = *value.startUS;
    if (value.endUS) object["endUS"] = *value.endUS;
    return object;
}

RetakeBoundaryEvidence decodeRetakeBoundaryEvidence(const nlohmann::json& value) {
    requireObject(value);
    RetakeBoundaryEvidence evidence(requiredString(value, "clipID"), requiredString(value, "fingerprint"),
                                    requiredInt64(value, "proposedStartUS"), requiredInt64(value, "proposedEndUS"),
                                    optionalInt64(value, "startUS"), optionalInt64(value, "endUS"),
                                    requiredString(value, "reason"));
    // The version is read back as stored, replacing the default that the constructor gives.
    evidence.version = requiredString(value, "version");
    return evidence;
}

} // namespace morvane
