/*
 * Checks the included members of a sequence against the first included clip, and maps issue kinds
 * to and from text names. validate walks the members in order and hands each clip, with the
 * reference found so far, to validateMetadata. That check looks for dimensions and a frame rate on
 * every clip, and compares dimensions, shape, audio and colour signature only against the
 * reference. The first included clip is checked with no reference, so only missing dimensions or a
 * missing frame rate can be reported for it. Every finding is appended to one shared list in check
 * order.
 */
#include "MorvaneCore/Sequence/MediaCompatibility.h"

#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/Foundation/RawValues.h"

namespace morvane {

namespace {

using Issue = MediaCompatibilityIssue;
using Kind = Issue::Kind;

constexpr auto kKinds = makeRawValueTable<Kind>(
    std::pair{Kind::missingDimensions, "missingDimensions"}, std::pair{Kind::dimensionMismatch, "dimensionMismatch"},
    std::pair{Kind::aspectRatioMismatch, "aspectRatioMismatch"}, std::pair{Kind::missingFrameRate, "missingFrameRate"},
    std::pair{Kind::frameRateMismatch, "frameRateMismatch"},
    std::pair{Kind::audioPresenceMismatch, "audioPresenceMismatch"},
    std::pair{Kind::audioSampleRateMismatch, "audioSampleRateMismatch"},
    std::pair{Kind::audioChannelCountMismatch, "audioChannelCountMismatch"},
    std::pair{Kind::missingInspectionEvidence, "missingInspectionEvidence"},
    std::pair{Kind::orientationMismatch, "orientationMismatch"}, std::pair{Kind::variableFrameRate, "variableFrameRate"},
    std::pair{Kind::sourceChanged, "sourceChanged"}, std::pair{Kind::sourceUnavailable, "sourceUnavailable"},
    std::pair{Kind::videoColorMismatch, "videoColorMismatch"});

// Puts the reference's value in expected and the clip's in actual. Value picks which alternative
// of Detail is built.
template <class Value>
Issue::Detail mismatch(Value expected, Value actual) {
    return Issue::Mismatch<Value>{std::move(expected), std::move(actual)};
}

AudioTrackPresence presence(const SourceClipMetadata& metadata) {
    return metadata.audioFormat ? AudioTrackPresence::present : AudioTrackPresence::absent;
}

void validateAudio(const SourceClip& clip, const SourceClipMetadata* reference, std::vector<Issue>& issues) {
    if (!reference) return;
    const auto& expected = reference->audioFormat;
    const auto& actual = clip.metadata.audioFormat;
    // When both clips have audio, sample rate and channel count are compared separately. A clip
    // that differs in both gets two issues, each carrying both whole formats.
    if (expected && actual) {
        if (expected->sampleRateHZ != actual->sampleRateHZ) {
            issues.push_back({clip.id, Kind::audioSampleRateMismatch, mismatch(*expected, *actual)});
        }
        if (expected->channelCount != actual->channelCount) {
            issues.push_back({clip.id, Kind::audioChannelCountMismatch, mismatch(*expected, *actual)});
        }
    } else if (expected.has_value() != actual.has_value()) {
        issues.push_back(
            {clip.id, Kind::audioPresenceMismatch, mismatch(presence(*reference), presence(clip.metadata))});
    }
}

void validateMetadata(const SourceClip& clip, const SourceClip* reference, std::vector<Issue>& issues) {
    const SourceClipMetadata& metadata = clip.metadata;

    if (!metadata.dimensions) {
        issues.push_back({clip.id, Kind::missingDimensions, std::nullopt});
    } else if (reference && reference->metadata.dimensions) {
        const Dimensions& expected = *reference->metadata.dimensions;
        const Dimensions& actual = *metadata.dimensions;
        if (expected != actual) {
            issues.push_back({clip.id, Kind::dimensionMismatch, mismatch(expected, actual)});
        }
        // Shape is checked apart from size. 1920×1080 against 1280×720 gives a dimension mismatch
        // but no aspect mismatch, while 1920×1080 against 1080×1080 gives both.
        const auto expectedShape = AspectRatio::make(expected.widthPX, expected.heightPX);
        const auto actualShape = AspectRatio::make(actual.widthPX, actual.heightPX);
        if (expectedShape && actualShape && *expectedShape != *actualShape) {
            issues.push_back({clip.id, Kind::aspectRatioMismatch, mismatch(*expectedShape, *actualShape)});
        }
    }

    if (!metadata.frameRate) {
        issues.push_back({clip.id, Kind::missingFrameRate, std::nullopt});
    }

    validateAudio(clip, reference ? &reference->metadata : nullptr, issues);

    // If either clip lacks a video format, no colour comparison is made, so a missing format
    // raises no issue here.
    if (reference && reference->metadata.videoFormat && metadata.videoFormat &&
        reference->metadata.videoFormat->colorSignature() != metadata.videoFormat->colorSignature()) {
        issues.push_back(
            {clip.id, Kind::videoColorMismatch, mismatch(*reference->metadata.videoFormat, *metadata.videoFormat)});
    }
}

} // namespace

// Reduces by the greatest common divisor: 1920 and 1080 share 120, giving 16:9. The lower bound of
// 1 keeps the divisor nonzero.
std::optional<AspectRatio> AspectRatio::make(int64_t width, int64_t height) {
    if (width < 1 || height < 1) return std::nullopt;
    const int64_t divisor = greatestCommonDivisor(width, height);
    return AspectRatio{width / divisor, height / divisor};
}

std::string MediaCompatibilityIssue::rawValue(Kind kind) { return std::string(kKinds.text(kind)); }

std::optional<Kind> MediaCompatibilityIssue::kindFromRawValue(std::string_view text) { return kKinds.value(text); }

MediaCompatibilityReport MediaCompatibilityPolicy::validate(const std::vector<SequenceMember>& members) {
    MediaCompatibilityReport report;
    const SourceClip* reference = nullptr;
    for (const SequenceMember& member : members) {
        if (!member.isIncluded) continue;
        validateMetadata(member.source, reference, report.issues);
        // The reference is fixed at the first included member and never changes. The pointer stays
        // valid because members is held by reference for the whole loop.
        if (!reference) reference = &member.source;
    }
    return report;
}

} // namespace morvane
