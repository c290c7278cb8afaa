/*
 * Pins the text forms of the number helpers. parseInt64 accepts only an optionally signed run of
 * ASCII decimal digits within int64 range. doubleDescription writes the shortest digits that read
 * back as the same double, adds ".0" to whole values and switches to exponent form outside a
 * middle range. jsonNumberText gives the same text without that ".0".
 */
#include "MorvaneCore/Foundation/Numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvane {
namespace {

// Leading zeros are allowed and "-0" reads as 0. Both int64 extremes parse, so the range check
// keeps the minimum, whose magnitude is one more than the maximum's.
TEST(NumbersTest, ParseInt64AcceptsSignedDecimalInRange) {
    const std::pair<const char*, int64_t> cases[] = {
        {"42", 42},
        {"+7", 7},
        {"-0", 0},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseInt64(text), expected) << text;
    }
}

// Refused here: signs without digits, surrounding spaces, fractions, exponents, hex, doubled or
// trailing signs, values one past either int64 end, and non-ASCII digits.
TEST(NumbersTest, ParseInt64RefusesEverythingElse) {
    const char* cases[] = {
        "", "+", "-", " 1", "1 ", "1.0", "1e3", "0x10", "+-1", "--1", "1-",
        "9223372036854775808", "-9223372036854775809", "99999999999999999999",
        "\xD9\xA3",  // ARABIC-INDIC DIGIT THREE
        "\xEF\xBC\x91",  // FULLWIDTH DIGIT ONE
    };
    for (const char* text : cases) {
        EXPECT_EQ(parseInt64(text), std::nullopt) << text;
    }
    // An embedded NUL after a valid digit is refused, so the view is parsed to its full length and
    // not up to the first NUL.
    EXPECT_EQ(parseInt64(std::string_view("1\0", 2)), std::nullopt);
}

TEST(NumbersTest, DoubleDescriptionForms) {
    // Fixed notation runs from 0.0001 up to values below 1e16. 1e-05 and 1e16 switch to exponent
    // form with an explicit sign and at least two exponent digits.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.5, "0.5"},
        {0.92, "0.92"},
        {123.25, "123.25"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1e-05, "1e-05"},
        {1.5e-05, "1.5e-05"},
        {-1e-05, "-1e-05"},
        {5e-324, "5e-324"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.2345e20, "1.2345e+20"},
        {1e100, "1e+100"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(doubleDescription(value), expected) << expected;
    }
    // Non-finite values get bare lowercase names, with no ".0" added.
    EXPECT_EQ(doubleDescription(std::nan("")), "nan");
    EXPECT_EQ(doubleDescription(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(doubleDescription(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(NumbersTest, JSONNumberTextDropsTheFractionOfWholeValuesOnly) {
    // -0.0 keeps its sign as "-0". Only whole values lose their fraction, so 10.5 and
    // 0.30000000000000004 are written as doubleDescription writes them.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"},
        {0.0, "0"},
        {-0.0, "-0"},
        {12.0, "12"},
        {1e15, "1000000000000000"},
        {0.5, "0.5"},
        {10.5, "10.5"},
        {1e-05, "1e-05"},
        {1e16, "1e+16"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(jsonNumberText(value), expected) << expected;
    }
}

} // namespace
} // namespace morvane
