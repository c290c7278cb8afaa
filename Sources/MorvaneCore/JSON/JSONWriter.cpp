/*
 * Turns a nlohmann json or ordered_json value into text with one recursive Writer that appends
 * everything to a single string. Options are copied into the writer when it is made, and depth is
 * used only for pretty indentation. Strings and object keys both go through appendJSONString,
 * which checks each non-ASCII sequence with utf8SequenceLength before copying it. Any failure
 * throws JSONWriteError; the partly built text is then dropped, because out is moved to the caller
 * only after the whole value is written.
 */
#include "MorvaneCore/JSON/JSONWriter.h"

#include "MorvaneCore/Foundation/Numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <vector>

namespace morvane {

// Each name is spelled exactly like its enumerator; the empty result after the switch is reached
// only for a value outside the enum.
std::string JSONWriteError::caseName() const {
    switch (kind) {
    case Case::invalidNumber: return "invalidNumber";
    case Case::invalidString: return "invalidString";
    case Case::unsupportedValue: return "unsupportedValue";
    }
    return {};
}

// One fixed sentence per case; nothing of the offending value is quoted.
std::optional<std::string> JSONWriteError::userMessage() const {
    switch (kind) {
    case Case::invalidNumber: return "A number that is not finite cannot be written as JSON.";
    case Case::invalidString: return "A text that is not valid UTF-8 cannot be written as JSON.";
    case Case::unsupportedValue: return "A value of this kind cannot be written as JSON.";
    }
    return std::nullopt;
}

namespace {

// Length of the well-formed UTF-8 sequence starting at `index`, or 0 when the
// bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF included).
size_t utf8SequenceLength(std::string_view text, size_t index) {
    // The lead byte picks the length and narrows the allowed range of the second byte only: E0
    // needs A0..BF (no overlong forms), ED needs 80..9F (no surrogates), F0 needs 90..BF, and F4
    // needs 80..8F (nothing above U+10FFFF). C0, C1, F5..FF and a stray continuation byte all give
    // 0.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(index);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Rejects a sequence cut off at the end: a lone "\xC3" as the last byte leaves 1 byte where 2
    // are needed. The caller keeps index below size, so the subtraction cannot wrap.
    if (text.size() - index < length) return 0;
    if (byte(index + 1) < low || byte(index + 1) > high) return 0;
    // The third and fourth bytes, when present, are plain continuation bytes 80..BF.
    for (size_t i = 2; i < length; ++i) {
        if (byte(index + i) < 0x80 || byte(index + i) > 0xBF) return 0;
    }
    return length;
}

} // namespace

void appendJSONString(std::string& out, std::string_view text, bool escapeSlash) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t index = 0;
    while (index < text.size()) {
        const char c = text[index];
        const auto byte = static_cast<unsigned char>(c);
        // A byte of 0x80 or more starts a multi-byte sequence, so it is copied whole after
        // checking and never goes through the ASCII switch below.
        if (byte >= 0x80) {
            const size_t length = utf8SequenceLength(text, index);
            if (length == 0) throw JSONWriteError(JSONWriteError::Case::invalidString);
            out.append(text.substr(index, length));
            index += length;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += escapeSlash ? "\\/" : "/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0x0F];
            } else {
                out += c;
            }
        }
        ++index;
    }
    out += '"';
}

namespace {

class Writer {
public:
    explicit Writer(const JSONWriteOptions& options) : options_(options) {}

    template <class JSON>
    void value(const JSON& value, size_t depth) {
        using Type = nlohmann::json::value_t;
        // Each JSON type maps to one writer, and only binary and discarded fall through to the
        // throw at the end.
        switch (value.type()) {
        case Type::null: out += "null"; return;
        case Type::boolean: out += value.template get_ref<const typename JSON::boolean_t&>() ? "true" : "false"; return;
        case Type::number_integer: integer(value.template get_ref<const typename JSON::number_integer_t&>()); return;
        // Values above the int64 maximum are stored as number_unsigned, so they get their own case
        // and are written exactly.
        case Type::number_unsigned: integer(value.template get_ref<const typename JSON::number_unsigned_t&>()); return;
        case Type::number_float: {
            const double number = value.template get_ref<const typename JSON::number_float_t&>();
            // NaN and infinities have no JSON text, so they are refused before jsonNumberText sees
            // them.
            if (!std::isfinite(number)) throw JSONWriteError(JSONWriteError::Case::invalidNumber);
            out += jsonNumberText(number);
            return;
        }
        case Type::string: string(value.template get_ref<const typename JSON::string_t&>()); return;
        case Type::array: array(value, depth); return;
        case Type::object: object(value, depth); return;
        case Type::binary:
        case Type::discarded: break;
        }
        throw JSONWriteError(JSONWriteError::Case::unsupportedValue);
    }

    std::string out;

private:
    template <class Integer>
    void integer(Integer number) {
        // 24 bytes is enough for any 64-bit value: "-9223372036854775808" and the unsigned maximum
        // are each 20 characters, so to_chars cannot run out of room.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        out.append(buffer, result.ptr);
    }

    void string(std::string_view text) { appendJSONString(out, text, options_.escapeSlash); }

    // In pretty mode a break is followed by two spaces per level, so depth 2 gives four spaces;
    // compact mode writes nothing here.
    void lineBreak(size_t depth) {
        if (!options_.pretty) return;
        out += '\n';
        out.append(depth * 2, ' ');
    }

    template <class JSON>
    void array(const JSON& value, size_t depth) {
        // Empty containers return early, so pretty mode never puts a line break inside "[]". A
        // pretty [1] is written as "[", a break with two spaces, "1", a break, "]".
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            lineBreak(depth + 1);
            this->value(element, depth + 1);
        }
        lineBreak(depth);
        out += ']';
    }

    template <class JSON>
    void object(const JSON& value, size_t depth) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        using Member = typename JSON::object_t::const_pointer;
        const auto& members = value.template get_ref<const typename JSON::object_t&>();
        // Members are sorted as pointers, so neither keys nor values are copied.
        std::vector<Member> order;
        order.reserve(members.size());
        for (const auto& member : members) order.push_back(&member);
        // A json object is a std::map and comes sorted already; an
        // ordered_json one keeps insertion order and needs sorting.
        constexpr bool alreadySorted = std::is_same_v<JSON, nlohmann::json>;
        if (options_.sortedKeys && !alreadySorted) {
            // std::string compares as unsigned bytes, and the byte order of
            // UTF-8 is the order of code points.
            std::stable_sort(order.begin(), order.end(),
                             [](Member a, Member b) { return a->first < b->first; });
        }
        out += '{';
        bool first = true;
        for (Member member : order) {
            if (!first) out += ',';
            first = false;
            lineBreak(depth + 1);
            // Keys are escaped like values, so a key that is not UTF-8 also throws invalidString.
            string(member->first);
            out += options_.pretty ? ": " : ":";
            this->value(member->second, depth + 1);
        }
        lineBreak(depth);
        out += '}';
    }

    JSONWriteOptions options_;
};

// A fresh Writer is made for each call, so nothing carries over from one document to the next.
template <class JSON>
std::string write(const JSON& value, const JSONWriteOptions& options) {
    Writer writer(options);
    writer.value(value, 0);
    return std::move(writer.out);
}

} // namespace

// This overload and the ordered_json one below differ only in which instantiation of the template
// they use.
std::string writeJSON(const nlohmann::json& value, const JSONWriteOptions& options) {
    return write(value, options);
}

std::string writeJSON(const nlohmann::ordered_json& value, const JSONWriteOptions& options) {
    return write(value, options);
}

} // namespace morvane
