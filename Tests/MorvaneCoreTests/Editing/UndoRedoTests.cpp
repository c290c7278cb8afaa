/*
 * Tests undoEdit and redoEdit on a creator cut. Each call writes a new revision and a new
 * edit_operation row that points at the row it inverts, and restores the plan, and take groups
 * where recorded, stored in that row's before or after state. The fixture forks a creator cut from
 * the base fixture's AI cut without lines A and B. Its helpers undo or redo from a snapshot's id
 * and revision, read the cut's log in operation order, and insert hand-made log rows built from
 * CreatorEditEvidence. The tests cover revision numbering, redo belonging to one session, refusals
 * that write nothing, and recorded states that no longer match the cut, its clips or its groups.
 */
#include "MorvaneCoreTests/Editing/CreatorEditTestSupport.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Relink.h"
#include "MorvaneCore/TakeAnalysis/CreatorGroups.h"

namespace morvane::test {
namespace {

using HistoryCase = EditHistoryError::Case;

// A creator cut at revision 0 forked from the AI cut, lacking lines A and B.
class UndoRedo : public CreatorEditFixture {
protected:
    UndoRedo() {
        // The plan has three ranges on a with two gaps, plus 0–6 s of b.
        creator = package.addCreatorCut(ai.id, run,
                                        {R(a.rawValue, 0, 1'000'000), R(a.rawValue, 2'000'000, 3'000'000),
                                         R(a.rawValue, 4'000'000, 10'000'000), R(b.rawValue, 0, 6'000'000)});
    }

    EditingCutSnapshot now() const { return editingCut(store, at(), creator.id); }
    // The snapshot's revision is passed as the revision the caller expects, and currentID() as the
    // current creator cut.
    EditingCutSnapshot undo(const EditingCutSnapshot& cut, const EditSessionID& inSession) {
        return undoEdit(store, at(), cut.id, cut.revision, currentID(), inSession);
    }
    EditingCutSnapshot redo(const EditingCutSnapshot& cut, const EditSessionID& inSession) {
        return redoEdit(store, at(), cut.id, cut.revision, currentID(), inSession);
    }
    // Rows come in operation_number order: id, kind, target kind, target id and the id of the
    // operation being inverted.
    std::vector<std::vector<SQLiteText>> log() const {
        return package.rows("SELECT id, operation_kind, target_kind, target_id, inverse_of_operation_id FROM "
                            "edit_operation WHERE cut_variant_id = ? ORDER BY operation_number",
                            {creator.id.rawValue});
    }
    // The stored log row `number` of the creator cut with both states.
    void insertRow(int64_t number, const std::string& kind, const CreatorEditEvidence& before,
                   const CreatorEditEvidence& after) {
        package.execute("INSERT INTO edit_operation (id, project_id, cut_variant_id, edit_session_id, "
                        "operation_number, operation_kind, actor_type, analysis_run_id, before_state_json, "
                        "after_state_json, created_at) VALUES (?, ?, ?, ?, ?, ?, 'creator', ?, ?, ?, ?)",
                        {newUUIDString(UUIDCase::upper), package.project().id.rawValue, creator.id.rawValue,
                         session.rawValue, decimalText(number), kind, run.rawValue, before.storedText(),
                         after.storedText(), package.now()});
    }
    // The hash and duration come from CleanCutPlan::identify over the same plan and sequence. The
    // evidence therefore matches what a real edit would record for that plan.
    CreatorEditEvidence evidenceOf(const std::vector<SourceMediaRange>& plan, int64_t revision) const {
        const CutPlanIdentity identity = CleanCutPlan::identify(plan, package.sequence());
        CreatorEditEvidence evidence;
        evidence.cutID = creator.id.rawValue;
        evidence.revision = revision;
        evidence.planHash = identity.hash;
        evidence.durationUS = identity.duration;
        for (const auto& range : plan) evidence.ranges.push_back({range.sourceClipID.rawValue, range.startUS, range.endUS});
        return evidence;
    }

    CutFixtureCut creator;
};

TEST_F(UndoRedo, EditUndoRedoWriteNewRevisionsRestoringEarlierPlans) {
    const EditingCutSnapshot r1 = setIncluded(now(), A, true);
    const EditingCutSnapshot r2 = setIncluded(r1, B, true);
    // After two forward edits (revisions 1 and 2), only undo is available.
    EXPECT_EQ(editHistory(store, at(), creator.id, 2, session), (EditHistoryAvailability{true, false}));

    // Undo does not step back to revision 1. It writes revision 3, whose plan equals revision 1's.
    const EditingCutSnapshot r3 = undo(r2, session);
    EXPECT_EQ(r3.id, creator.id);
    EXPECT_EQ(r3.revision, 3);
    EXPECT_EQ(r3.ranges, r1.ranges);
    EXPECT_EQ(planHash(creator.id), r1.planHash);
    EXPECT_EQ(editHistory(store, at(), creator.id, 3, session), (EditHistoryAvailability{true, true}));
    // Redo is the session's own.
    const EditSessionID other = beginEditSession(store, at());
    // A new session sees undo but not redo, and its redo is refused as nothingToRedo.
    EXPECT_EQ(editHistory(store, at(), creator.id, 3, other), (EditHistoryAvailability{true, false}));
    EXPECT_EQ(caseOf<EditHistoryError>([&] { redo(r3, other); }), HistoryCase::nothingToRedo);

    const EditingCutSnapshot r4 = redo(r3, session);
    EXPECT_EQ(r4.revision, 4);
    EXPECT_EQ(r4.ranges, r2.ranges);
    EXPECT_EQ(r4.planHash, r2.planHash);

    const auto rows = log();
    ASSERT_EQ(rows.size(), 4u);
    // The undo row targets the edit it inverts, and the redo row targets that undo. Both store the
    // target id again as inverse_of_operation_id.
    EXPECT_EQ(rows[2], (std::vector<SQLiteText>{rows[2][0], "undo", "edit_operation", rows[1][0], rows[1][0]}));
    EXPECT_EQ(rows[3], (std::vector<SQLiteText>{rows[3][0], "redo", "edit_operation", rows[2][0], rows[2][0]}));
    const auto listed = editOperations(store, at(), creator.id);
    EXPECT_EQ(listed[2].kind, "undo");
    EXPECT_EQ(listed[2].inverseOfOperationID, rows[1][0]);
    EXPECT_EQ(listed[3].inverseOfOperationID, rows[2][0]);

    // Undo reaches back through everything; a forward edit clears redo.
    const EditingCutSnapshot r5 = undo(r4, session);
    // Two undos walk back past both edits to the fork's original plan.
    const EditingCutSnapshot r6 = undo(r5, session);
    EXPECT_EQ(r6.ranges, creator.ranges);
    // Undo has nothing left once the original plan is restored.
    EXPECT_EQ(caseOf<EditHistoryError>([&] { undo(r6, session); }), HistoryCase::nothingToUndo);
    // A forward edit after the undos clears redo. Each log row adds one revision, so r7 is 7: two
    // edits, an undo, a redo, two undos, then an edit.
    const EditingCutSnapshot r7 = setIncluded(r6, B, true);
    EXPECT_EQ(caseOf<EditHistoryError>([&] { redo(r7, session); }), HistoryCase::nothingToRedo);
    EXPECT_EQ(r7.revision, static_cast<int64_t>(log().size()));
}

TEST_F(UndoRedo, UndoingTheFirstEditOfAForkRestoresTheAIParent) {
    // A second AI cut whose applied take selection removes B.
    const CutFixtureCut withoutB = package.addCleanCut(run, {{"rec", "cand", std::nullopt, {B.rawValue}, true}});
    package.addTakeSelection(run, withoutB.id, {A.rawValue, B.rawValue});
    const EditingCutSnapshot fork =
        setUtteranceIncluded(store, at(), withoutB.id, 0, currentID(), B, true, session);
    const auto overridden = package.rows("SELECT application_state FROM cut_variant_recommendation WHERE "
                                         "cut_variant_id = ?",
                                         {fork.id.rawValue});
    EXPECT_EQ(overridden[0][0], "overridden");
    // Undo is called with fork.id as both the target and the current creator cut.
    const EditingCutSnapshot restored = undoEdit(store, at(), fork.id, 1, fork.id, session);
    EXPECT_EQ(restored.id, fork.id);
    EXPECT_EQ(restored.kind, EditingCutKind::creator);
    // Undo writes revision 2 carrying the AI cut's plan and hash.
    EXPECT_EQ(restored.revision, 2);
    EXPECT_EQ(restored.planHash, withoutB.planHash);
    EXPECT_EQ(restored.ranges, withoutB.ranges);
    // Link states come back as the AI cut had them; undo of a version 1 row
    // leaves the seeded groups alone.
    EXPECT_EQ(package.rows("SELECT application_state, decision_source, selected_take_candidate_id IS NULL FROM "
                           "cut_variant_recommendation WHERE cut_variant_id = ?",
                           {fork.id.rawValue}),
              (std::vector<std::vector<SQLiteText>>{{"applied", "ai", "0"}}));
    // The undone row is version 1, so the one seeded creator group stays.
    EXPECT_EQ(package.rows("SELECT COUNT(*) FROM creator_take_group WHERE cut_variant_id = ?", {fork.id.rawValue})[0][0],
              "1");
    // The AI cut itself stays at revision 0.
    EXPECT_EQ(editingCut(store, at(), withoutB.id).revision, 0);
}

TEST_F(UndoRedo, RefusalsWriteNothing) {
    const EditingCutSnapshot r1 = setIncluded(now(), A, true);
    const auto rows = log();
    // Checks that a refusal left the log rows and the revision (1) exactly as they were.
    const auto unchanged = [&] {
        EXPECT_EQ(log(), rows);
        EXPECT_EQ(now().revision, 1);
    };
    // Revision 0 is behind the stored revision 1.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { undoEdit(store, at(), creator.id, 0, creator.id, session); }),
              CreatorCutError::Case::staleRevision);
    // Giving no current creator cut is refused as staleRevision as well.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { undoEdit(store, at(), creator.id, 1, std::nullopt, session); }),
              CreatorCutError::Case::staleRevision);
    // Aiming undo at the AI cut is refused with invalidContext.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { undoEdit(store, at(), ai.id, 0, creator.id, session); }),
              CreatorCutError::Case::invalidContext);
    EXPECT_EQ(caseOf<EditHistoryError>([&] { undoEdit(store, at(), creator.id, 1, creator.id, EditSessionID("x")); }),
              HistoryCase::invalidSession);
    unchanged();

    // A state edited by hand: the cut is no longer what the row produced.
    const std::string after = *package.rows("SELECT after_state_json FROM edit_operation")[0][0];
    package.execute("UPDATE edit_operation SET after_state_json = replace(after_state_json, '\"durationUS\":', "
                    "'\"durationUS\":1')");
    // The edited duration text makes the recorded after-state differ from the stored cut, so undo
    // refuses it as invalidHistory.
    EXPECT_EQ(caseOf<EditHistoryError>([&] { undo(r1, session); }), HistoryCase::invalidHistory);
    package.execute("UPDATE edit_operation SET after_state_json = 'not json'");
    // A state that is not JSON at all is refused the same way.
    EXPECT_EQ(caseOf<EditHistoryError>([&] { undo(r1, session); }), HistoryCase::invalidHistory);
    package.execute("UPDATE edit_operation SET after_state_json = ?", {after});
    // The original state is put back, and the log is unchanged after every refusal.
    unchanged();

    // A clip of the plans gone missing.
    markSourceMissing(package.store(), at(), b, "gone", package.sequence().id, "/media/shoot/b.mov");
    // Restoring needs clip b, which is now marked missing, so undo refuses with sourceUnavailable
    // and writes no row.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { undo(r1, session); }), CreatorCutError::Case::sourceUnavailable);
    EXPECT_EQ(log(), rows);
}

TEST_F(UndoRedo, AReplacedClipMakesARecordedPlanOnItInvalid) {
    // Revision 1 left clip b out; its log row recorded the plan with b.
    const std::vector<SourceMediaRange> onlyA{R(a.rawValue, 0, 10'000'000)};
    const CutPlanIdentity identity = CleanCutPlan::identify(onlyA, package.sequence());
    package.execute("UPDATE cut_variant SET state_revision = 1, resolved_plan_hash = ?, resolved_duration_us = ? "
                    "WHERE id = ?",
                    {identity.hash, decimalText(identity.duration), creator.id.rawValue});
    package.execute("DELETE FROM cut_variant_segment WHERE cut_variant_id = ?", {creator.id.rawValue});
    package.execute("INSERT INTO cut_variant_segment VALUES ('S', ?, 0, 1, ?, 0, 10000000, 'other', 'x', 'x')",
                    {creator.id.rawValue, a.rawValue});
    // A hand-made log row 1 records the move from the AI plan at revision 0 to onlyA at revision
    // 1.
    insertRow(1, "remove_utterance", evidenceOf(ai.ranges, 0), evidenceOf(onlyA, 1));

    package.execute("UPDATE source_clip SET source_fingerprint = ? WHERE id = ?", {sha256Hex("new"), b.rawValue});
    // Undo must restore ai.ranges, which include b. With b's fingerprint changed, the recorded
    // plan no longer checks out, so undo refuses it as invalidHistory.
    EXPECT_EQ(caseOf<EditHistoryError>([&] { undo(now(), session); }), HistoryCase::invalidHistory);
    package.execute("UPDATE source_clip SET source_fingerprint = ? WHERE id = ?", {sha256Hex("b.mov"), b.rawValue});
    // With the fingerprint put back, the same undo restores the AI plan.
    EXPECT_EQ(undo(now(), session).ranges, ai.ranges);
}

TEST_F(UndoRedo, UndoOfATakeGroupEditRestoresTheRecordedGroups) {
    // A group whose preferred member is A, with members A and B in transcript order.
    const CreatorGroupEvidence before{"G", std::nullopt, A.rawValue, {A.rawValue, B.rawValue}, "2026-01-01T00:00:00.000Z"};
    CreatorGroupEvidence after = before;
    after.preferred = B.rawValue;
    package.execute("UPDATE cut_variant SET state_revision = 1 WHERE id = ?", {creator.id.rawValue});
    package.execute("UPDATE cut_variant_segment SET plan_revision = 1 WHERE cut_variant_id = ?", {creator.id.rawValue});
    {
        // Stores the after-groups as the cut's current groups, matching revision 1.
        SQLiteDatabase database(at() / "state.sqlite", false, false);
        writeCreatorGroups(database, creator.id.rawValue, {after}, "t");
    }
    CreatorEditEvidence was = evidenceOf(creator.ranges, 0);
    // Version 2 evidence carries take groups in addition to the plan.
    was.version = 2;
    was.groups = std::vector{before};
    CreatorEditEvidence is = evidenceOf(creator.ranges, 1);
    is.version = 2;
    is.groups = std::vector{after};
    // Groups that no longer fit the cut (members out of transcript order)
    // are refused as they are checked.
    CreatorEditEvidence misordered = was;
    // Members listed out of transcript order make the before-state's groups invalid.
    misordered.groups->front().members = {B.rawValue, A.rawValue};
    insertRow(1, "edit_take_group", misordered, is);
    // Undo checks the recorded groups before restoring them and refuses these as invalidGroup.
    EXPECT_EQ(caseOf<TakeGroupEditingError>([&] { undo(now(), session); }), TakeGroupEditingError::Case::invalidGroup);
    package.execute("UPDATE edit_operation SET before_state_json = ?", {was.storedText()});

    // Once the before-state is corrected, undo writes revision 2.
    const EditingCutSnapshot undone = undo(now(), session);
    EXPECT_EQ(undone.revision, 2);
    {
        SQLiteDatabase database(at() / "state.sqlite", false, true);
        EXPECT_EQ(creatorGroups(database, creator.id.rawValue), std::vector{before});
    }
    // updated_at comes from the package's clock, not from the recorded group.
    EXPECT_EQ(package.rows("SELECT updated_at FROM creator_take_group")[0][0], "2026-03-14T13:00:00.000Z");
    const auto states = package.rows("SELECT before_state_json, after_state_json FROM edit_operation WHERE "
                                     "operation_kind = 'undo'");
    // The undo row records the replaced groups as its before-state and the restored groups as its
    // after-state.
    EXPECT_EQ(CreatorEditEvidence::decode(states[0][0]).groups, std::vector{after});
    EXPECT_EQ(CreatorEditEvidence::decode(states[0][1]).groups, std::vector{before});

    // Redo puts the later groups back.
    EXPECT_EQ(redo(undone, session).revision, 3);
    // After redo, at revision 3, the later groups are back.
    SQLiteDatabase database(at() / "state.sqlite", false, true);
    EXPECT_EQ(creatorGroups(database, creator.id.rawValue), std::vector{after});
}

} // namespace
} // namespace morvane::test
