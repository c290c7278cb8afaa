/*
 * Drives editTakeGroup, undoEdit and ignorePossibleAlternatives against a fixture whose AI cut
 * holds one take group and one possible-alternatives suggestion, beside a passage cut. The tests
 * then read back the stored groups, the edit log, the recommendation link states and the cut
 * plans. An edit of an AI cut forks a creator cut and makes it the project's current creator cut.
 * Later edits name that cut and its revision, and each accepted edit raises the revision by one.
 * Refusals throw TakeGroupEditingError, CreatorCutError or EditHistoryError cases, and the last
 * test compares every table an edit writes to show a refused edit wrote nothing.
 */
#include "MorvaneCoreTests/TakeAnalysis/LinkedTakeCutsTest.h"
#include "MorvaneCoreTests/Editing/CutPlanTestSupport.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Relink.h"
#include "MorvaneCore/TakeAnalysis/CreatorGroups.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupEditing.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupReview.h"

#include <gtest/gtest.h>

#include <cctype>

namespace morvane::test {
namespace {

using Edit = TakeGroupEdit;
using GroupCase = TakeGroupEditingError::Case;

class TakeGroupEditingTest : public LinkedTakeCutsTest {
protected:
    // One edit session is opened per test and passed to every edit; a session made with
    // addEditSession(false) is refused later.
    TakeGroupEditingTest() : session(beginEditSession(f.package.store(), f.package.package())) {}

    // Wraps one edit value in the list editTakeGroup takes; revision is the revision the caller
    // expects the cut to have, and current is the creator cut it believes is current.
    EditingCutSnapshot edit(const CutVariantID& id, int64_t revision, const std::optional<CutVariantID>& current,
                            TakeGroupEdit::Value value) const {
        return editTakeGroup(f.package.store(), f.package.package(), id, revision, current, {std::move(value)},
                             session);
    }

    std::vector<CreatorGroupEvidence> groupsOf(const CutVariantID& id) const {
        return f.package.store().readTransaction(f.package.package(), [&](const MorvaneProject&, SQLiteDatabase& db) {
            return creatorGroups(db, id.rawValue);
        });
    }

    TakeGroupReviewSnapshot review(const CutVariantID& id) const {
        return takeGroupReview(f.package.store(), f.package.package(), id);
    }

    // Every row an edit may write, to show a refused edit wrote none.
    std::vector<std::vector<SQLiteText>> written() const {
        std::vector<std::vector<SQLiteText>> all;
        // Covers cut revisions, creator groups and their members, logged operations,
        // recommendation link states and the current creator cut; tables outside this list, such
        // as context spans or the transcript version, may change without failing the comparison.
        for (const char* sql :
             {"SELECT id, state_revision FROM cut_variant ORDER BY id", "SELECT * FROM creator_take_group ORDER BY id",
              "SELECT * FROM creator_take_group_member ORDER BY group_id, ordinal",
              "SELECT id FROM edit_operation ORDER BY id",
              "SELECT cut_variant_id, recommendation_id, application_state FROM cut_variant_recommendation "
              "ORDER BY cut_variant_id, recommendation_id",
              "SELECT current_creator_cut_id FROM project_state"}) {
            for (auto& row : f.package.rows(sql)) all.push_back(row);
        }
        return all;
    }

    // Operations on one cut in the order performed; the last column is the recommendation an edit
    // acted on, null for a plain choose.
    std::vector<std::vector<SQLiteText>> log(const CutVariantID& id) const {
        return f.package.rows("SELECT operation_kind, target_kind, target_id, recommendation_id FROM edit_operation "
                              "WHERE cut_variant_id = ? ORDER BY operation_number",
                              {id.rawValue});
    }

    // Takes the first row unchecked, so the link must exist.
    SQLiteText linkState(const CutVariantID& id, const std::string& rec) const {
        return f.package.rows("SELECT application_state FROM cut_variant_recommendation WHERE cut_variant_id = ? AND "
                              "recommendation_id = ?",
                              {id.rawValue, rec})[0][0];
    }

    // Looks ranges up in the AI cut's context whatever cut is under test, and returns no ranges
    // for an unknown id.
    std::vector<SourceMediaRange> rangesOf(const std::string& utterance) const {
        for (const ReviewUtterance& u : f.package.store().readTransaction(
                 f.package.package(), [&](const MorvaneProject& project, SQLiteDatabase& db) {
                     return editingCutContext(db, project, cut.id).utterances;
                 })) {
            if (u.id == utterance) return u.ranges;
        }
        return {};
    }

    EditSessionID session;
};

// Passes any text without upper-case letters, digits and hyphens included; used on generated group
// ids.
bool lowerCase(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return std::isupper(c); });
}

TEST_F(TakeGroupEditingTest, ChooseOnAnAICutForksLogsOverridesAndUndoes) {
    // The take already kept: nothing written, no fork.
    const auto before = written();
    const EditingCutSnapshot same = edit(cut.id, 0, std::nullopt, Edit::Choose{TakeGroupID(group), UtteranceID(f.s[1])});
    EXPECT_EQ(same.id, cut.id);
    EXPECT_EQ(written(), before);

    // Choosing s[2] over the preferred s[1] forks a creator cut at revision 1 that keeps s[2] and
    // drops s[1].
    const EditingCutSnapshot forked = edit(cut.id, 0, std::nullopt, Edit::Choose{TakeGroupID(group), UtteranceID(f.s[2])});
    EXPECT_EQ(forked.kind, EditingCutKind::creator);
    EXPECT_EQ(forked.revision, 1);
    EXPECT_EQ(forked.inclusion(rangesOf(f.s[2])), UtteranceInclusion::included);
    EXPECT_EQ(forked.inclusion(rangesOf(f.s[1])), UtteranceInclusion::excluded);
    const auto groups = groupsOf(forked.id);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].sourceAIID, group);
    EXPECT_EQ(groups[0].preferred, f.s[2]);
    EXPECT_EQ(groups[0].members, f.s);
    // A plain choose logs one operation on the group, with no recommendation id.
    EXPECT_EQ(log(forked.id),
              (std::vector<std::vector<SQLiteText>>{{"edit_take_group", "take_group", groups[0].id, std::nullopt}}));
    // The fork marks the AI selection overridden, while the AI cut's own link stays applied.
    EXPECT_EQ(linkState(forked.id, selection), "overridden");
    EXPECT_EQ(linkState(cut.id, selection), "applied");
    EXPECT_EQ(f.package.rows("SELECT current_creator_cut_id FROM project_state")[0][0], forked.id.rawValue);

    // Undo puts the seeded group back, members and all, no stale rows.
    const EditingCutSnapshot undone =
        undoEdit(f.package.store(), f.package.package(), forked.id, 1, forked.id, session);
    const auto restored = groupsOf(forked.id);
    ASSERT_EQ(restored.size(), 1u);
    // The group keeps its id and returns to the AI's preferred s[1]; three member rows show undo
    // did not duplicate them.
    EXPECT_EQ(restored[0].id, groups[0].id);
    EXPECT_EQ(restored[0].preferred, f.s[1]);
    EXPECT_EQ(f.package.rows("SELECT COUNT(*) FROM creator_take_group_member WHERE cut_variant_id = ?",
                             {forked.id.rawValue})[0][0],
              "3");
    EXPECT_EQ(undone.inclusion(rangesOf(f.s[1])), UtteranceInclusion::included);

    // An edit of the AI cut again, naming the current creator cut, forks anew.
    const EditingCutSnapshot second =
        edit(cut.id, 0, forked.id, Edit::Choose{TakeGroupID(group), UtteranceID(f.s[0])});
    // Naming the first fork as current while editing the AI cut at revision 0 starts a separate
    // fork instead of editing the first.
    EXPECT_NE(second.id, forked.id);
    EXPECT_EQ(f.package.rows("SELECT current_creator_cut_id FROM project_state")[0][0], second.id.rawValue);

    // With one of its lines grouped, the suggestion can no longer be confirmed.
    const std::string held = groupsOf(second.id)[0].id;
    // Adding p[0] places it after the s lines, matching transcript order.
    edit(second.id, 1, second.id, Edit::Add{TakeGroupID(held), UtteranceID(f.p[0])});
    EXPECT_EQ(groupsOf(second.id)[0].members, (std::vector<std::string>{f.s[0], f.s[1], f.s[2], f.p[0]}));
    // The suggestion holds p[0] and p[2], and p[0] now belongs to another group, so confirming
    // fails.
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] {
                  edit(second.id, 2, second.id,
                       Edit::Confirm{PossibleAlternativesID(suggestion), UtteranceID(f.p[2])});
              }),
              GroupCase::alreadyGrouped);
}

TEST_F(TakeGroupEditingTest, ConfirmAddRemoveAndIgnore) {
    const EditingCutSnapshot confirmed =
        edit(cut.id, 0, std::nullopt, Edit::Confirm{PossibleAlternativesID(suggestion), UtteranceID(f.p[2])});
    const auto ai = editingCut(f.package.store(), f.package.package(), cut.id);
    // Confirming changes no ranges: the fork's plan equals the AI cut's.
    EXPECT_EQ(confirmed.ranges, ai.ranges);
    auto groups = groupsOf(confirmed.id);
    ASSERT_EQ(groups.size(), 2u);
    // The confirmed group is the one with no AI source; its id is generated and must be
    // lower-case.
    const auto made = std::find_if(groups.begin(), groups.end(), [](auto& g) { return !g.sourceAIID; });
    ASSERT_NE(made, groups.end());
    EXPECT_TRUE(lowerCase(made->id));
    EXPECT_EQ(made->members, (std::vector<std::string>{f.p[0], f.p[2]}));
    EXPECT_EQ(made->preferred, f.p[2]);
    // Confirming overrides the suggestion's link, and the fork's review then lists no suggestion.
    EXPECT_EQ(linkState(confirmed.id, suggestion), "overridden");
    EXPECT_TRUE(review(confirmed.id).possibleAlternatives.empty());
    // The log names the suggestion as the recommendation the edit acted on.
    EXPECT_EQ(log(confirmed.id)[0], (std::vector<SQLiteText>{"edit_take_group", "take_group", made->id, suggestion}));
    const std::string mine = made->id;
    // The seeded group is whichever of the two is not the confirmed one.
    const std::string seeded = groups[0].id == mine ? groups[1].id : groups[0].id;
    const CutVariantID creator = confirmed.id;

    // Add and remove keep the plan and raise the revision each time.
    const auto add = [&](int64_t revision, const std::string& member) {
        return edit(creator, revision, creator, Edit::Add{TakeGroupID(mine), UtteranceID(member)});
    };
    // s[0] is already in the seeded group and "nobody" is no transcript line; refusals leave the
    // revision at 1, so the next add still passes 1 and gets 2.
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] { add(1, f.s[0]); }), GroupCase::alreadyGrouped);
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] { add(1, "nobody"); }), GroupCase::invalidGroup);
    EXPECT_EQ(add(1, f.p[4]).revision, 2);
    // The index picks whichever position the confirmed group has in the read-back list.
    EXPECT_EQ(groupsOf(creator)[mine == groupsOf(creator)[0].id ? 0 : 1].members,
              (std::vector<std::string>{f.p[0], f.p[2], f.p[4]}));

    const auto remove = [&](int64_t revision, const std::string& member, std::optional<std::string> replacement) {
        std::optional<UtteranceID> named;
        if (replacement) named = UtteranceID(*replacement);
        return edit(creator, revision, creator, Edit::Remove{TakeGroupID(mine), UtteranceID(member), named});
    };
    // Refusals: naming p[2], already preferred, as replacement for p[0]; removing the preferred
    // p[2] with no replacement or with s[0] from outside the group; removing p[1], which is no
    // member.
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] { remove(2, f.p[0], f.p[2]); }), GroupCase::invalidGroup);
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] { remove(2, f.p[2], std::nullopt); }),
              GroupCase::replacementRequired);
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] { remove(2, f.p[2], f.s[0]); }), GroupCase::replacementRequired);
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] { remove(2, f.p[1], std::nullopt); }), GroupCase::invalidGroup);
    // Removing the preferred p[2] with p[4] as replacement leaves p[0] and p[4], at revision 3.
    EXPECT_EQ(remove(2, f.p[2], f.p[4]).revision, 3);
    // Two members left: removing one drops the group whatever the replacement.
    EXPECT_EQ(remove(3, f.p[0], f.s[0]).revision, 4);
    groups = groupsOf(creator);
    ASSERT_EQ(groups.size(), 1u);
    // Only the seeded group remains.
    EXPECT_EQ(groups[0].id, seeded);
    // A creator's own group overrides no AI link.
    EXPECT_EQ(linkState(creator, selection), "applied");
    // A line added back that comes earlier in the transcript leads the group;
    // editing the group derived from the AI one overrides its link.
    edit(creator, 4, creator, Edit::Remove{TakeGroupID(seeded), UtteranceID(f.s[0]), std::nullopt});
    EXPECT_EQ(groupsOf(creator)[0].members, (std::vector<std::string>{f.s[1], f.s[2]}));
    EXPECT_EQ(linkState(creator, selection), "overridden");
    // Revision 5 gives 6, and s[0] comes back at the front, since it is first in the transcript.
    EXPECT_EQ(edit(creator, 5, creator, Edit::Add{TakeGroupID(seeded), UtteranceID(f.s[0])}).revision, 6);
    EXPECT_EQ(groupsOf(creator)[0].members, f.s);

    // The suggestion is open on the AI cut still; ignoring hides it everywhere.
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] {
                  // selection is the AI take selection, not a suggestion, so it cannot be ignored
                  // as possible alternatives.
                  ignorePossibleAlternatives(f.package.store(), f.package.package(), cut.id, 0,
                                             PossibleAlternativesID(selection));
              }),
              GroupCase::invalidGroup);
    ignorePossibleAlternatives(f.package.store(), f.package.package(), cut.id, 0, PossibleAlternativesID(suggestion));
    // One review event records the creator ignoring the suggestion on the AI cut.
    EXPECT_EQ(f.package.rows("SELECT actor_type, status, cut_variant_id FROM recommendation_review_event WHERE "
                             "recommendation_id = ? AND status = 'ignored'",
                             {suggestion}),
              (std::vector<std::vector<SQLiteText>>{{"creator", "ignored", cut.id.rawValue}}));
    EXPECT_TRUE(review(cut.id).possibleAlternatives.empty());
    // A suggestion already ignored cannot be ignored again.
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] {
                  ignorePossibleAlternatives(f.package.store(), f.package.package(), cut.id, 0,
                                             PossibleAlternativesID(suggestion));
              }),
              GroupCase::invalidGroup);
}

TEST_F(TakeGroupEditingTest, ChoosePassageRestoresOrDropsTheOtherTakes) {
    // The passage cut's review lists one passage, whose candidate take ids and ranges drive the
    // edits below.
    const auto passages = review(passageCut.id).passages;
    ASSERT_EQ(passages.size(), 1u);
    const auto& takes = passages[0].candidates;
    const EditingCutSnapshot kept =
        edit(passageCut.id, 0, std::nullopt, Edit::ChoosePassage{passage, takes[2].id, false});
    EXPECT_EQ(kept.revision, 1);
    EXPECT_EQ(kept.inclusion(takes[2].ranges), UtteranceInclusion::included);
    // p[0] to p[3] lie outside take 2, so each is now excluded.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(kept.inclusion(rangesOf(f.p[i])), UtteranceInclusion::excluded) << i;
    EXPECT_EQ(linkState(kept.id, passage), "overridden");
    // Restoring a take drops nothing else.
    const EditingCutSnapshot restored =
        edit(kept.id, 1, kept.id, Edit::ChoosePassage{passage, takes[0].id, true});
    EXPECT_EQ(restored.revision, 2);
    EXPECT_EQ(restored.inclusion(takes[0].ranges), UtteranceInclusion::included);
    EXPECT_EQ(restored.inclusion(rangesOf(f.p[2])), UtteranceInclusion::excluded);
    EXPECT_EQ(restored.inclusion(rangesOf(f.p[3])), UtteranceInclusion::excluded);
    EXPECT_EQ(restored.inclusion(takes[2].ranges), UtteranceInclusion::included);
    // The passage id appears both as the edited target and as the recommendation acted on.
    EXPECT_EQ(log(kept.id)[0], (std::vector<SQLiteText>{"edit_take_group", "take_group", passage, passage}));
}

TEST_F(TakeGroupEditingTest, RefusedEditsWriteNothing) {
    // Added before the snapshot, so the comparison covers only what the edits write.
    f.package.addContextSpan("N", {f.one, 4'400'000, 4'600'000}, true);
    const auto before = written();
    const auto choose = [&](int64_t revision, std::optional<CutVariantID> current, const std::string& group_,
                            const std::string& take) {
        edit(cut.id, revision, current, Edit::Choose{TakeGroupID(group_), UtteranceID(take)});
    };
    // Revision 1 is stale for the AI cut at revision 0.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { choose(1, std::nullopt, group, f.s[2]); }),
              CreatorCutError::Case::staleRevision);
    // The revision is right, but a current cut the project state does not name is refused as stale
    // too.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { choose(0, cut.id, group, f.s[2]); }), CreatorCutError::Case::staleRevision);
    // Dropping the second take would cut into the span at 4.4-4.6 s.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { choose(0, std::nullopt, group, f.s[0]); }),
              CreatorCutError::Case::overlappingContent);
    // An unknown group, a take outside the group, an unknown suggestion and an unknown passage
    // take all fail as invalidGroup.
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] { choose(0, std::nullopt, "unknown", f.s[0]); }),
              GroupCase::invalidGroup);
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] { choose(0, std::nullopt, group, f.p[0]); }),
              GroupCase::invalidGroup);
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] {
                  edit(cut.id, 0, std::nullopt, Edit::Confirm{PossibleAlternativesID("none"), UtteranceID(f.p[0])});
              }),
              GroupCase::invalidGroup);
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] {
                  edit(passageCut.id, 0, std::nullopt, Edit::ChoosePassage{passage, "no such take", true});
              }),
              GroupCase::invalidGroup);
    EXPECT_EQ(caseOf<CreatorCutError>([&] {
                  // Ignoring checks the AI cut's revision as well.
                  ignorePossibleAlternatives(f.package.store(), f.package.package(), cut.id, 3,
                                             PossibleAlternativesID(suggestion));
              }),
              CreatorCutError::Case::staleRevision);

    const auto chooseFirst = [&](const EditSessionID& in) {
        editTakeGroup(f.package.store(), f.package.package(), cut.id, 0, std::nullopt,
                      {Edit::Choose{TakeGroupID(group), UtteranceID(f.s[2])}}, in);
    };
    // A session made with addEditSession(false) is refused as invalidSession.
    EXPECT_EQ(caseOf<EditHistoryError>([&] { chooseFirst(f.package.addEditSession(false)); }),
              EditHistoryError::Case::invalidSession);
    // A transcript version other than the cut's makes the context invalid; the next statement sets
    // it back.
    f.package.execute("UPDATE project_state SET current_transcript_version_id = 'newer'");
    EXPECT_EQ(caseOf<CreatorCutError>([&] { chooseFirst(session); }), CreatorCutError::Case::invalidContext);
    f.package.execute("UPDATE project_state SET current_transcript_version_id = ?",
                      {f.package.transcript().rawValue});
    // The plan and the group's takes need clip one.
    f.package.execute("DELETE FROM non_speech_context_span WHERE id = 'N'");
    // With span N gone, the overlap check cannot fire, so the missing source is what refuses the
    // edit.
    markSourceMissing(f.package.store(), f.package.package(), f.one, "gone", f.package.sequence().id, "/media/shoot/one.mov");
    EXPECT_EQ(caseOf<CreatorCutError>([&] { chooseFirst(session); }), CreatorCutError::Case::sourceUnavailable);
    // No refusal above changed a tracked row.
    EXPECT_EQ(written(), before);
}

} // namespace
} // namespace morvane::test
