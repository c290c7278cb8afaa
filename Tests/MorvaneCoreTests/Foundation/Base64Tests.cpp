/*
 * Checks that base64Encode writes standard padded Base64 and that base64Decode reads back exactly
 * that form, returning std::nullopt for any other text.
 */
#include "MorvaneCore/Foundation/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

TEST(Base64, EncodesTheStandardPaddedFormAndReadsItBack) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\x00\x01", 2), "AAE="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
    }
    // Every byte value from 0 to 255 must survive a round trip, so no byte is dropped or mapped
    // wrongly in either direction.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(Base64, RefusesEveryOtherForm) {
    // Refused forms include missing or extra padding, padding in the middle, whitespace, the '-'
    // and '_' alphabet, and nonzero leftover bits after the last byte, as "Zh==" is against the
    // valid "Zg==".
    for (const char* text : {"Zg", "Zg=", "Zm8", "Zg==Zg==", "Z===", "Zm9v\n", " Zm9v", "Zm 9v", "-_-_", "Zh==",
                             "Zm9=", "=Zm9", "Zg=a", "Zm9v===="}) {
        EXPECT_EQ(base64Decode(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace morvane
