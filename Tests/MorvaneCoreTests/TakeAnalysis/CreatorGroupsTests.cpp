/*
 * Tests take groups that a creator defines on a creator cut. They cover ordering a cut's
 * utterances by transcript, validating proposed groups against the cut, and writing and reading
 * groups in the package's SQLite state. The fixture adds a creator cut on the AI cut's run and
 * ranges and opens a fresh connection for each check. Validation outcomes are reduced to the
 * thrown error case, or none when the groups fit.
 */
#include "MorvaneCoreTests/Editing/CreatorEditTestSupport.h"

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "MorvaneCore/StoryCut/StoryCut.h"
#include "MorvaneCore/TakeAnalysis/CreatorGroups.h"

#include <algorithm>

namespace morvane::test {
namespace {

using GroupCase = TakeGroupEditingError::Case;

// The fixture's lines in transcript order are A, B, C (clip a), D (clip b).
class CreatorCutGroups : public CreatorEditFixture {
protected:
    // Built on the AI cut's ranges, so every fixture line A to D belongs to the creator cut.
    CreatorCutGroups() { creator = package.addCreatorCut(ai.id, run, ai.ranges); }

    // Opens its own connection to state.sqlite for the body and returns the body's result; the
    // connection closes when the call returns.
    template <class Body>
    auto onConnection(Body&& body) {
        SQLiteDatabase database(at() / "state.sqlite", false, false);
        return body(database);
    }
    // Returns the TakeGroupEditingError case thrown by validateCreatorGroups, or nullopt when the
    // groups are accepted.
    std::optional<GroupCase> check(const std::vector<CreatorGroupEvidence>& groups) {
        return onConnection([&](SQLiteDatabase& database) {
            const EditingCutContext context = editingCutContext(database, package.project(), creator.id);
            return caseOf<TakeGroupEditingError>([&] { validateCreatorGroups(database, groups, context); });
        });
    }
    // Members are copied in the given order, so tests can build duplicates or out-of-order groups;
    // the last field, "t", becomes the group's created_at.
    CreatorGroupEvidence group(std::string id, std::vector<UtteranceID> members, const UtteranceID& preferred,
                               std::optional<std::string> source = std::nullopt) const {
        CreatorGroupEvidence result{std::move(id), std::move(source), preferred.rawValue, {}, "t"};
        for (const auto& member : members) result.members.push_back(member.rawValue);
        return result;
    }

    CutFixtureCut creator;
};

TEST_F(CreatorCutGroups, TranscriptOrderFollowsClipsThenStartsThenIds) {
    onConnection([&](SQLiteDatabase& database) {
        EditingCutContext context = editingCutContext(database, package.project(), creator.id);
        // Reversed so the expected order must come from sorting, not from stored order.
        std::reverse(context.utterances.begin(), context.utterances.end());
        EXPECT_EQ(transcriptOrder(context),
                  (std::vector<std::string>{A.rawValue, B.rawValue, C.rawValue, D.rawValue}));
        // Same clip and start: by id, the later clip after every earlier one.
        EditingCutContext tied = context;
        for (ReviewUtterance& utterance : tied.utterances) {
            // Every line except D now starts at 0 on clip a, tying clip and start, so only the id
            // can order them.
            if (utterance.id != D.rawValue) utterance.ranges.front().startUS = 0;
        }
        std::vector<std::string> ordered;
        for (const ReviewUtterance& utterance : storyUtterances(tied)) ordered.push_back(utterance.id);
        std::vector<std::string> onA{A.rawValue, B.rawValue, C.rawValue};
        std::sort(onA.begin(), onA.end());
        onA.push_back(D.rawValue);
        EXPECT_EQ(ordered, onA);
        // An utterance with no range, or with a range on a clip outside the sequence, cannot be
        // placed, so ordering throws.
        context.utterances[0].ranges.clear();
        EXPECT_THROW(transcriptOrder(context), TakeGroupEditingError);
        context.utterances[0].ranges = {*SourceMediaRange::make(SourceClipID("not-in-the-sequence"), 0, 1)};
        EXPECT_THROW(transcriptOrder(context), TakeGroupEditingError);
    });
}

TEST_F(CreatorCutGroups, ValidationRefusesGroupsThatDoNotFitTheCut) {
    // Links a take selection over C and D to the cut, so its take group may be named as a creator
    // group's source.
    const std::string linked = package.addTakeSelection(run, creator.id, {C.rawValue, D.rawValue});
    const std::string aiGroup = *package.rows("SELECT take_group_id FROM ai_recommendation WHERE id = ?", {linked})[0][0];
    EXPECT_EQ(check({}), std::nullopt);
    EXPECT_EQ(check({group("G", {A, B}, B), group("H", {C, D}, C, aiGroup)}), std::nullopt);

    const struct {
        const char* name;
        std::vector<CreatorGroupEvidence> groups;
    } refused[] = {
        {"one member", {group("G", {A}, A)}},
        {"a member twice", {group("G", {A, A, B}, A)}},
        {"preferred not a member", {group("G", {A, B}, C)}},
        {"an utterance in two groups", {group("G", {A, B}, A), group("H", {B, C}, B)}},
        {"the same id twice", {group("G", {A, B}, A), group("G", {C, D}, C)}},
        {"out of transcript order", {group("G", {B, A}, A)}},
        {"not an utterance of the transcript", {group("G", {A, UtteranceID("x")}, A)}},
        {"an AI group not linked to the cut", {group("G", {A, B}, A, "no such group")}},
    };
    // Each refused set is reported as invalidGroup, with the case name printed on failure.
    for (const auto& c : refused) EXPECT_EQ(check(c.groups), GroupCase::invalidGroup) << c.name;
}

TEST_F(CreatorCutGroups, WritingReplacesEveryGroupAndReadingGivesThemBackById) {
    const std::vector<CreatorGroupEvidence> groups{group("Z", {A, B}, B, "ai"), group("M", {C, D}, C)};
    onConnection([&](SQLiteDatabase& database) {
        writeCreatorGroups(database, creator.id.rawValue, groups, "w1");
        // Read back ordered by id, so M comes before Z whatever the writing order.
        EXPECT_EQ(creatorGroups(database, creator.id.rawValue), (std::vector{groups[1], groups[0]}));
        // Writing replaces the whole set: Z and its members are removed.
        writeCreatorGroups(database, creator.id.rawValue, {groups[1]}, "w2");
        EXPECT_EQ(creatorGroups(database, creator.id.rawValue), std::vector{groups[1]});
        EXPECT_EQ(database.textRow("SELECT COUNT(*) FROM creator_take_group_member", {}, 1)[0], "2")
            << "members go with their group";
        // created_at keeps the evidence time "t", while updated_at takes the write's time "w2".
        EXPECT_EQ(database.textRow("SELECT created_at, updated_at FROM creator_take_group", {}, 2),
                  (std::vector<SQLiteText>{"t", "w2"}));
        writeCreatorGroups(database, creator.id.rawValue, {}, "w3");
        EXPECT_TRUE(creatorGroups(database, creator.id.rawValue).empty());

        writeCreatorGroups(database, creator.id.rawValue, groups, "w4");
        // A stored group with no preferred utterance is refused on read as invalidAnalysis.
        database.execute("UPDATE creator_take_group SET preferred_utterance_id = NULL WHERE id = 'M'");
        EXPECT_EQ(caseOf<CleanCutError>([&] { creatorGroups(database, creator.id.rawValue); }),
                  CleanCutError::Case::invalidAnalysis);
    });
}

} // namespace
} // namespace morvane::test
