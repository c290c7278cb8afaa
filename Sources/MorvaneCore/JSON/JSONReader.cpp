/*
 * Parses JSON text into an nlohmann value with stricter rules than the library's default, and
 * offers typed accessors that turn every failed expectation into a JSONReadError. parseJSON drives
 * a SAX parse through StrictBuilder, which rebuilds the document node by node, refuses a repeated
 * key or nesting past the depth limit, and records the first failure. The accessors check one
 * value's type, or look a member up by key and check it, naming the key in the message. Required
 * ones throw on absence; optional ones treat absence and null alike.
 */
#include "MorvaneCore/JSON/JSONReader.h"

#include "MorvaneCore/Foundation/TextComparison.h"

#include <cmath>
#include <limits>
#include <vector>

namespace morvane {

using nlohmann::json;

namespace {

// The detail is for tests, but nothing stops a caller from printing what();
// a parser message can quote a whole token of the text read, so it is kept
// short and well-formed.
constexpr size_t kDetailCharacters = 300;

} // namespace

// The message is kept as well-formed UTF-8 of at most 300 scalars; a longer one keeps 299 and ends
// in "…".
JSONReadError::JSONReadError(Case kind, std::string message)
    : kind(kind), message(TextComparison::boundedText(message, kDetailCharacters)) {}

std::optional<std::string> JSONReadError::userMessage() const {
    // A fixed sentence per case, never the detail, so no part of the text read appears in it.
    switch (kind) {
    case Case::syntax: return "The data could not be read: it is not valid JSON.";
    case Case::tooDeep: return "The data could not be read: it is nested too deeply.";
    case Case::fragment: return "The data could not be read: it is not a JSON object or array.";
    case Case::duplicateKey: return "The data could not be read: it repeats a key within one object.";
    case Case::missingKey: return "The data could not be read: a required value is missing.";
    case Case::typeMismatch: return "The data could not be read: a value has the wrong type.";
    case Case::notIntegral: return "The data could not be read: a whole number was expected.";
    case Case::outOfRange: return "The data could not be read: a number is too large.";
    }
    // Reached only for a kind outside the listed enumerators.
    return std::nullopt;
}

std::string JSONReadError::caseName() const {
    // The enumerator's own name, or empty for any value outside them.
    switch (kind) {
    case Case::syntax: return "syntax";
    case Case::tooDeep: return "tooDeep";
    case Case::fragment: return "fragment";
    case Case::duplicateKey: return "duplicateKey";
    case Case::missingKey: return "missingKey";
    case Case::typeMismatch: return "typeMismatch";
    case Case::notIntegral: return "notIntegral";
    case Case::outOfRange: return "outOfRange";
    }
    return {};
}

namespace {

// Builds the value as nlohmann's own DOM builder does, but stops at the first
// repeated key or at the depth limit. nlohmann's parser keeps its nesting on a
// heap stack, so no input makes either side recurse.
class StrictBuilder final : public nlohmann::json_sax<json> {
public:
    // maxDepth_ counts open objects and arrays, not scalars: with 2, "[[1]]" is read and "[[[1]]]"
    // fails at its third bracket.
    explicit StrictBuilder(size_t maxDepth) : maxDepth_(maxDepth) {}

    bool null() override { return add(json(nullptr)); }
    bool boolean(bool value) override { return add(json(value)); }
    bool number_integer(number_integer_t value) override { return add(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(json(value)); }
    bool string(string_t& value) override { return add(json(std::move(value))); }
    // A binary value is refused as a syntax failure rather than built.
    bool binary(binary_t&) override { return fail(JSONReadError::Case::syntax, "The JSON text holds binary data."); }

    bool start_object(std::size_t) override { return open(json::value_t::object); }
    bool start_array(std::size_t) override { return open(json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        // Keys arrive only inside an open object, so stack_ has a top here; the check sees every
        // key the object already holds, so the second "a" in {"a":1,"a":2} fails.
        if (stack_.back()->contains(key)) {
            return fail(JSONReadError::Case::duplicateKey, "The JSON text repeats the key \"" + key + "\" in one object.");
        }
        // key_ holds only the latest key. The grammar puts a key before every value of an object,
        // so any overwriting by a nested object's keys is undone before the parent's next value.
        key_ = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        // nlohmann ends its message with the token it last read, which is
        // the outside text itself; only the position and the complaint stay.
        std::string detail = error.what();
        if (const auto excerpt = detail.find("; last read:"); excerpt != std::string::npos) detail.erase(excerpt);
        // This detail is still bounded by the JSONReadError constructor.
        return fail(JSONReadError::Case::syntax, "The text is not valid JSON: " + detail);
    }

    json root;
    std::optional<JSONReadError> error;

private:
    // Places a value in its parent and returns where it now lives.
    json* place(json&& value) {
        // The first value placed with no open container becomes the root; the strict parse allows
        // only one.
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *stack_.back();
        // In an array the value is appended; in an object it takes the key last passed to key().
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        return &(parent[key_] = std::move(value));
    }

    bool add(json&& value) {
        place(std::move(value));
        return true;
    }

    bool open(json::value_t type) {
        if (stack_.size() >= maxDepth_) {
            return fail(JSONReadError::Case::tooDeep,
                        "The JSON text nests deeper than " + std::to_string(maxDepth_) + " levels.");
        }
        // The pushed pointer stays valid while on the stack. A container's element vector moves
        // only when a sibling is appended, and no sibling comes until the open child has closed
        // and been popped. Object members live in map nodes that do not move.
        stack_.push_back(place(json(type)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    bool fail(JSONReadError::Case kind, std::string message) {
        // Only the first failure is kept; returning false makes sax_parse stop and return false.
        if (!error) error.emplace(kind, std::move(message));
        return false;
    }

    size_t maxDepth_;
    std::vector<json*> stack_;
    std::string key_;
};

// The type with its article, for the "found …" part of messages; signed, unsigned and floating
// numbers are all "a number".
const char* typeDescription(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::binary: return "binary data";
    case json::value_t::discarded: return "a discarded value";
    }
    return "a value";
}

// "the value" or "the value of key \"name\"", for messages.
std::string where(std::string_view key) {
    // An empty key marks a value reached without one, as from the require* functions; a member
    // whose key is itself empty reads the same way.
    if (key.empty()) return "the value";
    return "the value of key \"" + std::string(key) + "\"";
}

// Never returns, which lets the converters below end on this call without a return statement.
[[noreturn]] void mismatch(const json& value, const char* expected, std::string_view key) {
    throw JSONReadError(JSONReadError::Case::typeMismatch,
                        "Expected " + std::string(expected) + " as " + where(key) + ", found " + typeDescription(value) + ".");
}

const json& objectIn(const json& value, std::string_view key) {
    if (!value.is_object()) mismatch(value, "an object", key);
    return value;
}

const json& arrayIn(const json& value, std::string_view key) {
    if (!value.is_array()) mismatch(value, "an array", key);
    return value;
}

std::string stringIn(const json& value, std::string_view key) {
    if (!value.is_string()) mismatch(value, "a string", key);
    return value.get_ref<const std::string&>();
}

int64_t int64In(const json& value, std::string_view key) {
    // nlohmann counts unsigned values as integers too, so they are excluded here and bounded
    // below; a literal without a minus sign is read as unsigned.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get_ref<const json::number_integer_t&>();
    if (value.is_number_unsigned()) {
        const auto number = value.get_ref<const json::number_unsigned_t&>();
        // 9223372036854775807 passes; 9223372036854775808 is unsigned but above the int64 maximum,
        // so it is outOfRange.
        if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(number);
        throw JSONReadError(JSONReadError::Case::outOfRange,
                            "The integer in " + where(key) + " is outside the 64-bit range.");
    }
    // Every float is refused. "1.0" and "1e3" are whole but below 2^63, so they give notIntegral.
    // "18446744073709551616" is too big for uint64 and is read as a double, so it gives
    // outOfRange.
    if (value.is_number_float()) {
        // An integer literal beyond the 64-bit ranges is parsed as a double
        // (-9223372036854775809 becomes exactly -2^63), so a whole double of
        // that magnitude is reported as out of range rather than as a fraction.
        const double number = value.get_ref<const json::number_float_t&>();
        // NaN and infinities are not whole and fall to notIntegral.
        const bool whole = std::isfinite(number) && std::trunc(number) == number;
        if (whole && std::fabs(number) >= 0x1p63) {
            throw JSONReadError(JSONReadError::Case::outOfRange,
                                "The integer in " + where(key) + " is outside the 64-bit range.");
        }
        throw JSONReadError(JSONReadError::Case::notIntegral,
                            "Expected an integer as " + where(key) + ", found a number with a fraction or an exponent.");
    }
    mismatch(value, "an integer", key);
}

double doubleIn(const json& value, std::string_view key) {
    // Any JSON number is accepted; an integer above 2^53 in magnitude may be rounded to the
    // nearest double.
    if (value.is_number_float()) return value.get_ref<const json::number_float_t&>();
    if (value.is_number_unsigned()) return static_cast<double>(value.get_ref<const json::number_unsigned_t&>());
    if (value.is_number_integer()) return static_cast<double>(value.get_ref<const json::number_integer_t&>());
    mismatch(value, "a number", key);
}

bool boolIn(const json& value, std::string_view key) {
    if (!value.is_boolean()) mismatch(value, "a boolean", key);
    return value.get_ref<const json::boolean_t&>();
}

const json& requiredMember(const json& object, std::string_view key) {
    const json* value = member(object, key);
    // A member present as null counts as present, so a required string that is null fails as
    // typeMismatch, not missingKey.
    if (!value) {
        throw JSONReadError(JSONReadError::Case::missingKey, "The key \"" + std::string(key) + "\" is missing.");
    }
    return *value;
}

// The member when present and not null.
const json* optionalMember(const json& object, std::string_view key) {
    const json* value = member(object, key);
    // Null is treated as absence, so optional accessors give nullopt for both.
    return value && !value->is_null() ? value : nullptr;
}

template <class Convert>
auto optionalValue(const json& object, std::string_view key, Convert convert)
    -> std::optional<decltype(convert(object, key))> {
    // A present value of the wrong type still throws; only absence and null give nullopt.
    if (const json* value = optionalMember(object, key)) return convert(*value, key);
    return std::nullopt;
}

} // namespace

json parseJSON(std::string_view text, const JSONReadOptions& options) {
    StrictBuilder builder(options.maxDepth);
    // With strict=true, anything after the first value is a syntax failure; comments are not
    // skipped, so they fail too.
    const bool parsed = json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                        json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
    // The builder's own failure is checked first, because after it stops the parse, parsed is
    // false as well, and its kind (tooDeep, duplicateKey or a syntax detail) is the more precise
    // one.
    if (builder.error) throw *builder.error;
    // Reached only when the parse failed without any callback recording why.
    if (!parsed) throw JSONReadError(JSONReadError::Case::syntax, "The text is not valid JSON.");
    // A top-level scalar such as 42 is refused unless allowFragments is set; with maxDepth 0 it is
    // the only kind of root that can be read at all.
    if (!options.allowFragments && !builder.root.is_object() && !builder.root.is_array()) {
        throw JSONReadError(JSONReadError::Case::fragment,
                            std::string("The JSON text is ") + typeDescription(builder.root) + ", not an object or an array.");
    }
    return std::move(builder.root);
}

// Whole-value checks, using the same conversions as for members, with messages that speak of "the
// value".
const json& requireObject(const json& value) { return objectIn(value, {}); }
const json& requireArray(const json& value) { return arrayIn(value, {}); }
std::string requireString(const json& value) { return stringIn(value, {}); }
int64_t requireInt64(const json& value) { return int64In(value, {}); }
double requireDouble(const json& value) { return doubleIn(value, {}); }
bool requireBool(const json& value) { return boolIn(value, {}); }

const json* member(const json& object, std::string_view key) {
    // A non-object throws typeMismatch; a missing key gives nullptr and never adds a member.
    const auto& members = objectIn(object, {}).get_ref<const json::object_t&>();
    const auto found = members.find(key);
    return found == members.end() ? nullptr : &found->second;
}

// Each pair reads one member. Required forms throw missingKey when it is absent; optional forms
// give nullopt when it is absent or null. Both pass the key on, so type errors name it.
std::string requiredString(const json& object, std::string_view key) { return stringIn(requiredMember(object, key), key); }
std::optional<std::string> optionalString(const json& object, std::string_view key) { return optionalValue(object, key, stringIn); }
int64_t requiredInt64(const json& object, std::string_view key) { return int64In(requiredMember(object, key), key); }
std::optional<int64_t> optionalInt64(const json& object, std::string_view key) { return optionalValue(object, key, int64In); }
double requiredDouble(const json& object, std::string_view key) { return doubleIn(requiredMember(object, key), key); }
std::optional<double> optionalDouble(const json& object, std::string_view key) { return optionalValue(object, key, doubleIn); }
bool requiredBool(const json& object, std::string_view key) { return boolIn(requiredMember(object, key), key); }
std::optional<bool> optionalBool(const json& object, std::string_view key) { return optionalValue(object, key, boolIn); }
// Containers have required forms only; they return references into object, valid as long as it
// lives.
const json& requiredObject(const json& object, std::string_view key) { return objectIn(requiredMember(object, key), key); }
const json& requiredArray(const json& object, std::string_view key) { return arrayIn(requiredMember(object, key), key); }

} // namespace morvane
