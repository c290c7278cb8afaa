#pragma once

#include "MorvaneCore/Retake/RetakeBoundary.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace morvane {

// Measures the two cut points of one proposed retake removal on the clip's
// audio: each end moves to the nearest quiet or low-activity point within
// 250 ms, both are snapped to video frames, checked again on the audio, and
// the file must not change meanwhile. Refusals of the proposal come back as
// evidence without cut points. Library code: nothing in the application
// calls it.
//
// Blocking; cancellation comes from the calling task's context. Throws the
// inspector's errors, UtteranceBoundaryError (sourceChanged, invalidMedia),
// the snapping client's errors, FFmpeg's opening errors and
// CancellationError.
class AVFoundationRetakeBoundary {
public:
    // Runs before the second inspection; tests replace the file there.
    using BeforeSecondInspection = std::function<void(const std::filesystem::path&)>;

    // Mono float samples at 16 kHz from `start` (clip microseconds); samples
    // the decoder did not deliver stay NaN.
    struct Excerpt {
        int64_t start = 0;
        std::vector<float> samples;
    };

    AVFoundationRetakeBoundary() = default;
    explicit AVFoundationRetakeBoundary(BeforeSecondInspection beforeSecondInspection)
        : beforeSecondInspection_(std::move(beforeSecondInspection)) {}

    RetakeBoundaryEvidence validate(const SequenceMember& source, const SourceMediaRange& proposed, int64_t lowerUS,
                                    int64_t upperUS, const std::optional<std::pair<int64_t, int64_t>>& wordEnvelope) const;

    // The excerpt of [max(0, center - 600 ms), min(center + 600 ms, duration)).
    static Excerpt pcm(const std::filesystem::path& file, int64_t centerUS, int64_t durationUS, std::stop_token stop);

private:
    BeforeSecondInspection beforeSecondInspection_;
};

} // namespace morvane
