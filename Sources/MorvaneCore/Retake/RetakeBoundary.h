#pragma once

// Where a retake may be cut: the audio tests on mono float samples, and the
// record of one measured pair of cut points.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace morvane {

// Pure tests on one channel of 32-bit float samples (full scale ±1). A sample
// that is not finite was never decoded and is never quiet. Unusable inputs
// (too low a rate, a point too near either end, a product that overflows)
// give false or nothing; nothing throws.
struct RetakeQuietGuard {
    RetakeQuietGuard() = delete;

    // Every sample within guardMS of `center` finite and at most 0.0032.
    static bool isQuiet(std::span<const float> samples, int64_t center, int64_t rate, int64_t guardMS);
    // The recording's low-activity level: a quarter of the 90th-percentile
    // 20 ms level, at most 0.01; nothing for fewer than ten finite windows or
    // a level below 0.03.
    static std::optional<float> lowActivityThreshold(std::span<const float> samples, int64_t rate);
    // No sample above 0.06 and no 20 ms window louder than `threshold`
    // around `center`.
    static bool isLowActivity(std::span<const float> samples, int64_t center, int64_t rate,
                              std::optional<float> threshold, int64_t guardMS);
    // The qualifying time on a 1 ms grid within 250 ms of `desiredUS` and
    // inside [lowerUS, upperUS] that is closest to `desiredUS` (the earlier
    // on a tie). `decodedStartUS` is the time of sample 0.
    static std::optional<int64_t> nearest(std::span<const float> samples, int64_t rate, int64_t decodedStartUS,
                                          int64_t desiredUS, int64_t lowerUS, int64_t upperUS);
};

// The outcome of checking one proposed retake removal against its recording.
struct RetakeBoundaryEvidence {
    static constexpr const char* currentVersion = "retake-default-boundary-v3";
    static constexpr const char* invalidBoundsReason = "Invalid/missing source or protected-neighbor bounds.";
    static constexpr const char* uncertainReason =
        "Uncertain alignment and no safe low-activity refinement near one or both endpoints; adjacent speech "
        "needs review.";
    static constexpr const char* refinementBasis = "local low-activity refinement";
    static constexpr const char* alignedBasis = "conservative aligned transcript default";

    std::string version = currentVersion;
    std::string clipID;
    std::string fingerprint;
    int64_t proposedStartUS = 0;
    int64_t proposedEndUS = 0;
    std::optional<int64_t> startUS;
    std::optional<int64_t> endUS;
    std::string reason;

    RetakeBoundaryEvidence() = default;
    RetakeBoundaryEvidence(std::string clipID, std::string fingerprint, int64_t proposedStartUS,
                           int64_t proposedEndUS, std::optional<int64_t> startUS, std::optional<int64_t> endUS,
                           std::string reason);

    bool passed() const { return startUS && endUS; }

    // "Video-frame snapping left the local boundary guard (start S, end E)."
    static std::string snappingReason(int64_t start, int64_t end);
    // "Usable rough-cut boundary: <basis>, continuous PCM and frame timing
    // checked. Human acceptance/adjustment is unmeasured."
    static std::string acceptedReason(const std::string& basis);
};

// Keys are the field names; startUS and endUS are left out when absent.
// Decoding requires the other keys (JSONReadError) and ignores unknown ones.
nlohmann::json encodeRetakeBoundaryEvidence(const RetakeBoundaryEvidence& value);
RetakeBoundaryEvidence decodeRetakeBoundaryEvidence(const nlohmann::json& value);

} // namespace morvane
