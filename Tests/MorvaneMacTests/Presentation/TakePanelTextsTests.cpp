/*
 * Checks the labels, details and enable states that TakePanelTexts derives from snapshots and
 * transcript rows for the take, take-group, suggestion and passage panels. Rows come from
 * spokenLine in the review fixture and are looked up by utterance ID. An ID with no row falls back
 * to a fixed word such as "Line" or "Passage". passage() builds one three-take group whose takes
 * differ in facts, ranges, inclusion and whether their lines have rows, and several tests reuse
 * it. Text cuts count user-perceived characters, and durations truncate to whole seconds.
 */
#include "MorvaneMac/Presentation/TakePanelTexts.h"

#include "MorvaneMacTests/Review/TranscriptTableFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

using testing_review::spokenLine;

// A range on one fixed clip ID; only the start and end vary.
SourceMediaRange range(int64_t startUS, int64_t endUS) {
    SourceMediaRange result;
    result.sourceClipID = SourceClipID("clip");
    result.startUS = startUS;
    result.endUS = endUS;
    return result;
}

// Concatenates piece count times; a count of zero or less gives an empty string.
std::string repeated(const std::string& piece, int count) {
    std::string text;
    for (int index = 0; index < count; ++index) {
        text += piece;
    }
    return text;
}

TEST(TakePanelsTests, CutsCountUserPerceivedCharactersWithoutAnEllipsis) {
    // "e" + combining acute is one character, as is a flag of two regional indicators.
    const std::string accented = repeated("e\xCC\x81", 60);
    // Each accented letter is three bytes, so 45 characters is 135 bytes. A cut by bytes or code
    // points would split the accents.
    EXPECT_EQ(TakePanelTexts::prefix(accented, 45), repeated("e\xCC\x81", 45));
    const std::string flags = repeated("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3", 3);
    // Each flag is eight bytes made of two code points, and counts as one character.
    EXPECT_EQ(TakePanelTexts::prefix(flags, 2), repeated("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3", 2));
    EXPECT_EQ(TakePanelTexts::prefix("short", 30), "short");
    // A limit of zero yields an empty string, with no ellipsis added.
    EXPECT_EQ(TakePanelTexts::prefix("abc", 0), "");

    const std::vector<TranscriptReviewRow> rows{spokenLine("u1", repeated("x", 60))};
    // Take entries keep 45 characters of the line, and replacement entries keep 50.
    EXPECT_EQ(TakePanelTexts::takeEntry(1, UtteranceID("u1"), rows), "Take 1: " + repeated("x", 45));
    EXPECT_EQ(TakePanelTexts::replacementEntry(2, UtteranceID("u1"), rows), "Take 2: " + repeated("x", 50));
    // An utterance with no row is labelled with the fixed word "Line".
    EXPECT_EQ(TakePanelTexts::takeEntry(3, UtteranceID("gone"), rows), "Take 3: Line");
}

TEST(TakePanelsTests, GroupAndSuggestionEntriesAreNumberedSeparately) {
    TakeGroupSnapshot ai{TakeGroupID("g1"), {UtteranceID("a"), UtteranceID("b"), UtteranceID("c")}, UtteranceID("b")};
    TakeGroupSnapshot mine{TakeGroupID("g2"), {UtteranceID("d"), UtteranceID("e"), UtteranceID("f")}, UtteranceID("d")};
    mine.creatorOwned = true;
    PossibleAlternativesSnapshot suggestion{PossibleAlternativesID("s1"),
                                            {UtteranceID("x"), UtteranceID("y"), UtteranceID("z")}, true};
    // The preferred take b is the second of three. creatorOwned switches "AI picked" to "You
    // picked".
    EXPECT_EQ(TakePanelTexts::groupEntry(1, ai), "Group 1 \u00B7 AI picked take 2 of 3");
    EXPECT_EQ(TakePanelTexts::groupEntry(2, mine), "Group 2 \u00B7 You picked take 1 of 3");
    EXPECT_EQ(TakePanelTexts::suggestionEntry(1, suggestion), "Possible alternatives 1 \u00B7 3 takes");
}

TEST(TakePanelsTests, TakeGroupEnableRules) {
    const TakeGroupSnapshot group{TakeGroupID("g"), {UtteranceID("a"), UtteranceID("b")}, UtteranceID("a")};
    PossibleAlternativesSnapshot open{PossibleAlternativesID("s"), {UtteranceID("a"), UtteranceID("b")}, true};
    PossibleAlternativesSnapshot blocked = open;
    blocked.canConfirm = false;
    // Row b is built with false, the row the case names treat as a take that cannot play.
    const std::vector<TranscriptReviewRow> rows{spokenLine("a", "first"), spokenLine("b", "second", false)};
    using States = TakePanelTexts::TakeGroupControlStates;
    using Selection = TakePanelTexts::TakeGroupSelection;

    struct Case {
        const char* name;
        Selection selection;
        States expected;
    };
    // Each case pairs a selection with nine expected flags, compared as a whole. Busy and nothing
    // loaded both expect every flag off, so a busy window disables the panel whatever is selected.
    const Case cases[] = {
        {"nothing loaded", {}, {}},
        {"group, placeholder take", {&group, nullptr, {}, {}, false, 2}, {true, true, true, false, false, false, false, false, false}},
        {"group, playable take, a selected line",
         {&group, nullptr, UtteranceID("a"), UtteranceID("b"), false, 2},
         {true, true, true, true, true, false, false, true, true}},
        {"group, take that cannot play", {&group, nullptr, UtteranceID("b"), {}, false, 2},
         {true, true, true, false, false, false, false, false, true}},
        {"group, take without a row", {&group, nullptr, UtteranceID("gone"), {}, false, 2},
         {true, true, true, false, false, false, false, false, true}},
        {"confirmable suggestion", {nullptr, &open, UtteranceID("a"), UtteranceID("a"), false, 2},
         {true, true, false, true, false, true, true, false, false}},
        {"suggestion that cannot be confirmed", {nullptr, &blocked, UtteranceID("a"), {}, false, 2},
         {true, true, false, true, false, false, true, false, false}},
        {"busy", {&group, nullptr, UtteranceID("a"), UtteranceID("b"), true, 2}, {}},
    };
    for (const Case& item : cases) {
        // The case name is streamed so that a mismatch names the failing selection.
        EXPECT_EQ(TakePanelTexts::takeGroupControlStates(item.selection, rows), item.expected) << item.name;
    }
}

TEST(TakePanelsTests, OnlyThePreferredTakeOfALargerGroupAsksForAReplacement) {
    const TakeGroupSnapshot three{TakeGroupID("g"), {UtteranceID("a"), UtteranceID("b"), UtteranceID("c")},
                                  UtteranceID("b")};
    const TakeGroupSnapshot two{TakeGroupID("h"), {UtteranceID("a"), UtteranceID("b")}, UtteranceID("a")};
    // Removing b, the preferred take of three, needs a replacement. A take that is not preferred,
    // or any take in a group of two, does not.
    EXPECT_TRUE(TakePanelTexts::removalNeedsReplacement(three, UtteranceID("b")));
    EXPECT_FALSE(TakePanelTexts::removalNeedsReplacement(three, UtteranceID("a")));
    EXPECT_FALSE(TakePanelTexts::removalNeedsReplacement(two, UtteranceID("a")));
    // The candidates are the group's other utterances in group order, without the one being
    // removed.
    EXPECT_EQ(TakePanelTexts::replacementCandidates(three, UtteranceID("b")),
              (std::vector<UtteranceID>{UtteranceID("a"), UtteranceID("c")}));
}

// Take c1 has two lines with rows and two ranges. c2 is excluded, and its only line cannot play.
// c3 has a line with no row and no ranges. No preferred take is set.
PassageGroupSnapshot passage() {
    PassageGroupSnapshot group;
    group.id = "p1";
    group.reason = "Both takes open the intro.";
    group.withholdingReasons = {"Passages are never cut automatically.", "Review the takes."};
    group.potentialSpeechRemovalUS = 90'500'000;
    PassageCandidateSnapshot first;
    first.id = "c1";
    first.utteranceIDs = {"u1", "u2"};
    first.uniqueFacts = {"names the date", "thanks the sponsor"};
    first.ranges = {range(0, 1'500'000), range(2'000'000, 3'499'999)};
    PassageCandidateSnapshot second;
    second.id = "c2";
    second.utteranceIDs = {"u3"};
    second.ranges = {range(5'000'000, 12'000'000)};
    second.inclusion = UtteranceInclusion::excluded;
    PassageCandidateSnapshot third;
    third.id = "c3";
    third.utteranceIDs = {"u9"};
    third.uniqueFacts = {"mentions the price"};
    group.candidates = {first, second, third};
    return group;
}

TEST(TakePanelsTests, PassageListsAndPlayability) {
    const PassageGroupSnapshot group = passage();
    const std::vector<TranscriptReviewRow> rows{spokenLine("u1", "Hello and welcome to this long channel intro"),
                                                spokenLine("u2", "today"), spokenLine("u3", "Hello again", false)};
    // With zero passages, every count in the summary reads 0 and the saved time reads 0s.
    EXPECT_EQ(TakePanelTexts::passageSummary(0),
              "0 automatic passage cuts \u00B7 0s saved automatically \u00B7 0 suggestions for review");
    EXPECT_EQ(TakePanelTexts::passageEntry(3, group), "Passage 3 \u00B7 3 takes");
    // 2,999,999 µs is listed as 2 s; the label is the first line cut to 30 characters.
    EXPECT_EQ(TakePanelTexts::passageTakeEntry(1, group.candidates[0], rows),
              "Take 1 \u00B7 2 lines \u00B7 2s \u00B7 Hello and welcome to this long");
    // A take whose line has no row falls back to the label "Passage", and its empty ranges give
    // 0s.
    EXPECT_EQ(TakePanelTexts::passageTakeEntry(3, group.candidates[2], rows), "Take 3 \u00B7 1 lines \u00B7 0s \u00B7 Passage");

    EXPECT_TRUE(TakePanelTexts::passageTakePlayable(group.candidates[0], rows));
    EXPECT_FALSE(TakePanelTexts::passageTakePlayable(group.candidates[1], rows)); // a row that cannot play
    EXPECT_FALSE(TakePanelTexts::passageTakePlayable(group.candidates[2], rows)); // a line without a row
    // A take with no lines has nothing that fails, so it counts as playable.
    EXPECT_TRUE(TakePanelTexts::passageTakePlayable(PassageCandidateSnapshot{}, rows));
}

TEST(TakePanelsTests, PassageDetailsNameEveryTakesFactsAndTheSelectedTakesLines) {
    PassageGroupSnapshot group = passage();
    const std::vector<TranscriptReviewRow> rows{spokenLine("u1", "Hello"), spokenLine("u2", "today"),
                                                spokenLine("u3", "Hello again")};
    // Without a preferred take, the first line says the AI could not tell. Withholding reasons are
    // joined by spaces, 90,500,000 µs shows as 90s, and a take without facts gets the "none found"
    // line.
    EXPECT_EQ(TakePanelTexts::passageDetails(group, 0, rows),
              "The AI could not tell which take was meant. Review required; no automatic passage removal.\n"
              "Both takes open the intro.\n"
              "Held back because: Passages are never cut automatically. Review the takes.\n"
              "Speech that could be removed: 90s (not applied). Footage between lines stays.\n"
              "Take 1 unique facts: names the date; thanks the sponsor\n"
              "Take 2 unique facts: none found (still review it)\n"
              "Take 3 unique facts: mentions the price\n"
              "Selected take: kept\n"
              "Hello\ntoday");
    // Naming candidate 0 as preferred changes the first line to name that take, numbered from 1.
    group.preferredCandidate = 0;
    const std::string second = TakePanelTexts::passageDetails(group, 1, rows);
    EXPECT_EQ(second.substr(0, second.find('\n')),
              "AI-proposed intended take: Take 1. Review required; no automatic passage removal.");
    // The selected take c2 is excluded, so it reads "removed" and lists its line.
    EXPECT_NE(second.find("\nSelected take: removed\nHello again"), std::string::npos);
    // A line without a row adds nothing, not even an empty line.
    const std::string third = TakePanelTexts::passageDetails(group, 2, rows);
    EXPECT_EQ(third.substr(third.rfind("Selected take")), "Selected take: kept\n");
    // An index past the last take gives an empty string.
    EXPECT_EQ(TakePanelTexts::passageDetails(group, 3, rows), "");
}

TEST(TakePanelsTests, KeepingATakeListsOnlyTheOtherTakesFacts) {
    const PassageGroupSnapshot group = passage();
    const std::string warning = "The speech in the other takes will be removed; footage between lines stays. Check "
                                "the unique facts first. Undo and Restore whole take remain available.\n\n";
    // Keeping c2 lists the facts of c1 and c3 in take order, one per line.
    const TakePanelTexts::KeepTakeQuestion question = TakePanelTexts::keepTakeQuestion(group, "c2");
    EXPECT_EQ(question.message, "Keep this take?");
    EXPECT_EQ(question.informative, warning + "names the date\nthanks the sponsor\nmentions the price");
    EXPECT_EQ(question.confirm, "Keep this take");
    EXPECT_EQ(TakePanelTexts::keepTakeQuestion(group, "c1").informative, warning + "mentions the price");

    PassageGroupSnapshot bare = group;
    for (PassageCandidateSnapshot& take : bare.candidates) {
        take.uniqueFacts.clear();
    }
    // With no facts in any take only the warning is left, still ending in its blank line.
    EXPECT_EQ(TakePanelTexts::keepTakeQuestion(bare, "c1").informative, warning);
}

} // namespace
} // namespace morvane
