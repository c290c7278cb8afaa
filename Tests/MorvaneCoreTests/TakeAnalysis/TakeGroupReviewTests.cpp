/*
 * Checks what takeGroupReview reports as groups, possible-alternatives suggestions and passage
 * takes for an AI cut, a passage cut, creator cuts and a cut without links. It also covers how
 * passage takes map to inclusion and playback ranges, and that stored damage fails the review as a
 * whole. Reads go through the store, or through withContext, which calls the lower-level functions
 * on a cut's EditingCutContext inside one read transaction. The damage checks write SQL straight
 * to the database and undo each change before the next. The editing review is checked to carry a
 * take-group review for every cut it lists.
 */
#include "MorvaneCoreTests/TakeAnalysis/LinkedTakeCutsTest.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditingReview.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "MorvaneCore/TakeAnalysis/CreatorGroups.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupReview.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

using Provenance = TakeGroupSnapshot::Provenance;

// The last two withholding reasons, expected after the passage-specific ones.
const std::string kBoundaries = "Passage start/end boundaries have not been validated against audio.";
const std::string kCalibration = "Automatic passage selection has not passed quality calibration.";

// Error id of the invalidGroup case, expected by several damage checks.
std::string groupErrorID() { return TakeGroupEditingError(TakeGroupEditingError::Case::invalidGroup).errorID(); }

std::vector<std::string> raw(const std::vector<UtteranceID>& ids) {
    std::vector<std::string> result;
    for (const UtteranceID& id : ids) result.push_back(id.rawValue);
    return result;
}

class TakeGroupReviewTest : public LinkedTakeCutsTest {
protected:
    TakeGroupReviewSnapshot review(const CutVariantID& id) const {
        return takeGroupReview(f.package.store(), f.package.package(), id);
    }

    // Builds the cut's editing context and passes it with the database to body, returning body's
    // result; edits to the context affect only that call.
    template <class Body>
    auto withContext(const CutVariantID& id, Body&& body) const {
        return f.package.store().readTransaction(f.package.package(), [&](const MorvaneProject& project,
                                                                          SQLiteDatabase& database) {
            EditingCutContext context = editingCutContext(database, project, id);
            return body(database, context);
        });
    }

};

TEST_F(TakeGroupReviewTest, AnAICutsGroupSuggestionAndPassage) {
    const TakeGroupReviewSnapshot snapshot = review(cut.id);
    EXPECT_EQ(snapshot.cut.id, cut.id);
    ASSERT_EQ(snapshot.groups.size(), 1u);
    const TakeGroupSnapshot& only = snapshot.groups[0];
    EXPECT_EQ(only.id.rawValue, group);
    EXPECT_EQ(raw(only.members), f.s);
    EXPECT_EQ(only.preferred.rawValue, f.s[1]);
    // Ordinals count from 1: s[1] is the second member.
    EXPECT_EQ(only.preferredOrdinal(), 2);
    EXPECT_EQ(only.provenance(), Provenance::aiSelected);

    ASSERT_EQ(snapshot.possibleAlternatives.size(), 1u);
    EXPECT_EQ(snapshot.possibleAlternatives[0].id.rawValue, suggestion);
    EXPECT_EQ(raw(snapshot.possibleAlternatives[0].members), (std::vector<std::string>{f.p[0], f.p[2]}));
    // No member of the suggestion is grouped, so it can be confirmed.
    EXPECT_TRUE(snapshot.possibleAlternatives[0].canConfirm);

    EXPECT_TRUE(snapshot.passages.empty());
    const TakeGroupReviewSnapshot passages = review(passageCut.id);
    EXPECT_TRUE(passages.groups.empty());
    EXPECT_TRUE(passages.possibleAlternatives.empty());
    ASSERT_EQ(passages.passages.size(), 1u);
    const PassageGroupSnapshot& repeated = passages.passages[0];
    EXPECT_EQ(repeated.id, passage);
    // An index into candidates: 2 is the third take.
    EXPECT_EQ(repeated.preferredCandidate, 2);
    EXPECT_EQ(repeated.reason, "The recipe start three times.");
    EXPECT_EQ(repeated.confidence, 0.8);
    ASSERT_EQ(repeated.candidates.size(), 3u);
    EXPECT_EQ(repeated.candidates[1].uniqueFacts, (std::vector<std::string>{"adds slowly"}));
    EXPECT_EQ(repeated.candidates[2].utteranceIDs, (std::vector<std::string>{f.p[4], f.p[5]}));
    // Take 2 crosses a clip boundary, from 8 to 10 s on clip two into the first 1.5 s of clip
    // three.
    EXPECT_EQ(repeated.candidates[2].ranges,
              (std::vector<SourceMediaRange>{{f.two, 8'000'000, 10'000'000}, {f.three, 0, 1'500'000}}));
    EXPECT_EQ(repeated.candidates[0].ranges, (std::vector<SourceMediaRange>{{f.two, 500'000, 3'500'000}}));
    // The other takes' speech, merged: 1.5 + 1.3 + 1.5 + 1.3 s.
    EXPECT_EQ(repeated.potentialSpeechRemovalUS, 5'600'000);
    // Confidence 0.8 under the run's 0.9; a take not kept carries unique facts.
    EXPECT_EQ(repeated.withholdingReasons,
              (std::vector<std::string>{"Confidence is below the 0.9 screening threshold.",
                                        "An excluded take contains unique information that needs review.", kBoundaries,
                                        kCalibration}));

    // Collapsed, the group hides its other takes; a suggested line would stay.
    const std::vector<TranscriptReviewRow> rows = f.package.store().readTransaction(
        f.package.package(), [&](const MorvaneProject& project, SQLiteDatabase& database) {
            return transcriptReview(database, project, projectStateRow(database, project)).rows;
        });
    std::vector<std::string> shown;
    for (const TranscriptReviewRow& row : snapshot.visibleRows(rows, {})) {
        if (row.utteranceID) shown.push_back(*row.utteranceID);
    }
    // With no group expanded, s[0] and s[2] are hidden and the preferred s[1] stays; every p line
    // stays.
    EXPECT_EQ(shown, (std::vector<std::string>{f.s[1], f.p[0], f.p[1], f.p[2], f.p[3], f.p[4], f.p[5]}));
    // Expanding the group by id shows every row again.
    EXPECT_EQ(snapshot.visibleRows(rows, {only.id}).size(), rows.size());
    TakeGroupReviewSnapshot suggested = snapshot;
    suggested.possibleAlternatives[0].members = {UtteranceID(f.s[0]), UtteranceID(f.s[2])};
    // The copy still has the group collapsed, yet every row shows: lines named by a suggestion
    // stay visible over the collapse.
    EXPECT_EQ(suggested.visibleRows(rows, {}).size(), rows.size());
}

TEST_F(TakeGroupReviewTest, PassageTakesKeptWholeOrInPart) {
    withContext(passageCut.id, [&](SQLiteDatabase& database, EditingCutContext& context) {
        // The first take's pause shortened: its lines kept, not the take whole.
        context.snapshot.ranges = {{f.one, 0, 10'000'000}, {f.two, 0, 2'000'000}, {f.two, 2'100'000, 10'000'000},
                                   {f.three, 0, 5'000'000}};
        // Clip two is cut at 2.0 to 2.1 s, inside take 0's 0.5 to 3.5 s, so take 0 keeps its lines
        // but not the whole take and reads partial.
        std::vector<PassageGroupSnapshot> passages = passageGroupReview(database, context);
        EXPECT_EQ(passages[0].candidates[0].inclusion, UtteranceInclusion::partial);
        // Take 2's ranges on clip two, 8 to 10 s, and on clip three, 0 to 1.5 s, both lie inside,
        // so it is included.
        EXPECT_EQ(passages[0].candidates[2].inclusion, UtteranceInclusion::included);
        // Keeping only clip one leaves none of take 1's speech.
        context.snapshot.ranges = {{f.one, 0, 10'000'000}};
        passages = passageGroupReview(database, context);
        EXPECT_EQ(passages[0].candidates[1].inclusion, UtteranceInclusion::excluded);

        // Clips between a stretch's first and last play whole.
        EXPECT_EQ(passagePlaybackRanges({f.s[2], f.p[0], f.p[1], f.p[2], f.p[3], f.p[4], f.p[5]}, context),
                  (std::vector<SourceMediaRange>{
                      {f.one, 5'000'000, 10'000'000}, {f.two, 0, 10'000'000}, {f.three, 0, 1'500'000}}));
        // Not consecutive in reading order, or unknown.
        for (const std::vector<std::string>& bad :
             std::vector<std::vector<std::string>>{{f.p[4], f.p[3]}, {f.p[3], f.p[5]}, {}, {"nobody"}}) {
            // p[4] before p[3] is out of order, p[3] then p[5] skips p[4], and an empty list or an
            // unknown id gives no stretch; each reports invalidOutput.
            EXPECT_EQ(errorIDOf([&] { passagePlaybackRanges(bad, context); }),
                      TakeAnalysisError(TakeAnalysisError::Case::invalidOutput).errorID());
        }
        return 0;
    });
}

TEST_F(TakeGroupReviewTest, WhatLeavesTheReviewAndACutWithoutLinks) {
    // Without links: empty lists.
    const CutFixtureCut bare = f.package.addCleanCut(pairRun);
    const TakeGroupReviewSnapshot empty = review(bare.id);
    EXPECT_TRUE(empty.groups.empty());
    EXPECT_TRUE(empty.possibleAlternatives.empty());
    EXPECT_TRUE(empty.passages.empty());

    // A suggestion overlapping the group cannot be confirmed.
    f.package.execute("UPDATE recommendation_target_utterance SET utterance_id = ? WHERE recommendation_id = ? AND "
                      "target_ordinal = 0",
                      {f.s[0], suggestion});
    // Target ordinal 0 of the suggestion now points at s[0], which the group already holds.
    EXPECT_FALSE(review(cut.id).possibleAlternatives.at(0).canConfirm);
    // Ignored suggestions and passages leave the review.
    f.package.execute("UPDATE recommendation_review_state SET status = 'ignored' WHERE recommendation_id IN (?, ?)",
                      {suggestion, passage});
    // Both cuts' reviews drop them once the stored review state is ignored.
    EXPECT_TRUE(review(cut.id).possibleAlternatives.empty());
    EXPECT_TRUE(review(passageCut.id).passages.empty());
}

TEST_F(TakeGroupReviewTest, StoredDamageFailsTheWholeReview) {
    const std::string invalidState = TakeAnalysisError(TakeAnalysisError::Case::invalidState).errorID();
    // Applies sql with foreign keys off, expects reviewing both cuts to fail with expected, then
    // runs undo so the next damage starts from a sound database; the AI cut is reviewed first, so
    // its error is the one reported when both fail.
    const auto damaged = [&](const std::string& sql, const SQLiteBindings& bindings, const std::string& undo,
                             const SQLiteBindings& undoBindings, const std::string& expected) {
        f.package.executeWithoutForeignKeys(sql, bindings);
        EXPECT_EQ(errorIDOf([&] { review(cut.id); review(passageCut.id); }), expected) << sql;
        f.package.executeWithoutForeignKeys(undo, undoBindings);
    };
    // A target outside the transcript (the cut's loading refuses a stored
    // one of another transcript first).
    withContext(cut.id, [&](SQLiteDatabase& database, EditingCutContext& context) {
        // Dropping p[2] from the context leaves the suggestion pointing at a line the transcript
        // lacks.
        std::erase_if(context.utterances, [&](const ReviewUtterance& utterance) { return utterance.id == f.p[2]; });
        EXPECT_EQ(errorIDOf([&] { takeGroupReview(database, context); }), groupErrorID());
        return 0;
    });
    // A group candidate listed twice.
    damaged("INSERT INTO take_group_candidate (id, take_group_id, utterance_id) VALUES ('twice', ?, ?)",
            {group, f.s[0]}, "DELETE FROM take_group_candidate WHERE id = 'twice'", {}, groupErrorID());
    // Stored takes or preference differing from the proposal; two preferred rows.
    damaged("UPDATE passage_take_member SET ordinal = 1 - ordinal WHERE utterance_id IN (?, ?)", {f.p[0], f.p[1]},
            "UPDATE passage_take_member SET ordinal = 1 - ordinal WHERE utterance_id IN (?, ?)", {f.p[0], f.p[1]},
            invalidState);
    // Each damage is reversed, as with the ordinal swap above, where 1 - ordinal maps 0 to 1 and
    // back so the same statement undoes it; here no candidate is preferred, and the undo marks
    // ordinal 2 alone, matching preferredCandidate 2.
    damaged("UPDATE passage_take_candidate SET is_preferred = 0", {},
            "UPDATE passage_take_candidate SET is_preferred = (ordinal = 2)", {}, invalidState);
    // Ordinals 1 and 2 both marked preferred: two preferred rows.
    damaged("UPDATE passage_take_candidate SET is_preferred = 1 WHERE ordinal >= 1", {},
            "UPDATE passage_take_candidate SET is_preferred = (ordinal = 2)", {}, invalidState);
    // A missing column.
    damaged("UPDATE ai_recommendation SET details_json = NULL WHERE id = ?", {passage},
            "UPDATE ai_recommendation SET details_json = ? WHERE id = ?",
            {takeJSON(encodeTakeHypothesis(f.passage(2))), passage},
            CleanCutError(CleanCutError::Case::invalidAnalysis).errorID());
    // Reviewing after the undos shows the stored passage restored intact.
    EXPECT_EQ(review(passageCut.id).passages.size(), 1u);
}

TEST_F(TakeGroupReviewTest, CreatorGroupsInReadingOrderAndAnUtteranceInTwoGroups) {
    const CutFixtureCut creator = f.package.addCreatorCut(cut.id, pairRun, cut.ranges);
    // Links the AI selection to the creator cut as overridden.
    f.package.linkRecommendation(creator.id, selection, "overridden", chosen);
    // Opened directly on the package's state file, so the helpers can write creator groups.
    SQLiteDatabase database(f.package.package() / "state.sqlite", false, false);
    // Stored by id: "b-..." sorts after "A-..." yet its first member comes first.
    insertCreatorGroup(database, creator.id.rawValue, {"b-confirmed", std::nullopt, f.p[2], {f.p[0], f.p[2]}, "t"}, "t");
    insertCreatorGroup(database, creator.id.rawValue, {"A-SEEDED", group, f.s[2], f.s, "t"}, "t");
    TakeGroupReviewSnapshot snapshot = review(creator.id);
    ASSERT_EQ(snapshot.groups.size(), 2u);
    // A-SEEDED starts at s[0], which precedes p[0] in the transcript, so it leads.
    EXPECT_EQ(snapshot.groups[0].id.rawValue, "A-SEEDED");
    // Seeded from the AI group but preferring s[2] rather than the AI's s[1], it counts as
    // creator-preferred, at ordinal 3.
    EXPECT_EQ(snapshot.groups[0].provenance(), Provenance::creatorPreferred);
    EXPECT_EQ(snapshot.groups[0].preferredOrdinal(), 3);
    // A group with no AI source counts as creator-grouped.
    EXPECT_EQ(snapshot.groups[1].provenance(), Provenance::creatorGrouped);

    // Groups placed by their first member whatever the ids.
    writeCreatorGroups(database, creator.id.rawValue,
                       {{"a-late", std::nullopt, f.p[2], {f.p[0], f.p[2]}, "t"}, {"z-early", group, f.s[1], f.s, "t"}},
                       "t");
    // writeCreatorGroups replaces the stored set; otherwise z-early and A-SEEDED would both hold
    // the s lines and the review would fail.
    snapshot = review(creator.id);
    // z-early sorts last by id, but its s[0] comes first in the transcript.
    EXPECT_EQ(snapshot.groups[0].id.rawValue, "z-early");

    // m-twice shares p[2] with a-late, and an utterance in two groups fails the review.
    insertCreatorGroup(database, creator.id.rawValue, {"m-twice", std::nullopt, f.p[4], {f.p[2], f.p[4]}, "t"}, "t");
    EXPECT_EQ(errorIDOf([&] { review(creator.id); }), groupErrorID());
}

TEST_F(TakeGroupReviewTest, TheEditingReviewCarriesAReviewForEveryCut) {
    const EditingReviewSnapshot snapshot = editingReview(f.package.store(), f.package.package());
    // One review for each listed cut, current or previous.
    EXPECT_EQ(snapshot.takeGroups.size(), snapshot.cuts.size() + snapshot.previousCuts.size());
    for (const auto& list : {snapshot.cuts, snapshot.previousCuts}) {
        for (const EditingCutSnapshot& listed : list) EXPECT_TRUE(snapshot.takeGroups.contains(listed.id));
    }
    ASSERT_TRUE(snapshot.takeGroups.contains(passageCut.id));
    EXPECT_EQ(snapshot.takeGroups.at(passageCut.id).passages.size(), 1u);
    // The AI cut need not be listed, so its group count is checked only when it is.
    if (snapshot.takeGroups.contains(cut.id)) EXPECT_EQ(snapshot.takeGroups.at(cut.id).groups.size(), 1u);

    const EditSessionID session = f.package.addEditSession();
    const EditingCutSnapshot shown =
        withContext(cut.id, [](SQLiteDatabase&, EditingCutContext& context) { return context.snapshot; });
    // The details built for one shown cut carry its take-group review.
    const EditedCutDetails details = editedCutDetails(f.package.store(), f.package.package(), shown, session);
    EXPECT_EQ(details.takeGroups.groups.size(), 1u);
    EXPECT_EQ(details.takeGroups.possibleAlternatives.size(), 1u);

    // A damaged review fails the whole opening read.
    f.package.execute("UPDATE passage_take_candidate SET is_preferred = 0");
    // With no preferred passage take, the whole editing review fails with invalidState; the
    // passage cut is not simply left out.
    EXPECT_EQ(errorIDOf([&] { editingReview(f.package.store(), f.package.package()); }),
              TakeAnalysisError(TakeAnalysisError::Case::invalidState).errorID());
}

} // namespace
} // namespace morvane::test
