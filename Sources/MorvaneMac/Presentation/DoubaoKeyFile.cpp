/*
 * Finds the single access key in a key file's text. The text must be well-formed UTF-8. It is then
 * cut into lines at any Unicode newline, and each line is reduced by lastPiece(), trimmed of
 * blanks and stripped of backquotes. The result is tested by isKey(). singleKey() returns the
 * candidate only when exactly one line yields a key.
 */
#include "MorvaneMac/Presentation/DoubaoKeyFile.h"

#include "MorvaneCore/Foundation/TextComparison.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace morvane::DoubaoKeyFile {

namespace {

// Covers line feed through carriage return, next line, and the line and paragraph separators. A CR
// LF pair counts as two breaks, which yields an empty line that lastPiece() skips.
bool isNewline(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// The lines of well-formed UTF-8 text, split at every newline character.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    int32_t offset = 0;
    int32_t start = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (offset < length) {
        const int32_t at = offset;
        UChar32 scalar = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, length, scalar);
        if (scalar >= 0 && isNewline(static_cast<char32_t>(scalar))) {
            result.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
            start = offset;
        }
    }
    // The text after the last break is always pushed. Empty text therefore gives one empty line,
    // and text ending in a newline gives a trailing empty line.
    result.push_back(text.substr(static_cast<size_t>(start)));
    return result;
}

// Splits at ":" at most once, dropping empty pieces (an empty piece does not
// use up the one split), and returns the last piece; nothing for no pieces.
std::optional<std::string_view> lastPiece(std::string_view line) {
    // Examples: "key: abc" gives " abc"; ":abc" gives "abc"; "abc:" gives "abc"; "a:b:c" gives
    // "b:c"; "::" gives nothing.
    size_t start = 0;
    while (start < line.size()) {
        const size_t colon = line.find(':', start);
        if (colon == std::string_view::npos) return line.substr(start);
        if (colon > start) {
            const std::string_view rest = line.substr(colon + 1);
            return rest.empty() ? line.substr(start, colon - start) : rest;
        }
        start = colon + 1;
    }
    return std::nullopt;
}

bool isKey(std::string_view candidate) {
    // Length is counted in grapheme clusters, not bytes. A 16-character key written with combining
    // marks still qualifies.
    if (TextComparison::graphemeClusterCount(candidate, 16) < 16) return false;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(candidate.size());
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(candidate.data()), offset, length, scalar);
        // A malformed sequence rejects the candidate.
        if (scalar < 0) return false;
        if (scalar == '.' || scalar == '_' || scalar == '-') continue;
        const int32_t category = U_GET_GC_MASK(scalar);
        if ((category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
    }
    return true;
}

} // namespace

std::optional<std::string> singleKey(std::string_view text) {
    // Comparing with the well-formed form rejects any text that would change when repaired,
    // instead of searching a repaired copy.
    if (TextComparison::wellFormedUTF8(text) != text) return std::nullopt;
    std::optional<std::string> found;
    for (const auto line : lines(text)) {
        const auto piece = lastPiece(line);
        if (!piece) continue;
        std::string_view candidate = TextComparison::trimmingWhitespaceAndNewlines(*piece);
        while (!candidate.empty() && candidate.front() == '`') candidate.remove_prefix(1);
        while (!candidate.empty() && candidate.back() == '`') candidate.remove_suffix(1);
        if (!isKey(candidate)) continue;
        // A second key, even an identical one, makes the file ambiguous.
        if (found) return std::nullopt;
        found = std::string(candidate);
    }
    return found;
}

} // namespace morvane::DoubaoKeyFile
