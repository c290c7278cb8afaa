#pragma once

#include "MorvaneCore/Foundation/Error.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// A JSON text or value that a reader refuses. The id is the type and case
// only. The text being read often comes from outside (a provider's answer, a
// file in a package), so the user message is one fixed sentence per case and
// quotes nothing of it; `message`, also what `what()` returns, names the
// failing key and position for tests and is never shown or logged.
class JSONReadError final : public Error {
public:
    enum class Case {
        syntax,        // not JSON text (this includes invalid UTF-8 and lone surrogates)
        tooDeep,       // more nested objects and arrays than the limit
        fragment,      // a top-level value that is neither object nor array
        duplicateKey,  // one object with the same key twice
        missingKey,    // a required key is absent
        typeMismatch,  // a value of the wrong JSON type (null included where a value is required)
        notIntegral,   // an integer was expected but the number has a fraction or an exponent
        outOfRange,    // an integer outside the signed 64-bit range
    };

    JSONReadError(Case kind, std::string message);
    std::string typeName() const override { return "JSONReadError"; }
    std::string caseName() const override;
    std::optional<std::string> userMessage() const override;
    const char* what() const noexcept override { return message.c_str(); }

    Case kind;
    std::string message;
};

struct JSONReadOptions {
    // The most objects and arrays that may be open at once; "[]" is depth 1.
    size_t maxDepth = 512;
    // Whether the whole text may be a string, number, boolean or null.
    bool allowFragments = false;
};

// Parses the whole text strictly (nothing but white space may follow the
// value; no comments) and throws JSONReadError. An object that repeats a key
// is refused rather than letting one of the two values win silently. Deeply
// nested text fails at the limit without recursion. A leading UTF-8 byte
// order mark is skipped.
nlohmann::json parseJSON(std::string_view text, const JSONReadOptions& options = {});

// Checks of a value already in hand, returning it. Throw typeMismatch.
const nlohmann::json& requireObject(const nlohmann::json& value);
const nlohmann::json& requireArray(const nlohmann::json& value);
std::string requireString(const nlohmann::json& value);
// An integer is a JSON number written without fraction or exponent and within
// the signed 64-bit range: 1.0 and 1e3 are refused (notIntegral) even though
// their values are whole, and 9223372036854775808 is outOfRange.
int64_t requireInt64(const nlohmann::json& value);
// Any JSON number, integers included (whole doubles are written as "1").
double requireDouble(const nlohmann::json& value);
bool requireBool(const nlohmann::json& value);

// Members of an object. `object` must be an object (else typeMismatch).
// required*: missing → missingKey; null or wrong type → typeMismatch.
// optional*: missing or null → nullopt; wrong type → typeMismatch.
// The returned references point into `object`.
std::string requiredString(const nlohmann::json& object, std::string_view key);
std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key);
int64_t requiredInt64(const nlohmann::json& object, std::string_view key);
std::optional<int64_t> optionalInt64(const nlohmann::json& object, std::string_view key);
double requiredDouble(const nlohmann::json& object, std::string_view key);
std::optional<double> optionalDouble(const nlohmann::json& object, std::string_view key);
bool requiredBool(const nlohmann::json& object, std::string_view key);
std::optional<bool> optionalBool(const nlohmann::json& object, std::string_view key);
const nlohmann::json& requiredObject(const nlohmann::json& object, std::string_view key);
const nlohmann::json& requiredArray(const nlohmann::json& object, std::string_view key);
// The member itself, any type, or nullptr when missing.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

} // namespace morvane
