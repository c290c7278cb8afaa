/*
 * Tests the localization layer. `Localization::format` fills printf-style placeholders from typed
 * arguments. Numbers always print with a full stop, whatever LC_NUMERIC says. The English table
 * rewrites platform wording. `L` consults an installed lookup first and falls back to English.
 */
#include "MorvaneMac/Presentation/Localization.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace morvane {
namespace {

TEST(LocalizationTests, FillsEachPlaceholderKindInOrder) {
    struct Case {
        const char* text;
        std::vector<Localization::Argument> arguments;
        const char* expected;
    };
    // `%@` accepts any argument kind, so the integer 12 prints as "Run 12". `%02lld` with -5 stays
    // "-5" because the sign already fills the width of 2. 1.235 with `%.2f` rounds to "1.24". `%%`
    // prints one percent sign. A missing argument fills nothing, and `%d` or a trailing percent
    // sign are left as written.
    const std::vector<Case> cases = {
        {"%@ \u00B7 %@", {"a", "b"}, "a \u00B7 b"},
        {"version %lld of %lld", {3, 7}, "version 3 of 7"},
        {"%02lld:%02lld.%01lld", {int64_t(62), 5, 0}, "62:05.0"},
        {"%02lld", {-5}, "-5"},
        {"$%.6f", {0.0}, "$0.000000"},
        {"$%.6f", {0.0123454}, "$0.012345"},
        {"%.2f\u2013%.2fs", {1.235, 2.0}, "1.24\u20132.00s"},
        {"%lld%%", {42}, "42%"},
        {"Run %@", {int64_t(12)}, "Run 12"},
        // Missing arguments fill nothing; unknown directives stay as written.
        {"(status %@)", {}, "(status )"},
        {"100% sure %d", {}, "100% sure %d"},
        {"ends with %", {}, "ends with %"},
    };
    for (const auto& c : cases) EXPECT_EQ(Localization::format(c.text, c.arguments), c.expected) << c.text;
}

// Switches LC_NUMERIC to a locale with a decimal comma: an installed one, or
// one made by localedef into a folder of the test's own.
bool useCommaLocale(const test::TemporaryDirectory& folder) {
    // Tries installed comma-decimal locales first. setlocale returns null for one that is not
    // available.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name)) return true;
    }
    // Otherwise compiles a locale into the test's temporary folder. A nonzero exit means this
    // machine cannot build one, and the test is skipped.
    if (test::runCommand("localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1") !=
        0) {
        return false;
    }
    // Points locale lookup at the folder just written, then unsets it at once so later lookups are
    // not redirected.
    setenv("LOCPATH", folder.path().c_str(), 1);
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    return switched;
}

TEST(LocalizationTests, NumbersKeepAFullStopUnderACommaLocale) {
    // The name is copied into a string because the pointer setlocale returns may be overwritten by
    // the next setlocale call.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    test::TemporaryDirectory folder;
    if (!useCommaLocale(folder)) {
        std::setlocale(LC_NUMERIC, saved.c_str());
        GTEST_SKIP() << "no comma-decimal locale can be had here";
    }
    char printed[16];
    // Prints through the C library under the switched locale, to prove afterwards that it really
    // uses a decimal comma.
    std::snprintf(printed, sizeof printed, "%.1f", 0.5);
    const std::string text = L("Estimate: %@", Localization::format("$%.6f", {1.5}));
    // 0.25 rounds to "0.2" with `%.1f`: the tie goes to the even digit, as the C library does,
    // while still printing a full stop.
    const std::string rate = L("%.1f", 0.25);
    // The locale is restored before any ASSERT, so a failing check cannot leave later tests under
    // the comma locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_STREQ(printed, "0,5") << "the locale has a decimal comma";
    EXPECT_EQ(text, "Estimate: $1.500000");
    EXPECT_EQ(rate, "0.2");
}

TEST(LocalizationTests, EnglishTableSaysComputerWhereTheKeySaysMac) {
    EXPECT_EQ(L("Your OpenAI API key (stored only in this Mac\u2019s Keychain)"),
              "Your OpenAI API key (stored only in this computer\u2019s keyring)");
    EXPECT_EQ(L("Your Mac is offline. Reconnect to the internet, then try again"),
              "This computer is offline. Reconnect to the internet, then try again");
    EXPECT_EQ(L("and your Mac's date and time"), "and this computer's date and time");
    EXPECT_EQ(L("Your video never leaves this Mac."), "Your video never leaves this computer.");
    EXPECT_EQ(L("Something went wrong."), "Something went wrong.");
}

TEST(LocalizationTests, AnInstalledLookupWinsAndFallsBackToEnglish) {
    Localization::setLookup([](std::string_view key) -> std::optional<std::string> {
        if (key == "Run %@") return "Lauf %@";
        return std::nullopt;
    });
    EXPECT_EQ(L("Run %@", "r1"), "Lauf r1");
    // With the lookup returning nothing for this key, the English table still rewrites the
    // wording.
    EXPECT_EQ(L("this Mac"), "this computer");
    // Clearing the lookup keeps this translation from leaking into other tests.
    Localization::setLookup(nullptr);
    EXPECT_EQ(L("Run %@", "r1"), "Run r1");
}

} // namespace
} // namespace morvane
