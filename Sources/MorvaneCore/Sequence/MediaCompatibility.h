#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Sequence/InspectedMediaCompatibility.h"
#include "MorvaneCore/Sequence/SourceClip.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvane {

// A picture shape in lowest terms: 1920 × 1080 and 1280 × 720 are both 16:9.
struct AspectRatio {
    int64_t horizontal = 0;
    int64_t vertical = 0;

    // Nothing unless both sides are at least 1.
    static std::optional<AspectRatio> make(int64_t width, int64_t height);
    bool operator==(const AspectRatio&) const = default;
};

enum class AudioTrackPresence { present, absent };

// One finding about one clip. For a comparison the clip is never the
// reference clip, and the detail's `expected` is the reference's value.
struct MediaCompatibilityIssue {
    enum class Kind {
        missingDimensions,
        dimensionMismatch,
        aspectRatioMismatch,
        missingFrameRate,
        frameRateMismatch,
        audioPresenceMismatch,
        audioSampleRateMismatch,
        audioChannelCountMismatch,
        missingInspectionEvidence,
        orientationMismatch,
        variableFrameRate,
        sourceChanged,
        sourceUnavailable,
        videoColorMismatch,
    };

    template <class Value>
    struct Mismatch {
        Value expected;
        Value actual;
        bool operator==(const Mismatch&) const = default;
    };

    // Why a file could not be inspected, in words the user can read.
    struct SourceUnavailable {
        std::optional<std::string> reason;
        bool operator==(const SourceUnavailable&) const = default;
    };

    // The two values that disagree, or why a file could not be read. The
    // audio format detail carries both fields whichever of them differs; the
    // video format detail carries the whole formats, codec included.
    using Detail = std::variant<Mismatch<Dimensions>, Mismatch<AspectRatio>, Mismatch<RationalFrameRate>,
                                Mismatch<AudioTrackPresence>, Mismatch<AudioFormat>,
                                Mismatch<InspectedMediaCompatibility::Orientation>, SourceUnavailable,
                                Mismatch<VideoFormat>>;

    SourceClipID clipID;
    Kind kind = Kind::missingDimensions;
    std::optional<Detail> detail;

    static std::string rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(std::string_view text);
    bool operator==(const MediaCompatibilityIssue&) const = default;
};

// Never stored: a report exists only for the caller that asked for it.
struct MediaCompatibilityReport {
    // In the order the checks produced them.
    std::vector<MediaCompatibilityIssue> issues;

    bool isCompatible() const { return issues.empty(); }
    bool operator==(const MediaCompatibilityReport&) const = default;
};

// Carries the issues that stopped an operation (never none). It has no
// message: whoever catches it words each issue with its clip's file name.
class MediaCompatibilityError final : public Error {
public:
    explicit MediaCompatibilityError(MediaCompatibilityReport report) : report(std::move(report)) {}
    std::string typeName() const override { return "MediaCompatibilityError"; }

    MediaCompatibilityReport report;
};

// Whether the included clips of a sequence can be laid back to back on one
// video and one audio track: one picture size and shape, one audio layout and
// one colour signature, judged against the first included clip. Reads only
// the recorded metadata; orientation is compared by confirmation, which has
// a fresh inspection. A frame rate is checked for presence only.
struct MediaCompatibilityPolicy {
    MediaCompatibilityPolicy() = delete;

    // Excluded members are skipped; never fails.
    static MediaCompatibilityReport validate(const std::vector<SequenceMember>& members);
};

} // namespace morvane
