#include "MorvaneCore/Foundation/TextComparison.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace morvane {
namespace {

using namespace TextComparison;

TEST(TextComparisonTest, LexicalFormDropsSpacingAndPunctuationOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"Hello, World!", "HelloWorld"},
        // Printable ASCII: only the space and category P go; symbols, digits
        // and letters stay, letter case included.
        {" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
         "$+0123456789<=>ABCDEFGHIJKLMNOPQRSTUVWXYZ^`abcdefghijklmnopqrstuvwxyz|~"},
        // Mandarin spacing and punctuation, the ideographic space among them.
        {"你好，世界！", "你好世界"},
        {"你好 世界", "你好世界"},
        {"你好\u3000世界", "你好世界"},
        {"、。，：；？！「」『』“”《》…——·", ""},
        // White-space controls and the Unicode line and paragraph separators.
        {"a\tb\nc\vd\fe\rf\u0085g\u2028h\u2029i\u00A0j", "abcdefghij"},
        // Composition, but no compatibility or width folding.
        {"e\u0301", "\u00E9"},
        {"\u212B", "\u00C5"},
        {"\uFB01 \uFF21", "\uFB01\uFF21"},
        // Symbols outside the Basic Multilingual Plane survive.
        {"👍🏽!", "👍🏽"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(lexicalForm(text), expected) << text;
    }
    EXPECT_EQ(lexicalForm("e\u0301"), lexicalForm("\u00E9"));
    EXPECT_NE(lexicalForm("\uFF21"), lexicalForm("A"));
}

TEST(TextComparisonTest, NormalizesToCompositionFormOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"Cafe\u0301", "Caf\u00E9"},
        {"A\u030A", "\u00C5"},
        {"\u1100\u1161", "\uAC00"},         // conjoining jamo compose
        {"\uFB01", "\uFB01"},                // ligature: compatibility only
        {"a\u0323\u0307", "\u1EA1\u0307"},   // canonical reordering then composition
        {"already composed", "already composed"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(normalizedNFC(text), expected) << text;
    }
}

TEST(TextComparisonTest, IllFormedUTF8BecomesReplacementCharacters) {
    const std::string replacement = "\uFFFD";
    const std::pair<std::string, std::string> cases[] = {
        {"a\xFF" "b", "a" + replacement + "b"},
        {"\xE2\x82", replacement},                            // truncated sequence: one
        {"\xC0\xAF", replacement + replacement},              // overlong: never a lead
        {"\xED\xA0\x80", replacement + replacement + replacement},  // encoded surrogate
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(normalizedNFC(text), expected);
        EXPECT_EQ(lexicalForm(text + " ,"), expected);
    }
}

TEST(TextComparisonTest, BoundedTextIsWellFormedAndCutAtAScalar) {
    const std::string ellipsis = "\u2026";
    const struct {
        std::string text;
        size_t maximum;
        std::string expected;
    } cases[] = {
        {"short", 5, "short"},
        {"longer", 5, "long" + ellipsis},
        {"\u4F60\u597D\u4E16\u754C", 3, "\u4F60\u597D" + ellipsis},  // never half a character
        {"a\xFF\xFE", 3, "a\uFFFD\uFFFD"},
        {"abc", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(boundedText(c.text, c.maximum), c.expected) << c.text;
}

TEST(TextComparisonTest, ScalarClasses) {
    for (const char32_t scalar : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x2028, 0x2029, 0x3000, 0x2003}) {
        EXPECT_TRUE(isWhitespaceOrNewline(scalar)) << std::hex << static_cast<uint32_t>(scalar);
    }
    // Zero-width space and the byte order mark are format characters.
    for (const char32_t scalar : {0x08, 0x0E, 0x1F, 0x41, 0x200B, 0xFEFF, 0x5F}) {
        EXPECT_FALSE(isWhitespaceOrNewline(scalar)) << std::hex << static_cast<uint32_t>(scalar);
    }
    for (const char32_t scalar : {U'_', U'-', U'(', U')', U'«', U'»', U'!', U'、', U'—', U'·'}) {
        EXPECT_TRUE(isPunctuation(scalar)) << std::hex << static_cast<uint32_t>(scalar);
    }
    for (const char32_t scalar : {U'+', U'$', U'~', U'^', U'`', U'|', U'A', U' ', U'～', U'\U0001F44D'}) {
        EXPECT_FALSE(isPunctuation(scalar)) << std::hex << static_cast<uint32_t>(scalar);
    }
}

TEST(TextComparisonTest, TrimsWhitespaceAndNewlinesAtBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {" \t\u3000hello world\n\u2028", "hello world"},
        {"\u0085\r\n", ""},
        {"", ""},
        {"你好，", "你好，"},
        // Ill-formed bytes are content, also a truncated ideographic space.
        {"\xFF ", "\xFF"},
        {" \xE3\x80", "\xE3\x80"},
        {"\x80\u3000", "\x80"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(trimmingWhitespaceAndNewlines(text), expected) << text;
    }
}

} // namespace
} // namespace morvane
