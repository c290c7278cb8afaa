#pragma once

#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Foundation/Location.h"
#include "MorvaneCore/Foundation/TypedID.h"
#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/Sequence/InspectedMediaCompatibility.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The one identifier whose JSON form is an object: {"rawValue": "..."}.
using SourceClipID = TypedID<struct SourceClipIDTag>;
nlohmann::json encodeSourceClipID(const SourceClipID& id);
// Requires the "rawValue" key with a string; throws the JSON reader's error.
SourceClipID decodeSourceClipID(const nlohmann::json& value);

// Measured values refuse implausible input at construction (`make` gives
// nothing), so a value that exists is plausible.
struct Dimensions {
    int64_t widthPX = 0;
    int64_t heightPX = 0;
    static std::optional<Dimensions> make(int64_t widthPX, int64_t heightPX);
    bool operator==(const Dimensions&) const = default;
};

// Kept in lowest terms, so equal rates compare equal.
struct RationalFrameRate {
    int64_t numerator = 0;
    int64_t denominator = 0;
    static std::optional<RationalFrameRate> make(int64_t numerator, int64_t denominator);
    bool operator==(const RationalFrameRate&) const = default;
};

struct AudioFormat {
    int64_t sampleRateHZ = 0;
    int64_t channelCount = 0;
    static std::optional<AudioFormat> make(int64_t sampleRateHZ, int64_t channelCount);
    bool operator==(const AudioFormat&) const = default;
};

struct VideoFormat {
    // What clips are compared by when they are joined: the format without
    // its codec.
    struct ColorSignature {
        int64_t bitDepth = 0;
        std::optional<std::string> colorPrimaries;
        std::optional<std::string> transferFunction;
        std::optional<std::string> yCbCrMatrix;
        bool operator==(const ColorSignature&) const = default;
    };

    std::string codec;
    int64_t bitDepth = 0;
    std::optional<std::string> colorPrimaries;
    std::optional<std::string> transferFunction;
    std::optional<std::string> yCbCrMatrix;

    // Nothing for an empty codec or a bit depth outside 8...16.
    static std::optional<VideoFormat> make(std::string codec, int64_t bitDepth,
                                           std::optional<std::string> colorPrimaries,
                                           std::optional<std::string> transferFunction,
                                           std::optional<std::string> yCbCrMatrix);
    static const std::set<std::string, std::less<>>& hdrTransferFunctions();

    ColorSignature colorSignature() const;
    bool isHDR() const;
    bool needsDeepColor() const;
    bool operator==(const VideoFormat&) const = default;
};

struct SourceClipMetadata {
    int64_t durationUS = 0;
    std::optional<int64_t> fileSizeBytes;
    std::optional<Dimensions> dimensions;
    std::optional<RationalFrameRate> frameRate;
    std::optional<AudioFormat> audioFormat;
    std::optional<VideoFormat> videoFormat;

    // Called on the recorded metadata with a fresh inspection's: exact
    // equality, except that a recording without a video format accepts any.
    bool isConsistent(const SourceClipMetadata& inspected) const;
    bool operator==(const SourceClipMetadata&) const = default;
};

// An inspected file, ready to be imported.
struct SourceClipImport {
    Location localURL;
    std::string fingerprint;
    std::string fingerprintAlgorithm;
    SourceClipMetadata metadata;
    std::optional<Timestamp> capturedAt;
    std::optional<Timestamp> fileCreatedAt;
    std::optional<InspectedMediaCompatibility> compatibility;
    bool operator==(const SourceClipImport&) const = default;
};

// An imported clip as stored.
struct SourceClip {
    SourceClipID id;
    std::string originalFilename;
    std::optional<std::string> originalPathHint;
    std::optional<Timestamp> capturedAt;
    Timestamp importedAt;
    std::string fingerprint;
    std::string fingerprintAlgorithm;
    SourceClipMetadata metadata;
    bool operator==(const SourceClip&) const = default;
};

struct SourceClipLocation {
    enum class Availability { unvalidated, available, missing, ambiguous };

    std::optional<std::string> localPathHint;
    Availability availability = Availability::unvalidated;

    static std::string rawValue(Availability availability);
    static std::optional<Availability> availabilityFromRawValue(std::string_view text);
    bool operator==(const SourceClipLocation&) const = default;
};

// Why import placed a member where it did.
struct SourceOrderingEvidence {
    enum class Rule { captureThenCreationStableBatchV1 };

    Rule rule = Rule::captureThenCreationStableBatchV1;
    int64_t batchIndex = 0;
    std::optional<Timestamp> capturedAt;
    std::optional<Timestamp> fileCreatedAt;

    static std::string rawValue(Rule rule);
    static std::optional<Rule> ruleFromRawValue(std::string_view text);
    bool operator==(const SourceOrderingEvidence&) const = default;
};

struct SequenceMember {
    SourceClip source;
    SourceClipLocation location;
    bool isIncluded = true;
    std::optional<int64_t> inferredOrderRank;
    std::optional<SourceOrderingEvidence> orderingEvidence;
    bool operator==(const SequenceMember&) const = default;
};

// One revision of the clip order.
struct RecordingSequence {
    enum class Status { draft, confirmed, superseded };

    SequenceRevisionID id;
    int64_t revisionNumber = 0;
    Status status = Status::draft;
    // Every member, excluded ones too, in sequence order.
    std::vector<SequenceMember> members;
    std::string sourceSequenceHash;

    static std::string rawValue(Status status);
    static std::optional<Status> statusFromRawValue(std::string_view text);
    bool operator==(const RecordingSequence&) const = default;
};

class RecordingSequenceError final : public Error {
public:
    enum class Case {
        staleRevision,
        noSequence,
        invalidImport,
        duplicateSource,
        invalidMembership,
        noActiveClips,
        invalidStoredSequence,
    };

    explicit RecordingSequenceError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "RecordingSequenceError"; }
    std::string caseName() const override;
    std::optional<std::string> userMessage() const override;
    bool operator==(const RecordingSequenceError&) const = default;

    Case kase;
};

} // namespace morvane
