/*
 * Tests the text that writeJSON and takeJSON produce. Both give compact text with keys sorted by
 * code point at every level and '/' escaped. JSONWriteOptions can turn sorting or slash escaping
 * off, or select an indented form. Strings with invalid UTF-8, whether values or keys, and
 * non-finite numbers are refused with a JSONWriteError.
 */
#include "MorvaneCore/JSON/JSONWriter.h"
#include "MorvaneCore/JSON/TakeJSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JSONWriterTest, TakeJSONIsCompactAndSorted) {
    // Keys come out sorted whatever their insertion order, with no whitespace between tokens.
    EXPECT_EQ(takeJSON(json{{"version", 1}, {"ranges", json::array()}}), R"({"ranges":[],"version":1})");
    EXPECT_EQ(takeJSON(json::object()), "{}");
    EXPECT_EQ(takeJSON(json{{"b", {{"y", nullptr}, {"x", json::array({true, false, json::object()})}}}, {"a", -3}}),
              R"({"a":-3,"b":{"x":[true,false,{}],"y":null}})");
}

TEST(JSONWriterTest, KeysAreOrderedByCodePointAtEveryDepth) {
    // Built in reverse order, so the writer's sort is what orders them.
    ordered_json inner;
    inner["\xC3\xA9t\xC3\xA9"] = 1;  // "été": U+00E9 sorts after every ASCII key
    inner["zeta"] = 2;
    inner["Zeta"] = 3;
    ordered_json value;
    value["startedAt"] = "t";
    value["startUS"] = 5;  // 'U' (0x55) < 'e' (0x65)
    value["nested"] = inner;
    EXPECT_EQ(writeJSON(value),
              "{\"nested\":{\"Zeta\":3,\"zeta\":2,\"\xC3\xA9t\xC3\xA9\":1},\"startUS\":5,\"startedAt\":\"t\"}");

    // A code point above U+FFFF sorts after U+FFFD (UTF-16 order would put it first).
    EXPECT_EQ(takeJSON(json{{"\xF0\x9F\x98\x80", 1}, {"\xEF\xBF\xBD", 2}}),
              "{\"\xEF\xBF\xBD\":2,\"\xF0\x9F\x98\x80\":1}");

    JSONWriteOptions unsorted;
    unsorted.sortedKeys = false;
    // With sorting off, an ordered_json keeps its insertion order in the output.
    EXPECT_EQ(writeJSON(ordered_json{{"b", 1}, {"a", 2}}, unsorted), R"({"b":1,"a":2})");
}

TEST(JSONWriterTest, StringEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"a/b", R"("a\/b")"},
        {"quote\" backslash\\", R"("quote\" backslash\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"你好，世界", "\"你好，世界\""},
        {"\xE2\x80\x94 \xE2\x80\xA8 \xF0\x9F\x98\x80", "\"\xE2\x80\x94 \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(takeJSON(json(text)), expected) << expected;
    }
    JSONWriteOptions keepSlash;
    keepSlash.escapeSlash = false;
    // With escapeSlash off, slashes stay bare in both keys and values; by default they are escaped
    // in keys too.
    EXPECT_EQ(writeJSON(json{{"a/b", "https://x/y"}}, keepSlash), R"({"a/b":"https://x/y"})");
    EXPECT_EQ(takeJSON(json{{"a/b", 1}}), R"({"a\/b":1})");
}

TEST(JSONWriterTest, InvalidUTF8IsRefusedInValuesAndKeys) {
    const char* invalid[] = {
        "\xC3",          // truncated
        "\xC0\xAF",      // overlong "/"
        "\xED\xA0\x80",  // UTF-16 surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\x80",          // lone continuation byte
        "\xFF",
    };
    for (const char* text : invalid) {
        try {
            takeJSON(json(text));
            ADD_FAILURE() << "accepted invalid UTF-8";
        } catch (const JSONWriteError& error) {
            EXPECT_EQ(error.errorID(), "JSONWriteError.invalidString");
        }
        // The same bytes used as an object key are refused as well.
        EXPECT_THROW(takeJSON(json{{text, 1}}), JSONWriteError);
    }
}

TEST(JSONWriterTest, Numbers) {
    // Whole doubles lose their fraction, -0.0 keeps its sign, and other values use the shortest
    // digits that read back the same.
    EXPECT_EQ(takeJSON(json::array({0.5, 1.0, -0.0, 1e-05, 1e16, 0.1 + 0.2})),
              "[0.5,1,-0,1e-05,1e+16,0.30000000000000004]");
    // Integers are printed exactly at both the int64 minimum and the uint64 maximum.
    EXPECT_EQ(takeJSON(json::array({std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(), 0})),
              "[-9223372036854775808,18446744073709551615,0]");
}

TEST(JSONWriterTest, NonFiniteNumbersAreRefused) {
    for (double value : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        try {
            // The bad number sits inside an array inside an object, so the check reaches nested
            // values.
            takeJSON(json{{"nested", json::array({value})}});
            ADD_FAILURE() << "accepted " << value;
        } catch (const JSONWriteError& error) {
            EXPECT_EQ(error.errorID(), "JSONWriteError.invalidNumber");
        }
    }
}

TEST(JSONWriterTest, PrettyForm) {
    JSONWriteOptions pretty;
    pretty.pretty = true;
    const json value = {{"b", {1, json::object(), json::array()}}, {"a", {{"c/d", "x"}}}, {"e", json::object()}};
    // The pretty form indents by two spaces and puts a space after each colon. It writes empty
    // containers as {} and [] on one line, and still sorts keys and escapes slashes.
    EXPECT_EQ(writeJSON(value, pretty),
              "{\n"
              "  \"a\": {\n"
              "    \"c\\/d\": \"x\"\n"
              "  },\n"
              "  \"b\": [\n"
              "    1,\n"
              "    {},\n"
              "    []\n"
              "  ],\n"
              "  \"e\": {}\n"
              "}");
    // A bare scalar is written as it is, with no trailing newline.
    EXPECT_EQ(writeJSON(json(7), pretty), "7");
}

} // namespace
} // namespace morvane
