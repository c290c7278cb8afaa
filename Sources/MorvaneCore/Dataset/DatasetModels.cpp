/*
 * Converts UUIDs between 16 bytes and their 36-character hyphenated text, creates random ones, and
 * reads and writes the dataset enums as JSON strings through their raw-value tables. It also names
 * each DatasetRegistryError case. JSON input that does not parse becomes a JSONReadError with the
 * typeMismatch case.
 */
#include "MorvaneCore/Dataset/DatasetModels.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/JSON/JSONReader.h"

namespace morvane {

namespace {

// Accepts both letter cases, so parsing is case-insensitive; -1 marks any other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Positions 8, 13, 18 and 23 give the 8-4-4-4-12 grouping of the 36 characters.
bool isHyphenPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

template <class Enum, size_t Count>
Enum rawValueFromJSON(const nlohmann::json& value, const RawValueTable<Enum, Count>& table, const char* what) {
    if (auto parsed = table.value(requireString(value))) return *parsed;
    throw JSONReadError(JSONReadError::Case::typeMismatch, std::string("Unknown ") + what);
}

} // namespace

std::optional<UUIDBytes> parseUUIDBytes(std::string_view text) {
    // Any other length is refused before the loop, so the 32 hex digits fill exactly the 16 bytes.
    if (text.size() != 36) return std::nullopt;
    UUIDBytes bytes{};
    size_t nibble = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) return std::nullopt;
        // Even nibbles fill the high half of a byte and odd ones the low half: text index 9, just
        // after the first hyphen, is nibble 8 and goes to the high half of bytes[4].
        bytes[nibble / 2] = static_cast<uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? value << 4 : value));
        ++nibble;
    }
    return bytes;
}

std::string uuidText(const UUIDBytes& bytes, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A hyphen before bytes 4, 6, 8 and 10 gives the same grouping that parseUUIDBytes
        // expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

UUIDBytes randomUUIDBytes() {
    UUIDBytes bytes{};
    fillRandomBytes(bytes.data(), bytes.size());
    // Overwrites the version and variant bits so the random bytes form a version 4 UUID.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

UUIDBytes uuidBytesFromJSON(const nlohmann::json& value) {
    const std::string text = requiredString(value, "rawValue");
    if (auto bytes = parseUUIDBytes(text)) return *bytes;
    throw JSONReadError(JSONReadError::Case::typeMismatch, "Invalid UUID string: " + text);
}

nlohmann::ordered_json toJSON(DatasetPurpose purpose) { return std::string(datasetPurposeRawValues.text(purpose)); }
nlohmann::ordered_json toJSON(DatasetSplit split) { return std::string(datasetSplitRawValues.text(split)); }

DatasetPurpose datasetPurposeFromJSON(const nlohmann::json& value) {
    return rawValueFromJSON(value, datasetPurposeRawValues, "dataset purpose");
}

DatasetSplit datasetSplitFromJSON(const nlohmann::json& value) {
    return rawValueFromJSON(value, datasetSplitRawValues, "dataset split");
}

std::string DatasetRegistryError::caseName() const {
    switch (kase) {
    case Case::frozenManifestRequired: return "frozenManifestRequired";
    case Case::consentRequired: return "consentRequired";
    case Case::purposeDenied: return "purposeDenied";
    case Case::revoked: return "revoked";
    case Case::splitConflict: return "splitConflict";
    case Case::duplicateSource: return "duplicateSource";
    case Case::notFound: return "notFound";
    case Case::invalidInput: return "invalidInput";
    case Case::invalidRegistry: return "invalidRegistry";
    case Case::unsupportedVersion: return "unsupportedVersion";
    case Case::artifactUnavailable: return "artifactUnavailable";
    case Case::unreviewedLabel: return "unreviewedLabel";
    case Case::storageMismatch: return "storageMismatch";
    }
    // Reached only for a value outside the listed cases, which yields an empty name.
    return {};
}

} // namespace morvane
