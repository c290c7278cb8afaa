/*
 * Tests how passage take proposals become lists of utterance members, and how stored passage takes
 * and their preference are read back from the package database. passageMembers is checked against
 * the five ids a to e, both for proposals it accepts and for a table of malformed ones that must
 * throw TakeAnalysisError with the invalidOutput case. The stored-rows fixture inserts candidate
 * and member rows with foreign keys off. persistedPassageMembers and passagePreference then read
 * those rows back, ordered by their stored ordinals, and refuse rows that are damaged.
 */
#include "MorvaneCoreTests/Transcription/ReviewPackageFixture.h"

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/TakeAnalysis/PassageTakes.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

using Members = std::vector<std::vector<std::string>>;

// Ordered ids that proposals are resolved against by default. The refused cases use an id outside
// this list ("z") or spans that run against this order.
const std::vector<std::string> kIDs{"a", "b", "c", "d", "e"};

// Builds a span with no start or end word index, so it covers whole utterances only. The two
// trailing nullopts are the word indices that the refusal test sets to 0.
PassageTakeSpan span(std::string start, std::string end, std::vector<std::string> facts = {}) {
    return {std::move(start), std::move(end), std::move(facts), std::nullopt, std::nullopt};
}

// Returns true only when passageMembers throws TakeAnalysisError with the invalidOutput case. A
// normal return gives false, and any other exception escapes and fails the test instead of
// counting as a refusal.
bool refused(const PassageTakeProposal& proposal, const std::vector<std::string>& ids = kIDs) {
    try {
        passageMembers(proposal, ids);
    } catch (const TakeAnalysisError& error) {
        return error.kase == TakeAnalysisError::Case::invalidOutput;
    }
    return false;
}

TEST(PassageTakesMembers, ResolvesWholeUtteranceTakesLeavingTheUtterancesBetweenToNone) {
    // Spans a..b and d..e leave c out of every take. A fact on a span does not change its members,
    // and an absent preference is accepted.
    EXPECT_EQ(passageMembers({{span("a", "b", {"adds the date"}), span("d", "e")}, std::nullopt}, kIDs),
              (Members{{"a", "b"}, {"d", "e"}}));
    // Single-utterance takes, adjacent, the last index preferred.
    EXPECT_EQ(passageMembers({{span("a", "a"), span("b", "b"), span("c", "c")}, 2}, kIDs),
              (Members{{"a"}, {"b"}, {"c"}}));
}

TEST(PassageTakesMembers, RefusesProposalsThatDoNotFitTheIds) {
    PassageTakeSpan withStartWord = span("a", "a");
    withStartWord.startWordIndex = 0;
    PassageTakeSpan withEndWord = span("b", "b");
    withEndWord.endWordIndex = 0;
    // Each entry breaks one rule for fitting the ids. The loop streams the index on failure so the
    // broken case can be found.
    const std::vector<PassageTakeProposal> bad{
        {{span("a", "a")}, std::nullopt},                                // one take
        {{span("a", "a"), span("b", "b")}, 2},                          // preferred = count
        {{span("a", "a"), span("b", "b")}, -1},                         // negative preferred
        {{withStartWord, span("b", "b")}, std::nullopt},                 // word index 0
        {{span("a", "a"), withEndWord}, std::nullopt},
        {{span("a", "b"), span("b", "c")}, std::nullopt},               // overlap at the shared utterance
        {{span("c", "d"), span("a", "b")}, std::nullopt},               // out of order
        {{span("b", "a"), span("c", "c")}, std::nullopt},               // end before start
        {{span("a", "a"), span("c", "z")}, std::nullopt},               // unknown id
        {{span("a", "a", {" \n\t "}), span("c", "c")}, std::nullopt},   // blank fact
    };
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_TRUE(refused(bad[i])) << i;
    // Here the proposal fits the first two ids, yet an id list that repeats "a" is still refused.
    EXPECT_TRUE(refused({{span("a", "a"), span("b", "b")}, std::nullopt}, {"a", "b", "a"}));
}

// Holds rows for recommendation 'rec', inserted out of ordinal order, so the reads must sort by
// the stored ordinal text rather than keep insertion order.
class PassageTakesStored : public ::testing::Test {
protected:
    void SetUp() override {
        // Rows of a recommendation that is not stored: the reads never look at it.
        f.executeWithoutForeignKeys(
            "INSERT INTO passage_take_candidate VALUES ('c1', 'rec', '1', '0'), ('c0', 'rec', '0', '0')");
        // c0's members go in as u-b (ordinal 1) before u-a (ordinal 0), so a read that kept
        // insertion order would return them reversed.
        f.executeWithoutForeignKeys("INSERT INTO passage_take_member VALUES ('c0', 'u-b', '1'), ('c0', 'u-a', '0'), "
                          "('c1', 'u-c', '0')");
    }

    // Opens the package's state.sqlite on each call, so each test reads what SetUp and its own
    // updates wrote.
    SQLiteDatabase database() const { return SQLiteDatabase(f.package.package() / "state.sqlite", false, false); }

    // Built with the seal flag false, the same flag the run tests pass by name.
    ReviewPackageFixture f{false};
};

TEST_F(PassageTakesStored, ReadsTakesInOrderAndThePreference) {
    SQLiteDatabase db = database();
    // c0 comes before c1 because its ordinal '0' sorts below '1', and c0's members come back as
    // u-a, u-b by their member ordinals.
    EXPECT_EQ(persistedPassageMembers(db, "rec"),
              (std::vector<PersistedPassageTake>{{"c0", {"u-a", "u-b"}}, {"c1", {"u-c"}}}));
    // An unknown recommendation id reads as an empty list, not as an error.
    EXPECT_TRUE(persistedPassageMembers(db, "other").empty());
    // No candidate is marked preferred yet, so the preference is absent.
    EXPECT_EQ(passagePreference(db, "rec"), std::nullopt);
    f.executeWithoutForeignKeys("UPDATE passage_take_candidate SET is_preferred = '1' WHERE id = 'c1'");
    // Marking c1 preferred yields its ordinal 1 as the preferred index.
    EXPECT_EQ(passagePreference(db, "rec"), 1);
    // An ordinal that is empty, not a number, or fractional makes the preference read as absent
    // rather than throw.
    for (const char* ordinal : {"", "one", "1.5"}) {
        f.executeWithoutForeignKeys("UPDATE passage_take_candidate SET ordinal = ? WHERE id = 'c1'", {ordinal});
        EXPECT_EQ(passagePreference(db, "rec"), std::nullopt) << ordinal;
    }
    // A NULL ordinal on the preferred candidate also reads as no preference.
    f.executeWithoutForeignKeys("UPDATE passage_take_candidate SET ordinal = NULL WHERE id = 'c1'");
    EXPECT_EQ(passagePreference(db, "rec"), std::nullopt);
}

// Two preferred candidates make the preference read fail with invalidState. A NULL utterance id or
// a NULL candidate id makes the member read fail with CleanCutError's invalidAnalysis, not with a
// TakeAnalysisError.
TEST_F(PassageTakesStored, DamagedRowsAreRefused) {
    SQLiteDatabase db = database();
    // No WHERE clause, so both c0 and c1 become preferred within the one recommendation.
    f.executeWithoutForeignKeys("UPDATE passage_take_candidate SET is_preferred = 1");
    EXPECT_EQ(errorIDOf([&] { passagePreference(db, "rec"); }), TakeAnalysisError(TakeAnalysisError::Case::invalidState).errorID());
    f.executeWithoutForeignKeys("UPDATE passage_take_member SET utterance_id = NULL WHERE utterance_id = 'u-c'");
    EXPECT_EQ(errorIDOf([&] { persistedPassageMembers(db, "rec"); }),
              CleanCutError(CleanCutError::Case::invalidAnalysis).errorID());
    f.executeWithoutForeignKeys("UPDATE passage_take_candidate SET id = NULL WHERE id = 'c0'");
    EXPECT_EQ(errorIDOf([&] { persistedPassageMembers(db, "rec"); }),
              CleanCutError(CleanCutError::Case::invalidAnalysis).errorID());
}

} // namespace
} // namespace morvane::test
