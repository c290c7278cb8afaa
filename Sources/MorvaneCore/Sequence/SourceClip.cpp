/*
 * Implements the clip value types' checked constructors, the metadata consistency test, and the
 * HDR and deep-color classification of video formats. It also handles JSON for clip ids, and the
 * text and user messages for the sequence enums and errors. Each make returns empty rather than
 * throwing on out-of-range input. Enum text comes from constexpr tables that serve both conversion
 * directions.
 */
#include "MorvaneCore/Sequence/SourceClip.h"

#include "MorvaneCore/Foundation/RawValues.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/Sequence/MediaAttributeNames.h"

#include <nlohmann/json.hpp>

namespace morvane {

namespace {

using Availability = SourceClipLocation::Availability;
// Each availability maps to one text, used by both rawValue and availabilityFromRawValue.
constexpr auto kAvailabilities = makeRawValueTable<Availability>(
    std::pair{Availability::unvalidated, "unvalidated"}, std::pair{Availability::available, "available"},
    std::pair{Availability::missing, "missing"}, std::pair{Availability::ambiguous, "ambiguous"});

using Status = RecordingSequence::Status;
constexpr auto kStatuses = makeRawValueTable<Status>(std::pair{Status::draft, "draft"},
                                                     std::pair{Status::confirmed, "confirmed"},
                                                     std::pair{Status::superseded, "superseded"});

using Rule = SourceOrderingEvidence::Rule;
constexpr auto kRules = makeRawValueTable<Rule>(
    std::pair{Rule::captureThenCreationStableBatchV1, "capture-then-creation-stable-batch-v1"});

} // namespace

// Encoded as an object with a single rawValue field; decodeSourceClipID reads the same key back
// and requires it to be a string inside an object.
nlohmann::json encodeSourceClipID(const SourceClipID& id) { return nlohmann::json{{"rawValue", id.rawValue}}; }

SourceClipID decodeSourceClipID(const nlohmann::json& value) {
    return SourceClipID(requiredString(requireObject(value), "rawValue"));
}

std::optional<Dimensions> Dimensions::make(int64_t widthPX, int64_t heightPX) {
    // Both sides must be at least one pixel; zero or a negative value gives empty.
    if (widthPX < 1 || heightPX < 1) return std::nullopt;
    return Dimensions{widthPX, heightPX};
}

std::optional<RationalFrameRate> RationalFrameRate::make(int64_t numerator, int64_t denominator) {
    if (numerator < 1 || denominator < 1) return std::nullopt;
    // Both terms are divided by their common divisor so that equal rates share one form; for
    // example 60000/2000 becomes 30/1 and compares equal to make(30, 1).
    const int64_t divisor = greatestCommonDivisor(numerator, denominator);
    return RationalFrameRate{numerator / divisor, denominator / divisor};
}

std::optional<AudioFormat> AudioFormat::make(int64_t sampleRateHZ, int64_t channelCount) {
    if (sampleRateHZ < 1 || channelCount < 1) return std::nullopt;
    return AudioFormat{sampleRateHZ, channelCount};
}

std::optional<VideoFormat> VideoFormat::make(std::string codec, int64_t bitDepth,
                                             std::optional<std::string> colorPrimaries,
                                             std::optional<std::string> transferFunction,
                                             std::optional<std::string> yCbCrMatrix) {
    // The codec must be named and the bit depth must lie within 8 to 16 inclusive: 10 passes,
    // while 7 or 32 gives empty.
    if (codec.empty() || bitDepth < 8 || bitDepth > 16) return std::nullopt;
    return VideoFormat{std::move(codec), bitDepth, std::move(colorPrimaries), std::move(transferFunction),
                       std::move(yCbCrMatrix)};
}

const std::set<std::string, std::less<>>& VideoFormat::hdrTransferFunctions() {
    // Built once on first use and shared; a transfer function counts as HDR only when it equals
    // one of these two texts.
    static const std::set<std::string, std::less<>> functions{
        std::string(MediaAttributeNames::TransferFunction::hlg),
        std::string(MediaAttributeNames::TransferFunction::pq),
    };
    return functions;
}

VideoFormat::ColorSignature VideoFormat::colorSignature() const {
    return ColorSignature{bitDepth, colorPrimaries, transferFunction, yCbCrMatrix};
}

bool VideoFormat::isHDR() const {
    return transferFunction && hdrTransferFunctions().count(*transferFunction) > 0;
}

// Deep color is needed for any HDR format, and for any depth above 8 even without an HDR transfer
// function, such as 10-bit SDR.
bool VideoFormat::needsDeepColor() const { return isHDR() || bitDepth > 8; }

// Stricter than the relink metadata match: every field except videoFormat must be equal, presence
// included, so a size recorded on one side only fails. videoFormat is ignored when this clip has
// none, and otherwise must be present and equal.
bool SourceClipMetadata::isConsistent(const SourceClipMetadata& inspected) const {
    if (durationUS != inspected.durationUS) return false;
    if (fileSizeBytes != inspected.fileSizeBytes) return false;
    if (dimensions != inspected.dimensions) return false;
    if (frameRate != inspected.frameRate) return false;
    if (audioFormat != inspected.audioFormat) return false;
    if (!videoFormat) return true;
    return inspected.videoFormat && *videoFormat == *inspected.videoFormat;
}

std::string SourceClipLocation::rawValue(Availability availability) {
    return std::string(kAvailabilities.text(availability));
}

std::optional<Availability> SourceClipLocation::availabilityFromRawValue(std::string_view text) {
    return kAvailabilities.value(text);
}

std::string SourceOrderingEvidence::rawValue(Rule rule) { return std::string(kRules.text(rule)); }

std::optional<Rule> SourceOrderingEvidence::ruleFromRawValue(std::string_view text) { return kRules.value(text); }

std::string RecordingSequence::rawValue(Status status) { return std::string(kStatuses.text(status)); }

std::optional<Status> RecordingSequence::statusFromRawValue(std::string_view text) { return kStatuses.value(text); }

// Gives the case's name as text; the trailing empty return covers a value outside the enum.
std::string RecordingSequenceError::caseName() const {
    switch (kase) {
    case Case::staleRevision: return "staleRevision";
    case Case::noSequence: return "noSequence";
    case Case::invalidImport: return "invalidImport";
    case Case::duplicateSource: return "duplicateSource";
    case Case::invalidMembership: return "invalidMembership";
    case Case::noActiveClips: return "noActiveClips";
    case Case::invalidStoredSequence: return "invalidStoredSequence";
    }
    return {};
}

// Messages a person may be shown, one per case; a value outside the enum gets no message.
std::optional<std::string> RecordingSequenceError::userMessage() const {
    switch (kase) {
    case Case::staleRevision:
        return "The recording sequence changed before this action finished. Review the latest order and try again.";
    case Case::noSequence: return "This project does not have a recording sequence yet.";
    case Case::invalidImport: return "One or more selected clips are missing required import information.";
    case Case::duplicateSource: return "One or more selected clips are already in this project.";
    case Case::invalidMembership: return "The requested clip order or inclusion set does not match this project.";
    case Case::noActiveClips: return "Include at least one clip before confirming the recording sequence.";
    case Case::invalidStoredSequence: return "The stored recording sequence is incomplete or invalid.";
    }
    return std::nullopt;
}

} // namespace morvane
