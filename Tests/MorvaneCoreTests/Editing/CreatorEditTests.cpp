/*
 * Drives inclusion edits through the real store and checks each table an edit may write. The tests
 * cover a fork from an AI cut, its log row and evidence, no-op edits, refusals that leave every
 * table as it was, a rolled-back failure, the revision ceiling and boundary trims. After that come
 * the pure rules with no package: pause-shortening arithmetic, join positions, and which gaps
 * count as enclosed. Those gap rules are checked against hand-made rows, against a brute-force
 * restatement on random rows, and by showing that a removal reported to enclose nothing adds no
 * gap candidate.
 */
#include "MorvaneCoreTests/Editing/CreatorEditTestSupport.h"

#include "MorvaneCore/Editing/EnclosedGapRemoval.h"
#include "MorvaneCore/Editing/PauseShortening.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Relink.h"

#include <algorithm>
#include <limits>
#include <random>

namespace morvane::test {
namespace {

using CutCase = CreatorCutError::Case;

// The fixture with a second AI cut that leaves out line B, made current, and
// a take selection over A and B applied on it.
class CreatorEditInclusion : public CreatorEditFixture {
protected:
    // withoutB is added after the fixture's own AI cut. The take selection is applied on withoutB,
    // so a fork of withoutB has a selection to seed as a creator take group.
    CreatorEditInclusion() {
        withoutB = package.addCleanCut(run, {{"rec", "cand", std::nullopt, {B.rawValue}, true}});
        selection = package.addTakeSelection(run, withoutB.id, {A.rawValue, B.rawValue});
    }

    // Every table an edit may write, counted.
    std::vector<int64_t> counts() const {
        // Equal vectors before and after a call show that the call inserted and deleted nothing in
        // any of these seven tables.
        std::vector<int64_t> result;
        for (const char* table : {"cut_variant", "cut_variant_segment", "cut_variant_recommendation",
                                  "creator_take_group", "creator_take_group_member", "edit_operation",
                                  "cut_review_state"}) {
            result.push_back(count(table));
        }
        return result;
    }

    // Every call targets the AI cut withoutB, so whether it forks or is refused depends only on
    // the revision, the expected current cut and the session passed in.
    EditingCutSnapshot keepB(int64_t revision, const std::optional<CutVariantID>& expectedCurrent,
                             const EditSessionID& inSession) {
        return setUtteranceIncluded(store, at(), withoutB.id, revision, expectedCurrent, B, true, inSession);
    }

    CutFixtureCut withoutB;
    std::string selection;
};

TEST_F(CreatorEditInclusion, TheFirstEditOfAnAICutForksACreatorCutAndLogsRowOne) {
    const auto linksBefore = package.rows("SELECT * FROM cut_variant_recommendation WHERE cut_variant_id = ?",
                                          {withoutB.id.rawValue});
    // Revision 0 with no expected current creator cut is what the store holds before any edit.
    const EditingCutSnapshot fork = keepB(0, std::nullopt, session);

    EXPECT_EQ(fork.kind, EditingCutKind::creator);
    EXPECT_NE(fork.id, withoutB.id);
    EXPECT_EQ(fork.parentID, withoutB.id);
    EXPECT_EQ(fork.revision, 1);
    // Putting B back on a cut that left out only B gives both clips whole again.
    EXPECT_EQ(fork.ranges, (std::vector<SourceMediaRange>{R(a.rawValue, 0, 10'000'000), R(b.rawValue, 0, 6'000'000)}));
    EXPECT_EQ(fork.utteranceStates.at(B), UtteranceInclusion::included);
    EXPECT_EQ(currentCreatorCut(), fork.id.rawValue);

    // The AI cut is untouched: plan, revision and links.
    const EditingCutSnapshot original = editingCut(store, at(), withoutB.id);
    // Only the fork takes revision 1. The parent stays at 0 and keeps its ranges.
    EXPECT_EQ(original.revision, 0);
    EXPECT_EQ(original.ranges, withoutB.ranges);
    EXPECT_EQ(package.rows("SELECT * FROM cut_variant_recommendation WHERE cut_variant_id = ?", {withoutB.id.rawValue}),
              linksBefore);

    const auto log = package.rows("SELECT operation_number, operation_kind, actor_type, target_kind, target_id, "
                                  "edit_session_id, analysis_run_id, inverse_of_operation_id, created_at, "
                                  "before_state_json, after_state_json FROM edit_operation");
    ASSERT_EQ(log.size(), 1u);
    // The ninth column, created_at, is the start of the ticking clock. The same stamp comes back
    // below as the session's last_activity_at and the link's updated_at, so one reading serves
    // every write of the edit.
    EXPECT_EQ(std::vector<SQLiteText>(log[0].begin(), log[0].begin() + 9),
              (std::vector<SQLiteText>{"1", "keep_utterance", "creator", "utterance", B.rawValue, session.rawValue,
                                       run.rawValue, std::nullopt, "2026-03-14T13:00:00.000Z"}));
    // Decoding and then asking for storedText gives back the stored column byte for byte.
    const CreatorEditEvidence before = CreatorEditEvidence::decode(log[0][9]);
    const CreatorEditEvidence after = CreatorEditEvidence::decode(log[0][10]);
    EXPECT_EQ(before.storedText(), *log[0][9]);
    EXPECT_EQ(after.storedText(), *log[0][10]);
    EXPECT_EQ(before.cutID, withoutB.id.rawValue);
    EXPECT_EQ(before.planHash, withoutB.planHash);
    EXPECT_EQ(after.cutID, fork.id.rawValue);
    EXPECT_EQ(after.revision, 1);
    EXPECT_EQ(after.planHash, fork.planHash);
    EXPECT_EQ(package.rows("SELECT last_activity_at FROM edit_session")[0][0], "2026-03-14T13:00:00.000Z");

    // The link of the kept line is now the creator's, on the fork only.
    EXPECT_EQ(package.rows("SELECT application_state, selected_take_candidate_id, decision_source, updated_at FROM "
                           "cut_variant_recommendation WHERE cut_variant_id = ?",
                           {fork.id.rawValue}),
              (std::vector<std::vector<SQLiteText>>{{"overridden", std::nullopt, "creator", "2026-03-14T13:00:00.000Z"}}));
    // The applied take selection was seeded as a group before the override.
    EXPECT_EQ(package.rows("SELECT COUNT(*) FROM creator_take_group WHERE cut_variant_id = ?", {fork.id.rawValue})[0][0],
              "1");
    // The fork gets a review-state row whose previewed plan hash is NULL.
    EXPECT_EQ(package.rows("SELECT previewed_plan_hash IS NULL FROM cut_review_state WHERE cut_variant_id = ?",
                           {fork.id.rawValue}),
              (std::vector<std::vector<SQLiteText>>{{"1"}}));

    // The next edit writes revision 2 of the same cut; an edit made on the
    // old view is refused.
    const EditingCutSnapshot second = setUtteranceIncluded(store, at(), fork.id, 1, fork.id, A, true, session);
    // A is already kept, so nothing changes and the fork stays at revision 1 with no new log row.
    EXPECT_EQ(second, fork) << "keeping a kept line is a no-op";
    // withoutB is still at revision 0. The refusal comes from the expected current cut: nullopt no
    // longer matches, because the fork is now current.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { keepB(0, std::nullopt, session); }), CutCase::staleRevision);
}

TEST_F(CreatorEditInclusion, KeepingAPartlyKeptLineAddsOnlyWhatIsMissing) {
    // A creator cut that keeps only 1.5-2 s of A, which spans 1-2 s on clip a.
    const CutFixtureCut partly = package.addCreatorCut(
        ai.id, run, {R(a.rawValue, 0, 1'000'000), R(a.rawValue, 1'500'000, 10'000'000), R(b.rawValue, 0, 6'000'000)});
    // Editing a creator cut writes to that cut itself rather than forking a new one, so the id is
    // unchanged and the revision goes from 0 to 1.
    const EditingCutSnapshot kept = setUtteranceIncluded(store, at(), partly.id, 0, partly.id, A, true, session);
    EXPECT_EQ(kept.id, partly.id);
    EXPECT_EQ(kept.revision, 1);
    // Only 1-1.5 s is added back, and it merges into a 0-10 s. The ranges then equal the AI cut's,
    // and so does the plan hash.
    EXPECT_EQ(kept.ranges, ai.ranges);
    EXPECT_EQ(kept.planHash, ai.planHash);
}

TEST_F(CreatorEditInclusion, NoOpEditsWriteNothing) {
    const auto before = counts();
    // The AI cut keeps A whole: keeping it again forks nothing.
    EXPECT_EQ(setUtteranceIncluded(store, at(), withoutB.id, 0, std::nullopt, A, true, session),
              editingCut(store, at(), withoutB.id));
    // No fork is made, so the current creator cut pointer stays empty.
    EXPECT_EQ(counts(), before);
    EXPECT_FALSE(currentCreatorCut());
}

TEST_F(CreatorEditInclusion, RefusalsLeaveEveryTableAsItWas) {
    const EditingCutSnapshot fork = keepB(0, std::nullopt, session);
    // A snapshot taken after the fork, so that each refusal below is compared with a state that
    // already holds a creator cut.
    const auto before = counts();
    const auto log = package.rows("SELECT * FROM edit_operation");
    // Returns the thrown error's id after checking that every count, every log row and the current
    // pointer are unchanged. If the edit goes through, it returns "no error" so the expectation
    // fails with a readable value.
    const auto refused = [&](const std::function<void()>& edit) {
        try {
            edit();
        } catch (const Error& error) {
            EXPECT_EQ(counts(), before);
            EXPECT_EQ(package.rows("SELECT * FROM edit_operation"), log);
            EXPECT_EQ(currentCreatorCut(), fork.id.rawValue);
            return error.errorID();
        }
        return std::string("no error");
    };
    // Captures by value, so each closure keeps its own cut, revision, expected current cut and
    // session until refused() runs it.
    const auto removeA = [&](const CutVariantID& cut, int64_t revision, const std::optional<CutVariantID>& current,
                             const EditSessionID& inSession) {
        return [=, this] { setUtteranceIncluded(store, at(), cut, revision, current, A, false, inSession); };
    };

    // Staleness: a revision, or a current creator cut, the store no longer has.
    EXPECT_EQ(refused(removeA(fork.id, 0, fork.id, session)), "CreatorCutError.staleRevision");
    // The revision is right, but the caller expects no current creator cut while the fork is
    // current.
    EXPECT_EQ(refused(removeA(fork.id, 1, std::nullopt, session)), "CreatorCutError.staleRevision");
    // Editing the AI cut as if nothing were current also fails on the current pointer.
    EXPECT_EQ(refused(removeA(withoutB.id, 0, std::nullopt, session)), "CreatorCutError.staleRevision");
    // An expected current id that differs from the stored one is refused the same way.
    EXPECT_EQ(refused(removeA(fork.id, 1, CutVariantID("other"), session)), "CreatorCutError.staleRevision");

    // Sessions are checked before the cut is read.
    const EditSessionID closed = package.addEditSession(false);
    // The cut id "none" does not exist, yet the error is about the session, so the session is
    // checked first.
    EXPECT_EQ(refused(removeA(CutVariantID("none"), 1, fork.id, closed)), "EditHistoryError.invalidSession");
    EXPECT_EQ(refused(removeA(fork.id, 1, fork.id, EditSessionID("unknown"))), "EditHistoryError.invalidSession");
    {
        // The row is inserted by hand with foreign keys off. The block closes this connection
        // before the next edit opens the package.
        SQLiteDatabase database(at() / "state.sqlite", false, false);
        database.executeScript("PRAGMA foreign_keys = OFF");
        database.execute("INSERT INTO edit_session VALUES ('foreign', 'other project', 'x', 'x', NULL)");
    }
    // A session row that exists in the table is still refused.
    EXPECT_EQ(refused(removeA(fork.id, 1, fork.id, EditSessionID("foreign"))), "EditHistoryError.invalidSession");

    // An utterance that is not one of the transcript's.
    EXPECT_EQ(refused([&] { setUtteranceIncluded(store, at(), fork.id, 1, fork.id, UtteranceID("x"), true, session); }),
              "CreatorCutError.invalidContext");
    // A cut whose sequence is no longer the project's current one still loads
    // but cannot be edited.
    package.execute("UPDATE project_state SET current_transcript_version_id = 'newer'");
    // Each pointer is changed on its own and restored before the next check, so each refusal has
    // one cause.
    EXPECT_EQ(refused(removeA(fork.id, 1, fork.id, session)), "CreatorCutError.invalidContext");
    package.execute("UPDATE project_state SET current_transcript_version_id = ?", {package.transcript().rawValue});
    package.execute("UPDATE project_state SET current_sequence_revision_id = NULL");
    // With no current sequence revision, the cut cannot be edited either.
    EXPECT_EQ(refused(removeA(fork.id, 1, fork.id, session)), "CreatorCutError.invalidContext");
    package.execute("UPDATE project_state SET current_sequence_revision_id = ?", {package.sequence().id.rawValue});
}

TEST_F(CreatorEditInclusion, AMissingClipOfThePlanRefusesEveryEditOfTheCut) {
    // Only clip b is marked missing.
    markSourceMissing(package.store(), at(), b, "gone", package.sequence().id, "/media/shoot/b.mov");
    const auto before = counts();
    // B lies on clip a; the plan also needs b.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { keepB(0, std::nullopt, session); }), CutCase::sourceUnavailable);
    // The refusal comes before any write, so no fork, link, group or log row appears.
    EXPECT_EQ(counts(), before);
}

TEST_F(CreatorEditInclusion, TheLargestRevisionCannotBeAdvanced) {
    // A creator cut already at the largest int64 revision has no next revision to write.
    const int64_t largest = std::numeric_limits<int64_t>::max();
    const CutFixtureCut creator = package.addCreatorCut(ai.id, run, withoutB.ranges, largest);
    const auto before = counts();
    // Keeping B would change the plan and need revision max+1. The call is refused as invalidPlan
    // instead of overflowing, and nothing is written.
    EXPECT_EQ(caseOf<CreatorCutError>([&] {
                  setUtteranceIncluded(store, at(), creator.id, largest, creator.id, B, true, session);
              }),
              CutCase::invalidPlan);
    // Keeping A changes nothing and takes no new revision, so the no-op below is still answered at
    // the largest value.
    EXPECT_EQ(counts(), before);
    // Nothing to do is still answered.
    EXPECT_EQ(setUtteranceIncluded(store, at(), creator.id, largest, creator.id, A, true, session).revision, largest);
}

TEST_F(CreatorEditInclusion, AFailedSegmentInsertLeavesNoForkLinkGroupLogRowOrPointer) {
    package.execute("CREATE TRIGGER refuse_segments BEFORE INSERT ON cut_variant_segment "
                    "BEGIN SELECT RAISE(ABORT, 'segments are refused'); END");
    // The trigger aborts the first segment insert inside the edit's write transaction.
    const auto before = counts();
    try {
        keepB(0, std::nullopt, session);
        ADD_FAILURE() << "the edit went through";
    } catch (const SQLiteDatabaseError& error) {
        EXPECT_EQ(error.message, "segments are refused");
    }
    // The fork, link, take group, log row and review state written before the segments are all
    // gone, so the whole edit rolled back as one transaction.
    EXPECT_EQ(counts(), before);
    EXPECT_FALSE(currentCreatorCut());
    // The session's last activity stamp is also back to the builder's value, so the session update
    // rolled back with the rest.
    EXPECT_EQ(package.rows("SELECT last_activity_at FROM edit_session")[0][0], package.now());
}

TEST_F(CreatorEditInclusion, BoundaryAdjustmentsGoThroughTheSameBody) {
    // The fork, at revision 1, keeps B whole at 3-4 s.
    const EditingCutSnapshot fork = keepB(0, std::nullopt, session);
    const std::vector<SourceMediaRange> original{R(a.rawValue, 3'000'000, 4'000'000)};
    // Calls applyCreatorInclusion directly inside a write transaction, with a target carrying a
    // boundary. The BoundaryAdjustment holds the sequence, the ranges the caller believes B has,
    // and the ranges wanted.
    const auto adjust = [&](const BoundaryAdjustment& boundary, int64_t revision) {
        return store.writeTransaction(at(), [&](const MorvaneProject& project, SQLiteDatabase& database) {
            CreatorInclusionTarget target;
            target.utteranceID = B;
            target.included = true;
            target.boundary = boundary;
            return applyCreatorInclusion(database, store, project, {fork.id, revision, fork.id, session}, target);
        });
    };
    // Unchanged ends on a line kept whole write nothing.
    const int64_t rows = count("edit_operation");
    // The new ranges equal the old ones, so the fork comes back unchanged and no log row is added.
    EXPECT_EQ(adjust({package.sequence(), original, original}, 1), fork);
    EXPECT_EQ(count("edit_operation"), rows);

    // The caller believes B spans 3-4.5 s while the transcript has 3-4 s, so the stored source
    // differs from the caller's view.
    EXPECT_EQ(caseOf<UtteranceBoundaryError>([&] {
                  adjust({package.sequence(), {R(a.rawValue, 3'000'000, 4'500'000)}, original}, 1);
              }),
              UtteranceBoundaryError::Case::sourceChanged);
    RecordingSequence other = package.sequence();
    other.revisionNumber += 1;
    // Identical ranges on a sequence one revision ahead are also refused as sourceChanged.
    EXPECT_EQ(caseOf<UtteranceBoundaryError>([&] { adjust({other, original, original}, 1); }),
              UtteranceBoundaryError::Case::sourceChanged);

    // A trim may not cut into anything else the transcript holds there.
    package.addContextSpan("T", R(a.rawValue, 3'000'000, 3'100'000), false);
    // Moving B's start to 3.2 s would cut out 3-3.2 s, which contains span T at 3-3.1 s.
    EXPECT_EQ(caseOf<CreatorCutError>([&] {
                  adjust({package.sequence(), original, {R(a.rawValue, 3'200'000, 4'000'000)}}, 1);
              }),
              CutCase::overlappingContent);
    package.execute("DELETE FROM non_speech_context_span WHERE id = 'T'");

    // A later start is logged as its own kind of edit.
    const EditingCutSnapshot trimmed =
        adjust({package.sequence(), original, {R(a.rawValue, 3'200'000, 4'000'000)}}, 1);
    // With T deleted, the same trim goes through as revision 2.
    EXPECT_EQ(trimmed.revision, 2);
    // 3-3.2 s is taken out of clip a, splitting a 0-10 s into 0-3 s and 3.2-10 s.
    EXPECT_EQ(trimmed.ranges, (std::vector<SourceMediaRange>{R(a.rawValue, 0, 3'000'000),
                                                              R(a.rawValue, 3'200'000, 10'000'000),
                                                              R(b.rawValue, 0, 6'000'000)}));
    EXPECT_EQ(package.rows("SELECT operation_kind, target_kind FROM edit_operation WHERE operation_number = 2"),
              (std::vector<std::vector<SQLiteText>>{{"adjust_utterance_boundary", "utterance"}}));
}

// ---------------------------------------------------------------------------
// The pure rules

TEST(CreatorEditPauseShortening, KeepsHalfAtEachEndAndRefusesImpossibleLengths) {
    // A 2 s pause, 1-3 s on clip c.
    const SourceMediaRange pause = R("c", 1'000'000, 3'000'000);
    EXPECT_EQ(PauseShortening::removal(pause, PauseShortening::defaultRetainedUS), R("c", 1'300'000, 2'700'000));
    // Keeping 600'001 µs puts 300'000 at the start and 300'001 at the end, so the odd microsecond
    // stays at the end and the removal ends at 2'699'999.
    EXPECT_EQ(PauseShortening::removal(pause, 600'001), R("c", 1'300'000, 2'699'999));
    EXPECT_EQ(PauseShortening::removal(R("c", 0, 1'000'000), 400'000), R("c", 200'000, 800'000));
    // Keeping all but 1 µs leaves 999'999 at the start and 1'000'000 at the end, removing only
    // 1'999'999-2'000'000.
    EXPECT_EQ(PauseShortening::removal(pause, 1'999'999), R("c", 1'999'999, 2'000'000));
    // Below 400'000 µs, exactly the pause's length, or longer than the pause are each refused as
    // invalidPlan.
    for (const int64_t keep : {int64_t{399'999}, int64_t{2'000'000}, int64_t{5'000'000}}) {
        EXPECT_EQ(caseOf<CreatorCutError>([&] { PauseShortening::removal(pause, keep); }), CutCase::invalidPlan) << keep;
    }
}

TEST(CreatorEditPauseShortening, JoinPositionsAreCumulativeLengths) {
    // No ranges, or one range, have no join between ranges.
    EXPECT_TRUE(CutJoinReview::positions({}).empty());
    EXPECT_TRUE(CutJoinReview::positions({R("a", 0, 5)}).empty());
    // The lengths are 2 s, 3 s and 4 s, so the joins fall at 2 s and at 2+3 = 5 s. The total of 9
    // s is the end of the cut, not a join.
    EXPECT_EQ(CutJoinReview::positions({R("a", 0, 2'000'000), R("a", 3'000'000, 6'000'000), R("b", 1, 4'000'001)}),
              (std::vector<int64_t>{2'000'000, 5'000'000}));
}

// Rows in sequence order over clips p (10 s), x (excluded) and q (10 s).
class CreatorEditGapCandidates : public ::testing::Test {
protected:
    // An utterance row's id is "utterance:" plus its id, and it carries the bare id as
    // utteranceID.
    static TranscriptReviewRow utterance(const std::string& id, std::vector<SourceMediaRange> ranges) {
        TranscriptReviewRow row;
        row.id = "utterance:" + id;
        row.utteranceID = id;
        row.ranges = std::move(ranges);
        return row;
    }
    // A gap row keeps the given id as it is and is marked non-speech.
    static TranscriptReviewRow gap(const std::string& id, std::vector<SourceMediaRange> ranges) {
        TranscriptReviewRow row;
        row.id = id;
        row.kind = TranscriptReviewRow::Kind::nonSpeech;
        row.ranges = std::move(ranges);
        return row;
    }
    // Candidate ids in the order the search returns them. incomplete is passed straight through to
    // the search.
    std::vector<std::string> ids(const std::vector<TranscriptReviewRow>& rows, const std::vector<SourceMediaRange>& kept,
                                 bool incomplete = false) const {
        std::vector<std::string> result;
        for (const auto& row : EnclosedGapRemoval::candidates(rows, sequence, kept, incomplete)) result.push_back(row.id);
        return result;
    }

    // Clips p and q have the default length. x is 10 s and built with false; the tests treat it as
    // the excluded clip.
    RecordingSequence sequence = memorySequence({{"p"}, {"x", 10'000'000, false}, {"q"}});
};

TEST_F(CreatorEditGapCandidates, AGapNeedsBothNearestNeighboursWhollyRemoved) {
    const std::vector<TranscriptReviewRow> rows{utterance("u1", {R("p", 1'000'000, 2'000'000)}),
                                                gap("g", {R("p", 2'000'000, 3'000'000)}),
                                                utterance("u2", {R("p", 3'000'000, 4'000'000)})};
    // Everything from 1 s to 4 s is removed. The neighbours u1 and u2 end and start exactly at g's
    // edges.
    const std::vector<SourceMediaRange> keepNothing{R("p", 0, 1'000'000), R("p", 4'000'000, 10'000'000)};
    EXPECT_EQ(ids(rows, keepNothing), std::vector<std::string>{"g"}) << "touching neighbours are neighbours";
    EXPECT_TRUE(ids(rows, keepNothing, true).empty()) << "incomplete coverage never yields gaps";
    // One microsecond of a neighbour kept.
    EXPECT_TRUE(ids(rows, {R("p", 3'999'999, 4'000'000)}).empty());
    // One microsecond at u1's start is enough to keep g out.
    EXPECT_TRUE(ids(rows, {R("p", 1'000'000, 1'000'001)}).empty());
    // The gap itself need not be in the cut.
    EXPECT_EQ(ids(rows, {}), std::vector<std::string>{"g"});
}

TEST_F(CreatorEditGapCandidates, EdgesOverlapsTiesAndClipsRejectRows) {
    const std::vector<TranscriptReviewRow> rows{
        gap("before first", {R("p", 0, 500'000)}),
        utterance("u1", {R("p", 1'000'000, 2'000'000)}),
        utterance("u1b", {R("p", 1'500'000, 2'000'000)}),
        gap("tied", {R("p", 2'000'000, 3'000'000)}),
        utterance("u2", {R("p", 3'000'000, 4'000'000)}),
        gap("overlapping", {R("p", 3'500'000, 5'000'000)}),
        gap("two ranges", {R("p", 4'200'000, 4'400'000), R("p", 4'500'000, 4'600'000)}),
        gap("excluded clip", {R("x", 0, 1'000'000)}),
        utterance("no bounds", {}),
        gap("start of q", {R("q", 0, 1'000'000)}),
        utterance("u3", {R("q", 1'000'000, 2'000'000)}),
        gap("after last", {R("q", 2'000'000, 3'000'000)}),
    };
    // u1b (tied on its end with u1) is kept: "tied" stays; the gap at q's
    // start has u2 (through the excluded clip) and u3 as neighbours.
    EXPECT_EQ(ids(rows, {R("p", 1'500'000, 2'000'000)}), std::vector<std::string>{"start of q"});
    // With nothing kept, "tied" has u1 and u1b on its left and u2 on its right. "start of q" has
    // u2 and u3. "before first" has no left neighbour, "after last" no right one, "overlapping"
    // overlaps u2, and "excluded clip" lies on x.
    EXPECT_EQ(ids(rows, {}), (std::vector<std::string>{"tied", "start of q"}));
    // Keeping 1 µs of u3 drops "start of q", which leaves only "tied".
    EXPECT_TRUE(ids(rows, {R("q", 1'000'000, 1'000'001)}).size() == 1);
}

// The rule as written, one line against every other, on random transcripts
// of one clip: the indexed search must give the same rows.
TEST_F(CreatorEditGapCandidates, AgreesWithTheRuleAsWrittenOnRandomRows) {
    // Points from 0 to 40 µs with lengths of 1-6 µs make touching, tied and overlapping rows
    // common.
    std::mt19937 random(1312);
    std::uniform_int_distribution<int64_t> point(0, 40);
    for (int round = 0; round < 300; ++round) {
        std::vector<TranscriptReviewRow> rows;
        for (int i = 0; i < 12; ++i) {
            const int64_t start = point(random);
            // Every third row is a gap, and every row has one range on p.
            const SourceMediaRange range = R("p", start, start + 1 + point(random) % 6);
            rows.push_back(i % 3 == 0 ? gap("g" + std::to_string(i), {range})
                                      : utterance("u" + std::to_string(i), {range}));
        }
        std::vector<SourceMediaRange> kept;
        for (int i = 0; i < 3; ++i) {
            const int64_t start = point(random);
            kept.push_back(R("p", start, start + 1 + point(random) % 4));
        }
        std::vector<std::string> expected;
        for (const auto& row : rows) {
            if (row.kind != TranscriptReviewRow::Kind::nonSpeech) continue;
            // Brute force: a gap qualifies if no utterance overlaps it and there is an utterance
            // on each side. Every utterance tied for the nearest end before it, or for the nearest
            // start after it, must share nothing with any kept range.
            const auto& g = row.ranges[0];
            bool overlapped = false;
            std::optional<int64_t> lastEnd, firstStart;
            for (const auto& u : rows) {
                if (u.kind != TranscriptReviewRow::Kind::utterance) continue;
                const auto& r = u.ranges[0];
                if (r.startUS < g.endUS && g.startUS < r.endUS) overlapped = true;
                // lastEnd is the latest end at or before the gap's start, and firstStart is the
                // earliest start at or after its end. Touching counts on both sides.
                if (r.endUS <= g.startUS) lastEnd = std::max(lastEnd.value_or(r.endUS), r.endUS);
                if (r.startUS >= g.endUS) firstStart = std::min(firstStart.value_or(r.startUS), r.startUS);
            }
            // A missing side means the gap lies at an edge and is never enclosed.
            if (overlapped || !lastEnd || !firstStart) continue;
            bool enclosed = true;
            for (const auto& u : rows) {
                if (u.kind != TranscriptReviewRow::Kind::utterance) continue;
                const auto& r = u.ranges[0];
                // Only the nearest neighbours count, including every line tied with them; farther
                // lines may stay kept.
                if (r.endUS != *lastEnd && r.startUS != *firstStart) continue;
                if (r.startUS < g.endUS && r.endUS > g.startUS) continue;
                for (const auto& k : kept) enclosed = enclosed && !rangesOverlap(r, k);
            }
            if (enclosed) expected.push_back(row.id);
        }
        ASSERT_EQ(ids(rows, kept), expected) << "round " << round;
    }
}

// A removal skips the review only when no gap can become enclosed by it.
TEST_F(CreatorEditGapCandidates, ARemovalSaidToEncloseNothingEnclosesNothing) {
    // Rows are laid left to right on p without overlapping. Each next row starts 0-2 µs after the
    // previous one ends, within 45 µs.
    std::mt19937 random(77);
    std::uniform_int_distribution<int64_t> point(0, 40);
    int skipped = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<TranscriptReviewRow> rows;
        std::vector<ReviewUtterance> lines;
        int64_t at = point(random) % 3;
        for (int i = 0; i < 8 && at < 45; ++i) {
            const SourceMediaRange range = R("p", at, at + 1 + point(random) % 4);
            at = range.endUS + point(random) % 3;
            // About a third of the rows are gaps; the rest are utterances, which are also listed
            // as lines for the removal check.
            if (point(random) % 3 == 0) {
                rows.push_back(gap("g" + std::to_string(i), {range}));
            } else {
                rows.push_back(utterance("u" + std::to_string(i), {range}));
                lines.push_back({"u" + std::to_string(i), "", {range}, {}});
            }
        }
        if (lines.empty()) continue;
        // The plan starts as p 0-50 µs, and about half of the lines are then cut out of it at
        // random.
        std::vector<SourceMediaRange> plan{R("p", 0, 50)};
        for (const auto& line : lines) {
            if (point(random) % 2 == 0) plan = CreatorRangePlan::subtract(line.ranges, plan);
        }
        // The line removed next is one of the lines, whether or not the plan still keeps any of
        // it.
        const ReviewUtterance& removed = lines[static_cast<size_t>(point(random)) % lines.size()];
        const auto next = CreatorRangePlan::subtract(removed.ranges, plan);
        // Rounds where the removal may enclose gaps are skipped. The rest must add no candidate:
        // each one after the removal was a candidate before it.
        if (EnclosedGapRemoval::removalMayEncloseGaps(lines, sequence, removed.id, next)) continue;
        ++skipped;
        const auto before = ids(rows, plan);
        for (const std::string& id : ids(rows, next)) {
            ASSERT_NE(std::find(before.begin(), before.end(), id), before.end()) << "round " << round << " " << id;
        }
    }
    // Over 100 checked rounds make sure the assertion was not skipped nearly every time.
    EXPECT_GT(skipped, 100);
}

} // namespace
} // namespace morvane::test
