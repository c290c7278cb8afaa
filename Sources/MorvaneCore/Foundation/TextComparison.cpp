#include "MorvaneCore/Foundation/TextComparison.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace morvane::TextComparison {

namespace {

constexpr UChar32 kReplacementCharacter = 0xFFFD;

// ICU measures strings in int32_t; longer texts are beyond anything the
// program compares and are refused rather than truncated.
int32_t icuLength(size_t length) {
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("Text too long to compare");
    }
    return static_cast<int32_t>(length);
}

void checkICU(UErrorCode status) {
    // Only a failed allocation or a bug of ours gets here; the inputs are
    // well-formed by construction.
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU failure: ") + u_errorName(status));
}

std::u16string utf16(std::string_view text) {
    const int32_t length = icuLength(text.size());
    // Every UTF-8 sequence, well-formed or replaced, yields at most as many
    // UTF-16 units as it has bytes.
    std::u16string result(static_cast<size_t>(length), u'\0');
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(result.data(), length, &written, text.data(), length, kReplacementCharacter, nullptr,
                         &status);
    if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
    checkICU(status);
    result.resize(static_cast<size_t>(written));
    return result;
}

std::u16string nfc(std::u16string text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
    checkICU(status);
    const int32_t length = icuLength(text.size());
    if (unorm2_isNormalized(normalizer, text.data(), length, &status) && U_SUCCESS(status)) return text;
    status = U_ZERO_ERROR;
    const int32_t needed = unorm2_normalize(normalizer, text.data(), length, nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) checkICU(status);
    std::u16string result(static_cast<size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    unorm2_normalize(normalizer, text.data(), length, result.data(), needed, &status);
    if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
    checkICU(status);
    return result;
}

void appendUTF8(std::string& out, UChar32 scalar) {
    const auto c = static_cast<uint32_t>(scalar);
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Appends the scalars of `text` that `keep` accepts. The text comes from
// utf16() and so holds no unpaired surrogates.
template <class Keep>
std::string utf8(const std::u16string& text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    const int32_t length = icuLength(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 scalar;
        U16_NEXT(text.data(), i, length, scalar);
        if (keep(scalar)) appendUTF8(out, scalar);
    }
    return out;
}

// One well-formed scalar at the start of `bytes`, with its length in bytes;
// nothing when the bytes there are not a complete, shortest-form UTF-8
// sequence of a scalar value.
struct Decoded {
    char32_t scalar;
    size_t length;
};

std::optional<Decoded> decodeScalar(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    size_t length;
    char32_t scalar;
    char32_t minimum;
    if (lead < 0x80) return Decoded{lead, 1};
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        scalar = (scalar << 6) | (next & 0x3F);
    }
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return std::nullopt;
    return Decoded{scalar, length};
}

bool isTrimmable(const std::optional<Decoded>& decoded) {
    return decoded && isWhitespaceOrNewline(decoded->scalar);
}

} // namespace

std::string normalizedNFC(std::string_view text) {
    return utf8(nfc(utf16(text)), [](UChar32) { return true; });
}

bool isWhitespaceOrNewline(char32_t scalar) {
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    default: return false;
    }
}

bool isPunctuation(char32_t scalar) {
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION: return true;
    default: return false;
    }
}

std::string lexicalForm(std::string_view text) {
    return utf8(nfc(utf16(text)), [](UChar32 scalar) {
        const auto value = static_cast<char32_t>(scalar);
        return !isWhitespaceOrNewline(value) && !isPunctuation(value);
    });
}

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
    while (true) {
        const auto first = decodeScalar(text);
        if (!isTrimmable(first)) break;
        text.remove_prefix(first->length);
    }
    while (!text.empty()) {
        // The last scalar starts at the last byte that is not a continuation
        // byte; it counts only when it decodes to exactly the rest.
        size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto last = decodeScalar(text.substr(start));
        if (!isTrimmable(last) || start + last->length != text.size()) break;
        text.remove_suffix(last->length);
    }
    return text;
}

std::string wellFormedUTF8(std::string_view text) {
    std::string wellFormed;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUTF8String(wellFormed);
    return wellFormed;
}

std::string boundedText(std::string_view text, size_t maximumScalars) {
    // A scalar takes at most four bytes, so a longer text is cut anyway and
    // only its head needs converting; what a cut sequence at the end of the
    // head turns into lies beyond the cut.
    if (maximumScalars < text.size() / 4) text = text.substr(0, 4 * (maximumScalars + 1));
    std::string wellFormed = wellFormedUTF8(text);
    size_t scalars = 0;
    size_t cut = std::string::npos;
    for (size_t i = 0; i < wellFormed.size(); ++i) {
        // Every byte that does not continue a sequence starts a scalar.
        if ((static_cast<unsigned char>(wellFormed[i]) & 0xC0) == 0x80) continue;
        if (scalars + 1 == maximumScalars) cut = i;
        if (++scalars > maximumScalars) {
            wellFormed.erase(cut == std::string::npos ? 0 : cut);
            if (maximumScalars > 0) wellFormed += "\u2026";
            return wellFormed;
        }
    }
    return wellFormed;
}

} // namespace morvane::TextComparison
