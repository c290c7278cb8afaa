#pragma once

#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Foundation/RawValues.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The 128 bits of a UUID. Text forms are the canonical 8-4-4-4-12 hex digits.
using UUIDBytes = std::array<uint8_t, 16>;

// The bytes of a canonical UUID text, letters in either case; nothing for any
// other text.
std::optional<UUIDBytes> parseUUIDBytes(std::string_view text);
std::string uuidText(const UUIDBytes& bytes, bool upperCase);
// A fresh random (version 4) UUID.
UUIDBytes randomUUIDBytes();

// Kinds of dataset records. They exist only in types: an item identifier
// cannot be passed where an artifact identifier is expected.
enum class DatasetItemKind {};
enum class DatasetArtifactKind {};
enum class DatasetConsentKind {};
enum class DatasetManifestKind {};

// The identifier of one dataset record. Unlike TypedID it holds the UUID's
// bytes, so the upper-case JSON form and the lower-case stored form of one
// identifier are the same value.
template <class Kind>
struct DatasetIdentifier {
    UUIDBytes rawValue{};

    DatasetIdentifier() = default;
    explicit DatasetIdentifier(const UUIDBytes& raw) : rawValue(raw) {}

    static std::optional<DatasetIdentifier> parse(std::string_view text) {
        if (auto bytes = parseUUIDBytes(text)) return DatasetIdentifier(*bytes);
        return std::nullopt;
    }
    // The stored form: lower-case text.
    std::string text() const { return uuidText(rawValue, false); }
    // {"rawValue":"<UPPER-CASE UUID>"}.
    nlohmann::ordered_json json() const { return {{"rawValue", uuidText(rawValue, true)}}; }
    // Throws JSONReadError for anything but an object whose "rawValue" is UUID text.
    static DatasetIdentifier fromJSON(const nlohmann::json& value);

    bool operator==(const DatasetIdentifier&) const = default;
    auto operator<=>(const DatasetIdentifier&) const = default;
};

using DatasetItemID = DatasetIdentifier<DatasetItemKind>;
using DatasetArtifactID = DatasetIdentifier<DatasetArtifactKind>;
using DatasetConsentID = DatasetIdentifier<DatasetConsentKind>;
using DatasetManifestID = DatasetIdentifier<DatasetManifestKind>;

// Shared by the four identifier kinds.
UUIDBytes uuidBytesFromJSON(const nlohmann::json& value);

template <class Kind>
DatasetIdentifier<Kind> DatasetIdentifier<Kind>::fromJSON(const nlohmann::json& value) {
    return DatasetIdentifier(uuidBytesFromJSON(value));
}

enum class DatasetPurpose { evaluation, improvement };
inline constexpr auto datasetPurposeRawValues = makeRawValueTable<DatasetPurpose>(
    std::pair{DatasetPurpose::evaluation, "evaluation"}, std::pair{DatasetPurpose::improvement, "improvement"});

enum class DatasetSplit { development, heldOut };
inline constexpr auto datasetSplitRawValues = makeRawValueTable<DatasetSplit>(
    std::pair{DatasetSplit::development, "development"}, std::pair{DatasetSplit::heldOut, "heldOut"});

enum class DatasetDeletionState { pending, complete, failed };
inline constexpr auto datasetDeletionStateRawValues = makeRawValueTable<DatasetDeletionState>(
    std::pair{DatasetDeletionState::pending, "pending"}, std::pair{DatasetDeletionState::complete, "complete"},
    std::pair{DatasetDeletionState::failed, "failed"});

enum class DatasetLabelCategory { aiError, preferredTake, stylePreference, otherEditorialChange };
inline constexpr auto datasetLabelCategoryRawValues = makeRawValueTable<DatasetLabelCategory>(
    std::pair{DatasetLabelCategory::aiError, "aiError"},
    std::pair{DatasetLabelCategory::preferredTake, "preferredTake"},
    std::pair{DatasetLabelCategory::stylePreference, "stylePreference"},
    std::pair{DatasetLabelCategory::otherEditorialChange, "otherEditorialChange"});

enum class DatasetLabelResolution { verified, unresolved };
inline constexpr auto datasetLabelResolutionRawValues = makeRawValueTable<DatasetLabelResolution>(
    std::pair{DatasetLabelResolution::verified, "verified"},
    std::pair{DatasetLabelResolution::unresolved, "unresolved"});

enum class DatasetLabelState { unreviewed, verified, unresolved };
inline constexpr auto datasetLabelStateRawValues = makeRawValueTable<DatasetLabelState>(
    std::pair{DatasetLabelState::unreviewed, "unreviewed"}, std::pair{DatasetLabelState::verified, "verified"},
    std::pair{DatasetLabelState::unresolved, "unresolved"});

// JSON forms of the two enumerations that have one: the raw string. Reading
// any other text throws JSONReadError.
nlohmann::ordered_json toJSON(DatasetPurpose purpose);
nlohmann::ordered_json toJSON(DatasetSplit split);
DatasetPurpose datasetPurposeFromJSON(const nlohmann::json& value);
DatasetSplit datasetSplitFromJSON(const nlohmann::json& value);

// The one error of the registry. No message texts: the id is all it says.
class DatasetRegistryError final : public Error {
public:
    enum class Case {
        frozenManifestRequired,
        consentRequired,
        purposeDenied,
        revoked,
        splitConflict,
        duplicateSource,
        notFound,
        invalidInput,
        invalidRegistry,
        unsupportedVersion,
        artifactUnavailable,
        unreviewedLabel,
        storageMismatch,
    };

    explicit DatasetRegistryError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "DatasetRegistryError"; }
    std::string caseName() const override;
    bool operator==(const DatasetRegistryError&) const = default;

    Case kase;
};

struct DatasetConsent {
    DatasetConsentID id;
    std::string evidenceReference;
    bool isRevoked = false;
    bool operator==(const DatasetConsent&) const = default;
};

struct DatasetDeletionRecord {
    DatasetArtifactID artifactID;
    DatasetDeletionState state = DatasetDeletionState::pending;
    std::optional<std::string> errorCode;
    bool operator==(const DatasetDeletionRecord&) const = default;
};

struct DatasetAnnotationRevision {
    DatasetArtifactID artifactID;
    int64_t revision = 0;
    DatasetLabelState state = DatasetLabelState::unreviewed;
    std::optional<DatasetLabelCategory> category;
    std::optional<std::string> reviewerReference;
    bool creatorIntentConfirmed = false;
    bool operator==(const DatasetAnnotationRevision&) const = default;
};

struct FrozenDatasetEntry {
    DatasetItemID itemID;
    std::string creatorIdentity;
    std::string sourceIdentity;
    DatasetConsentID consentID;
    std::optional<DatasetAnnotationRevision> annotation;

    // Only a verified label whose creator intent was confirmed is scored.
    bool isScored() const {
        return annotation && annotation->state == DatasetLabelState::verified && annotation->creatorIntentConfirmed;
    }
    bool operator==(const FrozenDatasetEntry&) const = default;
};

struct FrozenEvaluationManifest {
    DatasetManifestID id;
    int64_t version = 0;
    std::string candidateReference;
    Timestamp createdAt;
    std::vector<FrozenDatasetEntry> entries;
    bool operator==(const FrozenEvaluationManifest&) const = default;
};

// Where artifact bytes live. The registry records `storageIdentity()` when it
// creates its database and refuses a storage with another identity later.
class DatasetArtifactStorage {
public:
    virtual ~DatasetArtifactStorage() = default;
    virtual std::string storageIdentity() const = 0;
    // Stores the bytes of a new artifact; never replaces stored bytes.
    virtual void write(std::string_view data, const DatasetArtifactID& id) = 0;
    virtual std::string read(const DatasetArtifactID& id) = 0;
    // Deletes the stored bytes; bytes that are already gone count as removed.
    virtual void remove(const DatasetArtifactID& id) = 0;
};

} // namespace morvane
