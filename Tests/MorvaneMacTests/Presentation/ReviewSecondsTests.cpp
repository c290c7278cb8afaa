/*
 * Checks how ReviewSeconds turns typed seconds into whole microseconds. timeMicroseconds accepts
 * decimal and exponent forms with an optional sign and rounds to the nearest microsecond. It
 * returns no value for empty, negative, infinite, not-a-number, out-of-range, padded, comma, hex
 * or malformed text, though "-0" gives 0. pauseRetainingMicroseconds parses the same way and also
 * requires at least 0.4 s and less than the pause length.
 */
#include "MorvaneMac/Presentation/ReviewSeconds.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvane {
namespace {

// One input and its expected result; nullopt means the text is refused.
struct SecondsCase {
    const char* text;
    std::optional<int64_t> microseconds;
};

TEST(ReviewEditSecondsTests, TimesAcceptOnlyWholeCNotationNumbersOfZeroOrMore) {
    const SecondsCase cases[] = {
        {"12.3456789", 12'345'679},
        {"2.0000005", 2'000'001}, // a half rounds away from zero, not to even
        {"0", 0},
        {"-0", 0},
        {"+1.5", 1'500'000},
        {"6e-1", 600'000},
        {"1E2", 100'000'000},
        {".5", 500'000},
        {"3.", 3'000'000},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"-1", std::nullopt},
        {"inf", std::nullopt},
        {"+inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e400", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1\n", std::nullopt},
        {"0,6", std::nullopt},
        {"1,000", std::nullopt},
        {"0x10", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"+-1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"9223372036854.775", std::nullopt},
    };
    for (const SecondsCase& item : cases) {
        // The text is streamed in quotes so that a failing case with spaces or a newline is
        // visible.
        EXPECT_EQ(ReviewSeconds::timeMicroseconds(item.text), item.microseconds) << '"' << item.text << '"';
    }
    // Just below the largest time whose microseconds fit: accepted, and no overflow in the rounding.
    const std::optional<int64_t> largest = ReviewSeconds::timeMicroseconds("9223372036854.7");
    ASSERT_TRUE(largest.has_value());
    // The result must exceed the microseconds of 9,223,372,036,854 whole seconds, so a wrapped or
    // clamped value fails here.
    EXPECT_GT(*largest, 9'223'372'036'854'000'000);
}

TEST(ReviewEditSecondsTests, PauseKeepsAtLeastFourTenthsAndLessThanTheWholePause) {
    // For a 2 s pause, 0.4 is accepted at the bound while 2 and above are refused. The lower bound
    // is inclusive and the upper exclusive.
    const SecondsCase twoSeconds[] = {
        {"0.6", 600'000},   {"6e-1", 600'000},  {"0.4", 400'000},     {"1.9999", 1'999'900},
        {"0.39", std::nullopt}, {"2", std::nullopt}, {"2.5", std::nullopt}, {" 0.6", std::nullopt},
        {"0.6 ", std::nullopt}, {"0,6", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt},
        {"inf", std::nullopt},  {"nan", std::nullopt}, {"-0.6", std::nullopt},
    };
    for (const SecondsCase& item : twoSeconds) {
        EXPECT_EQ(ReviewSeconds::pauseRetainingMicroseconds(item.text, 2'000'000), item.microseconds)
            << '"' << item.text << '"';
    }
    // Below the length as typed, the whole length once rounded: the service refuses it.
    EXPECT_EQ(ReviewSeconds::pauseRetainingMicroseconds("0.9999996", 1'000'000), 1'000'000);
    // 0.5 s clears the 0.4 s floor but is not shorter than a 0.4 s pause, so no value is accepted
    // for a pause that short.
    EXPECT_EQ(ReviewSeconds::pauseRetainingMicroseconds("0.5", 400'000), std::nullopt);
}

} // namespace
} // namespace morvane
