/*
 * Tests parseJSON and the typed readers built on nlohmann::json. parseJSON accepts one strictly
 * formed object or array, and reports each failure as a JSONReadError, whose caseName the failure
 * helper returns. The required*, optional* and require* helpers read members or values by type and
 * throw that error for missing keys, wrong types, and numbers that are not whole or out of range.
 * The message tests check that the user sentence is fixed for each case and that the detail never
 * quotes much of the input.
 */
#include "MorvaneCore/JSON/JSONReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace morvane {
namespace {

using nlohmann::json;

// The error's case, or "none" when the call succeeds.
std::string failure(const std::function<void()>& call) {
    // Only JSONReadError is caught. Any other exception escapes and fails the test, so a wrong
    // exception type is never reported as a case name.
    try {
        call();
    } catch (const JSONReadError& error) {
        return error.caseName();
    }
    return "none";
}

TEST(JSONReaderTest, ParsesObjectsAndArrays) {
    // 18446744073709551615 is the uint64 maximum and parses without error, and the escaped \/
    // reads back as a plain slash.
    const json value = parseJSON(R"( {"a": [1, -2, 18446744073709551615, 0.5, "x\/y", true, null], "b": {}} )");
    EXPECT_EQ(value["a"][0], 1);
    EXPECT_EQ(value["a"][4], "x/y");
    EXPECT_EQ(value["b"], json::object());
    // An array is as valid a top-level value as an object, and the leading bytes before {} are
    // skipped.
    EXPECT_EQ(parseJSON("[]"), json::array());
    EXPECT_EQ(parseJSON("\xEF\xBB\xBF{}"), json::object());
}

TEST(JSONReaderTest, RefusesMalformedText) {
    // Common extensions are syntax errors: trailing commas, leading zeros, NaN, comments and
    // trailing content, as are malformed UTF-8 and lone escaped surrogates. Duplicate keys fail at
    // any nesting depth, and a bare scalar at the top level is a fragment.
    const std::pair<std::string, std::string> cases[] = {
        {"", "syntax"},
        {"{", "syntax"},
        {"{} {}", "syntax"},
        {"[1,]", "syntax"},
        {"{\"a\":1,}", "syntax"},
        {"[01]", "syntax"},
        {"[NaN]", "syntax"},
        {"/* c */ {}", "syntax"},
        {"[\"\xC3\"]", "syntax"},           // truncated UTF-8
        {"[\"\xC0\xAF\"]", "syntax"},       // overlong
        {"[\"\xED\xA0\x80\"]", "syntax"},   // encoded surrogate
        {R"(["\ud800"])", "syntax"},         // lone escaped surrogate
        {"{\"a\":1,\"a\":2}", "duplicateKey"},
        {"[{\"b\":{\"a\":1,\"a\":1}}]", "duplicateKey"},
        {"\"text\"", "fragment"},
        {"1", "fragment"},
        {"null", "fragment"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(failure([&] { parseJSON(text); }), expected) << text;
    }
}

TEST(JSONReaderTest, FragmentsWhenAllowed) {
    // allowFragments lets a string, number or null stand as the whole document, still with
    // surrounding whitespace allowed.
    JSONReadOptions options;
    options.allowFragments = true;
    EXPECT_EQ(parseJSON("\"text\"", options), "text");
    EXPECT_EQ(parseJSON(" 12 ", options), 12);
    EXPECT_TRUE(parseJSON("null", options).is_null());
}

TEST(JSONReaderTest, DepthLimit) {
    // nested(n) builds n opening brackets followed by n closing ones. 512 levels pass and 513
    // fail, which puts the default limit at 512.
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(parseJSON(nested(512)));
    EXPECT_EQ(failure([&] { parseJSON(nested(513)); }), "tooDeep");
    // Far beyond the limit and unclosed: fails at the limit, without recursion.
    EXPECT_EQ(failure([&] { parseJSON(std::string(100000, '[')); }), "tooDeep");
    // Unclosed arrays followed by unclosed objects also stop at the limit, so both kinds count
    // toward depth.
    EXPECT_EQ(failure([&] { parseJSON(std::string(50000, '[') + std::string(50000, '{')); }), "tooDeep");

    JSONReadOptions shallow;
    // With maxDepth 2, the object and its array make two levels. An object inside that array would
    // be a third level and fails.
    shallow.maxDepth = 2;
    EXPECT_NO_THROW(parseJSON(R"({"a":[1]})", shallow));
    EXPECT_EQ(failure([&] { parseJSON(R"({"a":[{}]})", shallow); }), "tooDeep");
}

TEST(JSONReaderTest, TypedMembers) {
    // The member u holds the int64 maximum, which requiredInt64 still accepts.
    const json object = parseJSON(R"({"s":"x","i":-4,"u":9223372036854775807,"d":0.25,"w":2,"b":false,"o":{},"a":[],"n":null})");
    EXPECT_EQ(requiredString(object, "s"), "x");
    EXPECT_EQ(requiredInt64(object, "i"), -4);
    EXPECT_EQ(requiredInt64(object, "u"), 9223372036854775807);
    EXPECT_EQ(requiredDouble(object, "d"), 0.25);
    EXPECT_EQ(requiredDouble(object, "w"), 2.0);  // a whole double may be written as an integer
    EXPECT_FALSE(requiredBool(object, "b"));
    EXPECT_EQ(requiredObject(object, "o"), json::object());
    EXPECT_EQ(requiredArray(object, "a"), json::array());

    // Optional readers give nullopt both for a missing key and for an explicit null, but still
    // check the type when a value is present.
    EXPECT_EQ(optionalString(object, "s"), "x");
    EXPECT_EQ(optionalString(object, "missing"), std::nullopt);
    EXPECT_EQ(optionalInt64(object, "n"), std::nullopt);
    EXPECT_EQ(optionalDouble(object, "n"), std::nullopt);
    EXPECT_EQ(optionalBool(object, "missing"), std::nullopt);
    EXPECT_EQ(optionalInt64(object, "i"), -4);
}

TEST(JSONReaderTest, TypedMemberFailures) {
    // Numbers written with a fraction or an exponent count as not integral even when whole, such
    // as 1.0 and 1e3. Values past either end of int64 are outOfRange.
    const json object = parseJSON(R"({"s":"x","f":1.0,"e":1e3,"half":1.5,
        "big":9223372036854775808,"huge":100000000000000000000,"low":-9223372036854775809,"n":null})");
    EXPECT_EQ(failure([&] { requiredString(object, "missing"); }), "missingKey");
    EXPECT_EQ(failure([&] { requiredObject(object, "missing"); }), "missingKey");
    // For a required reader a null value is a type mismatch, whereas the optional readers treat
    // null as absent.
    EXPECT_EQ(failure([&] { requiredString(object, "n"); }), "typeMismatch");
    EXPECT_EQ(failure([&] { requiredInt64(object, "s"); }), "typeMismatch");
    EXPECT_EQ(failure([&] { requiredDouble(object, "s"); }), "typeMismatch");
    EXPECT_EQ(failure([&] { requiredBool(object, "s"); }), "typeMismatch");
    EXPECT_EQ(failure([&] { requiredArray(object, "s"); }), "typeMismatch");
    // An optional reader still throws when the value has the wrong type; 1.0 is not a string.
    EXPECT_EQ(failure([&] { optionalString(object, "f"); }), "typeMismatch");
    // Calling a member reader on an array instead of an object is also a type mismatch.
    EXPECT_EQ(failure([&] { requiredString(json::array(), "s"); }), "typeMismatch");

    EXPECT_EQ(failure([&] { requiredInt64(object, "f"); }), "notIntegral");
    EXPECT_EQ(failure([&] { requiredInt64(object, "e"); }), "notIntegral");
    EXPECT_EQ(failure([&] { optionalInt64(object, "half"); }), "notIntegral");
    EXPECT_EQ(failure([&] { requiredInt64(object, "big"); }), "outOfRange");
    EXPECT_EQ(failure([&] { requiredInt64(object, "huge"); }), "outOfRange");
    EXPECT_EQ(failure([&] { requiredInt64(object, "low"); }), "outOfRange");
}

TEST(JSONReaderTest, ErrorIDCarriesNoKey) {
    try {
        // errorID is the error type and its case joined by a dot, and the user message is the
        // case's fixed sentence, so neither contains the key.
        requiredString(json::object(), "secretKeyName");
        FAIL();
    } catch (const JSONReadError& error) {
        EXPECT_EQ(error.errorID(), "JSONReadError.missingKey");
        EXPECT_EQ(error.userMessage(), "The data could not be read: a required value is missing.");
        // The detail, for tests only, names the key.
        EXPECT_NE(std::string(error.what()).find("secretKeyName"), std::string::npos);
    }
}

// The text read often comes from outside: the user message is the case's
// fixed sentence whatever the text held, and even the detail stays short and
// well-formed.
TEST(JSONReaderTest, MessagesQuoteNothingOfTheText) {
    const std::string secret = "Xyzzy";
    // longToken is a 5000-character run that ends in a byte not valid in UTF-8 on its own. It
    // catches any detail that copies long or ill-formed input.
    const std::string longToken = "\"" + secret + std::string(5000, 'q') + "\xA8";
    const struct {
        std::string text;
        std::function<void(const json&)> read;
        std::string sentence;
    } cases[] = {
        {"{\"a\": tru" + secret, nullptr, "The data could not be read: it is not valid JSON."},
        {"[" + longToken, nullptr, "The data could not be read: it is not valid JSON."},
        {"{\"text\": \"" + secret + "\xA8\xFF\"}", nullptr, "The data could not be read: it is not valid JSON."},
        {"{\"" + secret + "\": 1, \"" + secret + "\": 2}", nullptr,
         "The data could not be read: it repeats a key within one object."},
        {std::string(600, '[') + secret, nullptr, "The data could not be read: it is nested too deeply."},
        {"[\"" + secret + "\"]", [&](const json& v) { requireObject(v); },
         "The data could not be read: a value has the wrong type."},
        {"{\"" + secret + "\": 1.5}", [&](const json& v) { requiredInt64(v, secret); },
         "The data could not be read: a whole number was expected."},
        {"{\"" + secret + "\": 99999999999999999999}", [&](const json& v) { requiredInt64(v, secret); },
         "The data could not be read: a number is too large."},
        {"{}", [&](const json& v) { requiredString(v, secret); },
         "The data could not be read: a required value is missing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        try {
            const json value = parseJSON(c.text);
            // Cases that parse must supply a read step; a missing one fails here instead of
            // calling an empty std::function.
            ASSERT_TRUE(c.read);
            c.read(value);
            FAIL() << "no error";
        } catch (const JSONReadError& error) {
            EXPECT_EQ(error.userMessage(), c.sentence);
            const std::string detail = error.what();
            // The detail may be at most 1200 bytes and must contain neither a 40-character run of
            // the q padding nor the stray byte, so input is neither copied at length nor passed on
            // ill-formed.
            EXPECT_LE(detail.size(), 300u * 4);
            EXPECT_EQ(detail.find(std::string(40, 'q')), std::string::npos) << detail;
            EXPECT_EQ(detail.find('\xA8'), std::string::npos);
        }
    }
    // The fragment case is built directly because the loop has no fragment input; its sentence is
    // checked the same way.
    EXPECT_EQ(JSONReadError(JSONReadError::Case::fragment, "x").userMessage(),
              "The data could not be read: it is not a JSON object or array.");
}

TEST(JSONReaderTest, ValueChecks) {
    const json array = parseJSON(R"(["a", 3, 2.5, true])");
    EXPECT_EQ(requireArray(array).size(), 4u);
    EXPECT_EQ(requireString(array[0]), "a");
    EXPECT_EQ(requireInt64(array[1]), 3);
    EXPECT_EQ(requireDouble(array[2]), 2.5);
    EXPECT_TRUE(requireBool(array[3]));
    // requireObject on an array is a mismatch, and 2.5 cannot be read as an integer.
    EXPECT_EQ(failure([&] { requireObject(array); }), "typeMismatch");
    EXPECT_EQ(failure([&] { requireInt64(array[2]); }), "notIntegral");
}

} // namespace
} // namespace morvane
