#pragma once

#include "MorvaneCore/Foundation/Error.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace morvane {

// A value that has no JSON text of ours. Raised only by the writer: a number
// that is NaN or infinite, a string (or key) that is not valid UTF-8, or a
// binary or discarded value, which no record of the program holds.
class JSONWriteError final : public Error {
public:
    enum class Case { invalidNumber, invalidString, unsupportedValue };

    explicit JSONWriteError(Case kind) : kind(kind) {}
    std::string typeName() const override { return "JSONWriteError"; }
    std::string caseName() const override;
    std::optional<std::string> userMessage() const override;
    bool operator==(const JSONWriteError&) const = default;

    Case kind;
};

struct JSONWriteOptions {
    // Two-space indentation, a line break after "{", "[" and each ",", and
    // ": " between key and value. Empty objects and arrays stay "{}" and "[]".
    // No line break at the end. Compact writes no white space outside strings.
    bool pretty = false;
    // Members of every object, at every depth, in ascending order of their
    // keys' Unicode code points (the byte order of their UTF-8). When false,
    // members come in the value's own order: insertion order for
    // ordered_json, and for json its map's order, which is sorted anyway.
    bool sortedKeys = true;
    // Writes "/" as "\/".
    bool escapeSlash = true;
};

// The one JSON writer for text that is stored, hashed or sent. Strings escape
// '"', '\\', \b \f \n \r \t, other characters below U+0020 as \u00xx (lower-case
// hex), and "/" when asked; everything else, DEL and non-ASCII included, is
// written as UTF-8. Integers are plain decimal, doubles use jsonNumberText.
// Throws JSONWriteError.
std::string writeJSON(const nlohmann::json& value, const JSONWriteOptions& options = {});
// One string as the writer writes it, quotes included, appended to `out`;
// for texts streamed without building a document first. Throws
// JSONWriteError invalidString.
void appendJSONString(std::string& out, std::string_view text, bool escapeSlash = true);
std::string writeJSON(const nlohmann::ordered_json& value, const JSONWriteOptions& options = {});

} // namespace morvane
