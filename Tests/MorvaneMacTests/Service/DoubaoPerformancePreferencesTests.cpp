/*
 * Checks how stored settings are read back. concurrentRequests gives 2 when nothing is stored and
 * keeps 1 and 2. It caps 7 at 2 and parses text with its spaces trimmed. Zero, negatives,
 * unparsable or empty text, 1.9 and a boolean all give 1. boolean reads an absent key as false and
 * accepts booleans, integers, doubles and several spellings of text.
 */
#include "MorvaneMac/Service/DoubaoPerformancePreferences.h"
#include "MorvaneMac/Service/UserDefaults.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvane {
namespace {

TEST(DoubaoPerformancePreferences, ConcurrentRequestsFollowTheStoredValue) {
    struct Case {
        std::optional<UserDefaultValue> stored;
        int expected;
    };
    const Case cases[] = {
        {std::nullopt, 2},
        {UserDefaultValue(int64_t{1}), 1},
        {UserDefaultValue(int64_t{2}), 2},
        {UserDefaultValue(int64_t{0}), 1},
        {UserDefaultValue(int64_t{-5}), 1},
        {UserDefaultValue(int64_t{7}), 2},
        // What a settings file gives back: text.
        {UserDefaultValue(std::string("1")), 1},
        {UserDefaultValue(std::string(" 2 ")), 2},
        {UserDefaultValue(std::string("two")), 1},
        {UserDefaultValue(std::string("")), 1},
        {UserDefaultValue(1.9), 1},
        {UserDefaultValue(true), 1},
    };
    // Each case gets a fresh store, so no earlier value leaks in; the absent case stores nothing.
    for (const auto& c : cases) {
        MemoryUserDefaults defaults;
        if (c.stored) defaults.set(DoubaoPerformancePreferences::concurrentRequestsKey, *c.stored);
        EXPECT_EQ(DoubaoPerformancePreferences::concurrentRequests(defaults), c.expected)
            << (c.stored ? std::visit([](const auto& v) {
                   if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) return v;
                   else return std::to_string(v);
               }, *c.stored)
                         : std::string("absent"));
    }
}

TEST(UserDefaults, BooleanReadsAbsentAsFalseAndAcceptsTheStoredForms) {
    MemoryUserDefaults defaults;
    EXPECT_FALSE(defaults.boolean("flag"));
    const std::pair<UserDefaultValue, bool> cases[] = {
        {true, true},          {false, false},           {int64_t{1}, true},
        {int64_t{0}, false},   {std::string("true"), true}, {std::string("YES"), true},
        {std::string("false"), false}, {std::string("1"), true}, {std::string("0"), false},
        {std::string("maybe"), false}, {0.5, true},
    };
    for (const auto& [stored, expected] : cases) {
        defaults.set("flag", stored);
        EXPECT_EQ(defaults.boolean("flag"), expected);
    }
    // After remove, both readers treat the key as absent.
    defaults.remove("flag");
    EXPECT_FALSE(defaults.boolean("flag"));
    EXPECT_EQ(defaults.integer("flag"), std::nullopt);
}

} // namespace
} // namespace morvane
