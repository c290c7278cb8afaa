#include "MorvaneCore/Foundation/TextComparison.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

using ::testing::ElementsAre;
using namespace TextComparison;

TEST(TextComparisonGraphemes, SplitsUserPerceivedCharacters) {
    // Combining marks, a skin-tone modifier, a family joined by ZWJ, a flag,
    // CR LF and Hangul jamo each make one character.
    EXPECT_THAT(graphemeClusters("e\u0301a👍🏽👨‍👩‍👧🇫🇷\r\n\u1100\u1161你"),
                ElementsAre("e\u0301", "a", "👍🏽", "👨‍👩‍👧", "🇫🇷", "\r\n", "\u1100\u1161", "你"));
    EXPECT_TRUE(graphemeClusters("").empty());
    // Ill-formed bytes stay in the views, which still cover the whole text.
    EXPECT_THAT(graphemeClusters("a\xFF" "b"), ElementsAre("a", "\xFF", "b"));
    EXPECT_EQ(graphemeClusterCount("👍🏽👍🏽👍🏽", 100), 3u);
    EXPECT_EQ(graphemeClusterCount("abcdef", 2), 2u);
}

TEST(EvaluationReference, RuleCountsCharactersNotBytes) {
    std::string emoji256, emoji257, mandarin256;
    for (int i = 0; i < 256; ++i) emoji256 += "👍🏽", mandarin256 += "字";
    emoji257 = emoji256 + "👍🏽";
    const std::pair<std::string, bool> cases[] = {
        {emoji256, true},
        {emoji257, false},
        {mandarin256, true},
        {mandarin256 + "字", false},
        {std::string(256, 'a'), true},
        {"", false},
        {"a\u007Fb", true},
        {"café", true},
        {"a b", false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\u0085b", false},
        {"a\u00A0b", false},
        {"a\u3000b", false},
        {"a\u2028b", false},
        {"a\x1F" "b", false},
        {std::string("a\0b", 3), false},
        {"a\xC3", false},
        {"\xED\xA0\x80", false},  // an encoded surrogate
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(isValidReference(text), valid) << text;
}

} // namespace
} // namespace morvane
