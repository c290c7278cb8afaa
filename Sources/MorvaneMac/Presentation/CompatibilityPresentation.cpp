/*
 * Turns clip metadata and compatibility issues into short localized texts. videoSummary and
 * audioSummary fill the sequence table's columns, and issueLabel names an issue kind.
 * issueDescription joins a file name, the label and a detail suffix. detailDescription builds that
 * suffix by visiting the issue's detail variant, using the same size, rate, audio and colour
 * formatters as the summaries, so values are spelled alike everywhere.
 */
#include "MorvaneMac/Presentation/CompatibilityPresentation.h"

#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneMac/Presentation/Localization.h"

namespace morvane::CompatibilityPresentation {

namespace {

using Issue = MediaCompatibilityIssue;

// The leading space lets the result follow the label directly, as in "a.mov: Different size
// (expected 1920 × 1080; found 1280 × 720)".
std::string comparison(const std::string& expected, const std::string& actual) {
    return L(" (expected %@; found %@)", expected, actual);
}

std::string audioPresence(AudioTrackPresence presence) {
    return presence == AudioTrackPresence::present ? L("audio track") : L("no audio");
}

std::string sizeText(const Dimensions& size) { return L("%lld \u00D7 %lld", size.widthPX, size.heightPX); }
// The rate stays a fraction, such as "30000/1001 fps"; it is neither reduced nor turned into a
// decimal.
std::string rateText(const RationalFrameRate& rate) { return L("%lld/%lld fps", rate.numerator, rate.denominator); }
std::string audioFormatText(const AudioFormat& format) {
    return L("%lld Hz / %lld channels", format.sampleRateHZ, format.channelCount);
}
// Gives, for example, "16:9".
std::string ratioText(const AspectRatio& ratio) {
    return decimalText(ratio.horizontal) + ":" + decimalText(ratio.vertical);
}

// As the program spells the cases; not looked up.
std::string orientationName(InspectedMediaCompatibility::Orientation orientation) {
    using Orientation = InspectedMediaCompatibility::Orientation;
    switch (orientation) {
    case Orientation::upright: return "upright";
    case Orientation::right: return "right";
    case Orientation::upsideDown: return "upsideDown";
    case Orientation::left: return "left";
    case Orientation::mirroredUpright: return "mirroredUpright";
    case Orientation::mirroredRight: return "mirroredRight";
    case Orientation::mirroredUpsideDown: return "mirroredUpsideDown";
    case Orientation::mirroredLeft: return "mirroredLeft";
    }
    return {};
}

// Merges the lambdas below into one visitor. The deduction guide that follows lets Overloaded{...}
// deduce the lambda types.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

std::string detailDescription(const std::optional<Issue::Detail>& detail) {
    // Without detail the suffix is empty, so the description ends at the label.
    if (!detail) return {};
    // Each alternative of the detail variant needs a matching handler here, or the visit does not
    // compile.
    return std::visit(
        Overloaded{
            [](const Issue::Mismatch<Dimensions>& m) { return comparison(sizeText(m.expected), sizeText(m.actual)); },
            [](const Issue::Mismatch<AspectRatio>& m) { return comparison(ratioText(m.expected), ratioText(m.actual)); },
            [](const Issue::Mismatch<RationalFrameRate>& m) {
                return comparison(rateText(m.expected), rateText(m.actual));
            },
            [](const Issue::Mismatch<AudioTrackPresence>& m) {
                return comparison(audioPresence(m.expected), audioPresence(m.actual));
            },
            [](const Issue::Mismatch<AudioFormat>& m) {
                return comparison(audioFormatText(m.expected), audioFormatText(m.actual));
            },
            [](const Issue::Mismatch<InspectedMediaCompatibility::Orientation>& m) {
                return comparison(orientationName(m.expected), orientationName(m.actual));
            },
            [](const Issue::SourceUnavailable& unavailable) {
                // Without a reason, no parentheses are added.
                return unavailable.reason ? L(" (%@)", *unavailable.reason) : std::string();
            },
            [](const Issue::Mismatch<VideoFormat>& m) {
                return comparison(colorSummary(m.expected), colorSummary(m.actual));
            },
        },
        *detail);
}

} // namespace

std::string videoSummary(const SourceClipMetadata& metadata) {
    // Each missing part falls back to its own "unknown" text, so the summary always has both
    // parts.
    const std::string size = metadata.dimensions ? sizeText(*metadata.dimensions) : L("Unknown size");
    const std::string rate = metadata.frameRate ? rateText(*metadata.frameRate) : L("Unknown frame rate");
    std::string summary = L("%@ \u00B7 %@", size, rate);
    // The colour part is appended only when the format is known.
    if (metadata.videoFormat) summary += " \u00B7 " + colorSummary(*metadata.videoFormat);
    return summary;
}

std::string audioSummary(const SourceClipMetadata& metadata) {
    if (!metadata.audioFormat) return L("No audio");
    return L("%lld Hz \u00B7 %lld ch", metadata.audioFormat->sampleRateHZ, metadata.audioFormat->channelCount);
}

std::string colorSummary(const VideoFormat& format) {
    const std::string depth = L("%lld-bit", format.bitDepth);
    // Without a transfer function only the depth shows, such as "10-bit", with no HDR or SDR.
    if (!format.transferFunction) return depth;
    std::string range;
    // Only these two transfer names count as HDR; any other name reads SDR. For example, 10-bit PQ
    // gives "HDR (PQ) 10-bit".
    if (*format.transferFunction == "ITU_R_2100_HLG") {
        range = L("HDR (HLG)");
    } else if (*format.transferFunction == "SMPTE_ST_2084_PQ") {
        range = L("HDR (PQ)");
    } else {
        range = L("SDR");
    }
    return range + " " + depth;
}

std::string issueLabel(Issue::Kind kind) {
    using Kind = Issue::Kind;
    switch (kind) {
    case Kind::missingDimensions: return L("Size unknown");
    case Kind::dimensionMismatch: return L("Different size");
    case Kind::aspectRatioMismatch: return L("Different aspect ratio");
    case Kind::missingFrameRate: return L("Frame rate unknown");
    case Kind::frameRateMismatch: return L("Different frame rate");
    case Kind::audioPresenceMismatch: return L("One clip has audio and another has none");
    case Kind::audioSampleRateMismatch: return L("Different audio sample rate");
    case Kind::audioChannelCountMismatch: return L("Different audio channel count");
    case Kind::missingInspectionEvidence: return L("Clip was not fully checked");
    case Kind::orientationMismatch: return L("Different orientation");
    case Kind::variableFrameRate: return L("Variable frame rate");
    case Kind::sourceChanged: return L("File changed since it was added");
    case Kind::sourceUnavailable: return L("File missing or unreadable");
    case Kind::videoColorMismatch: return L("Different colour format (HDR / SDR or bit depth)");
    }
    // Reached only for a kind outside the listed cases.
    return {};
}

std::string issueDescription(const Issue& issue, const std::string& filename) {
    // For example "a.mov: Frame rate unknown" without detail, or with the mismatch suffix
    // appended.
    return L("%@: %@%@", filename, issueLabel(issue.kind), detailDescription(issue.detail));
}

} // namespace morvane::CompatibilityPresentation
