/*
 * Checks the writers that fork a cut into a creator cut, replace a creator cut's plan, build edit
 * evidence and append edit-log rows. Each writer runs inside inTransaction on a separate
 * connection to the project's state database, after the fixture has seeded cuts, recommendations
 * and take selections. The rows are then read back through the fixture package. Every writer call
 * is stamped with kNow, so written rows can be told apart from fixture rows stamped with
 * package.now(). Failure cases check the error case and, where they count rows, that nothing was
 * kept.
 */
#include "MorvaneCoreTests/Editing/CreatorEditTestSupport.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/TakeAnalysis/CreatorGroups.h"

namespace morvane::test {
namespace {

const std::string kNow = "2026-03-14T15:00:00.123Z";

// The fork and plan writers on one write transaction that the test ends.
class CreatorCutWriters : public CreatorEditFixture {
protected:
    // A recommendation of the clean run linked to `cut` in `state`.
    std::string addLink(const CutVariantID& cut, const std::string& state, const std::string& id) {
        package.execute("INSERT INTO ai_recommendation (id, analysis_run_id, recommendation_ordinal, "
                        "recommendation_kind, created_at) VALUES (?, ?, 1, 'possible_alternatives', ?)",
                        {id, run.rawValue, package.now()});
        package.execute("INSERT INTO cut_variant_recommendation VALUES (?, ?, ?, ?, NULL, 'ai', ?)",
                        {newUUIDString(UUIDCase::upper), cut.rawValue, id, state, package.now()});
        // Returns the caller's id unchanged. The link row gets a fresh upper-case id, no selected
        // take and decision source 'ai'.
        return id;
    }

    template <class Body>
    void inTransaction(Body&& body, bool commit = true) {
        // A fresh connection per call. BEGIN IMMEDIATE takes the write lock before the body runs.
        SQLiteDatabase database(at() / "state.sqlite", false, false);
        database.executeScript("BEGIN IMMEDIATE");
        body(database, package.project());
        // With commit false the body's writes are rolled back. If the body throws, this line is
        // never reached.
        database.executeScript(commit ? "COMMIT" : "ROLLBACK");
    }
};

TEST_F(CreatorCutWriters, ForkCopiesLinksWithTheirStatesAndSeedsGroupsFromAppliedTakes) {
    // The candidate list starts with B; the group and its members below follow this order.
    const std::string selection = package.addTakeSelection(run, ai.id, {B.rawValue, A.rawValue, C.rawValue});
    // A second applied link to the same group and take makes no second group.
    package.execute("INSERT INTO cut_variant_recommendation SELECT 'DUP', cut_variant_id, recommendation_id, "
                    "application_state, selected_take_candidate_id, decision_source, updated_at "
                    "FROM cut_variant_recommendation WHERE recommendation_id = ?",
                    {selection});
    // Two more links in other states, which the fork copies as they are.
    addLink(ai.id, "not_applied", "R-NOT");
    addLink(ai.id, "overridden", "R-OVER");

    CutVariantID fork;
    inTransaction([&](SQLiteDatabase& database, const MorvaneProject& project) {
        const EditingCutContext context = editingCutContext(database, project, ai.id);
        // The fork id is kept for the checks below, and the transaction commits when the body
        // returns.
        fork = forkCreatorCut(database, project, context, kNow);
    });
    EXPECT_TRUE(isUUIDText(fork.rawValue, UUIDLetters::lower));
    // The fork is a ready creator cut at revision 0. Its parent is the forked cut, it keeps that
    // cut's run and plan hash, and it is unsealed and stamped kNow.
    EXPECT_EQ(package.rows("SELECT variant_kind, lifecycle_status, display_name, state_revision, parent_cut_variant_id, "
                           "origin_analysis_run_id, resolved_plan_hash, sealed_at, created_at FROM cut_variant "
                           "WHERE id = ?",
                           {fork.rawValue}),
              (std::vector<std::vector<SQLiteText>>{{"creator", "ready", "Creator Cut", "0", ai.id.rawValue,
                                                      run.rawValue, ai.planHash, std::nullopt, kNow}}));

    const auto links = package.rows("SELECT id, recommendation_id, application_state, selected_take_candidate_id IS "
                                    "NULL, decision_source, updated_at FROM cut_variant_recommendation "
                                    "WHERE cut_variant_id = ? ORDER BY application_state",
                                    {fork.rawValue});
    // Four links: the selection, its duplicate and the two added above. Each gets a new upper-case
    // id and the kNow stamp.
    ASSERT_EQ(links.size(), 4u);
    std::vector<std::string> states;
    for (const auto& link : links) {
        EXPECT_TRUE(isUUIDText(*link[0], UUIDLetters::upper));
        EXPECT_EQ(link[5], kNow);
        states.push_back(*link[2]);
    }
    // Sorted by state text, so both applied copies come first.
    EXPECT_EQ(states, (std::vector<std::string>{"applied", "applied", "not_applied", "overridden"}));

    const auto groups = package.rows("SELECT id, source_ai_take_group_id, preferred_utterance_id, created_at, "
                                     "updated_at FROM creator_take_group WHERE cut_variant_id = ?",
                                     {fork.rawValue});
    // Two applied links to one group still give one creator group.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_TRUE(isUUIDText(*groups[0][0], UUIDLetters::upper));
    EXPECT_EQ(groups[0][2], B.rawValue) << "the first candidate is the chosen take";
    EXPECT_EQ(groups[0][3], kNow);
    EXPECT_EQ(groups[0][4], kNow);
    // Members keep the candidate order B, A, C, with ordinals counting from 0.
    EXPECT_EQ(package.rows("SELECT utterance_id, ordinal FROM creator_take_group_member WHERE group_id = ? "
                           "ORDER BY ordinal",
                           {groups[0][0]}),
              (std::vector<std::vector<SQLiteText>>{{B.rawValue, "0"}, {A.rawValue, "1"}, {C.rawValue, "2"}}));
    // The AI cut keeps its own links untouched.
    EXPECT_EQ(package.rows("SELECT COUNT(*) FROM cut_variant_recommendation WHERE cut_variant_id = ? AND "
                           "updated_at = ?",
                           {ai.id.rawValue, package.now()})[0][0],
              "4");
}

// Deleting B's candidate row leaves the take group with only A. The fork refuses this as an
// invalid context.
TEST_F(CreatorCutWriters, AForkWhoseTakeGroupHasOneCandidateOnTheTranscriptFails) {
    package.addTakeSelection(run, ai.id, {A.rawValue, B.rawValue});
    package.execute("DELETE FROM take_group_candidate WHERE utterance_id = ?", {B.rawValue});
    const int64_t cuts = count("cut_variant");
    EXPECT_EQ(caseOf<CreatorCutError>([&] {
                  inTransaction([&](SQLiteDatabase& database, const MorvaneProject& project) {
                      forkCreatorCut(database, project, editingCutContext(database, project, ai.id), kNow);
                  });
              }),
              CreatorCutError::Case::invalidContext);
    // The cut count is unchanged, so no partial fork was kept after the error.
    EXPECT_EQ(count("cut_variant"), cuts);
}

TEST_F(CreatorCutWriters, ForkingACreatorCutWritesNothing) {
    const CutFixtureCut creator = package.addCreatorCut(ai.id, run, ai.ranges, 0);
    const int64_t cuts = count("cut_variant");
    inTransaction([&](SQLiteDatabase& database, const MorvaneProject& project) {
        // Forking a cut that is already a creator cut returns its own id.
        EXPECT_EQ(forkCreatorCut(database, project, editingCutContext(database, project, creator.id), kNow), creator.id);
    });
    EXPECT_EQ(count("cut_variant"), cuts);
    // No cut has any links here, and the fork added none.
    EXPECT_EQ(count("cut_variant_recommendation"), 0);
}

TEST_F(CreatorCutWriters, PlanWritesReplaceSegmentsAndWithdrawPreviewAndApproval) {
    // Revision 4, with a review-state row whose preview and approval both point at the current
    // plan hash.
    const CutFixtureCut creator = package.addCreatorCut(ai.id, run, ai.ranges, 4);
    package.execute("INSERT INTO cut_review_state VALUES (?, ?, ?, ?, ?)",
                    {creator.id.rawValue, creator.planHash, package.now(), package.now(), creator.planHash});
    const std::vector<SourceMediaRange> plan{R(a.rawValue, 0, 1'000'000), R(b.rawValue, 2'000'000, 3'000'000)};
    // The duration and hash are computed from the plan and passed to the writer. The cut later
    // reads back this same hash.
    const CutPlanIdentity identity = CleanCutPlan::identify(plan, package.sequence());
    inTransaction([&](SQLiteDatabase& database, const MorvaneProject&) {
        // Revision 5 follows the cut's revision 4.
        writeCreatorPlan(database, creator.id, 5, plan, identity.duration, identity.hash, kNow);
    });
    // Changing the plan clears preview and approval and stamps the review state with kNow.
    EXPECT_EQ(package.rows("SELECT previewed_plan_hash, approved_plan_hash, approved_at, updated_at FROM "
                           "cut_review_state WHERE cut_variant_id = ?",
                           {creator.id.rawValue}),
              (std::vector<std::vector<SQLiteText>>{{std::nullopt, std::nullopt, std::nullopt, kNow}}));
    const auto segments = package.rows("SELECT id, ordinal, plan_revision, source_clip_id, source_start_us, "
                                       "source_end_us, semantic_kind, created_at FROM cut_variant_segment WHERE "
                                       "cut_variant_id = ? ORDER BY ordinal",
                                       {creator.id.rawValue});
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_TRUE(isUUIDText(*segments[0][0], UUIDLetters::upper));
    // The second segment keeps its range's clip and microsecond bounds, with ordinal 1, plan
    // revision 5, kind 'other' and the kNow stamp.
    EXPECT_EQ(segments[1], (std::vector<SQLiteText>{segments[1][0], "1", "5", b.rawValue, "2000000", "3000000",
                                                    "other", kNow}));
    // Reading the cut back through the store returns what was written.
    const EditingCutSnapshot written = editingCut(store, at(), creator.id);
    EXPECT_EQ(written.revision, 5);
    EXPECT_EQ(written.ranges, plan);
    EXPECT_EQ(written.planHash, identity.hash);

    // An empty plan: no segments, duration 0 and the empty plan's hash; a
    // new review-state row carries only the cut and the stamp.
    const CutPlanIdentity empty = CleanCutPlan::identify({}, package.sequence());
    package.execute("DELETE FROM cut_review_state");
    inTransaction([&](SQLiteDatabase& database, const MorvaneProject&) {
        writeCreatorPlan(database, creator.id, 6, {}, empty.duration, empty.hash, kNow);
    });
    EXPECT_EQ(editingCut(store, at(), creator.id).ranges, std::vector<SourceMediaRange>{});
    // Duration 0 comes from the empty plan's identity.
    EXPECT_EQ(package.rows("SELECT resolved_duration_us FROM cut_variant WHERE id = ?", {creator.id.rawValue})[0][0],
              "0");
    EXPECT_EQ(package.rows("SELECT * FROM cut_review_state").at(0),
              (std::vector<SQLiteText>{creator.id.rawValue, std::nullopt, kNow, std::nullopt, std::nullopt}));
}

TEST_F(CreatorCutWriters, EvidenceListsLinksByRecommendationIdAndVersionFollowsGroups) {
    // RB goes in before RA, yet the evidence lists RA first, by recommendation id.
    addLink(ai.id, "not_applied", "RB");
    addLink(ai.id, "applied", "RA");
    // This transaction runs with commit false, so nothing written here is kept.
    inTransaction([&](SQLiteDatabase& database, const MorvaneProject& project) {
        const EditingCutSnapshot snapshot = editingCutContext(database, project, ai.id).snapshot;
        // Without groups the evidence has version 1.
        const CreatorEditEvidence v1 = creatorEvidence(database, snapshot, std::nullopt);
        EXPECT_EQ(v1.version, 1);
        ASSERT_EQ(v1.recommendations.size(), 2u);
        EXPECT_EQ(v1.recommendations[0], (CreatorEditEvidence::Recommendation{"RA", "applied", std::nullopt, "ai"}));
        EXPECT_EQ(v1.planHash, ai.planHash);
        EXPECT_EQ(v1.ranges.size(), ai.ranges.size());
        // Any group list, even an empty one, raises the version to 2 and appears in the stored
        // text.
        const CreatorEditEvidence v2 = creatorEvidence(database, snapshot, std::vector<CreatorGroupEvidence>{});
        EXPECT_EQ(v2.version, 2);
        EXPECT_NE(v2.storedText().find(R"("groups":[])"), std::string::npos);

        // A link without a decision source makes the evidence invalid.
        database.execute("UPDATE cut_variant_recommendation SET decision_source = NULL WHERE recommendation_id = 'RB'");
        EXPECT_EQ(caseOf<CleanCutError>([&] { creatorEvidence(database, snapshot, std::nullopt); }),
                  CleanCutError::Case::invalidAnalysis);
    }, false);
}

TEST_F(CreatorCutWriters, LogRowsAreNumberedPerCutAndMoveThePointers) {
    const CutFixtureCut first = package.addCreatorCut(ai.id, run, ai.ranges, 0);
    const CutFixtureCut second = package.addCreatorCut(ai.id, run, ai.ranges, 0);
    inTransaction([&](SQLiteDatabase& database, const MorvaneProject& project) {
        // The order is first, second, first. Operation numbers run per cut, so first gets 1 and 2
        // and second gets 1.
        for (const CutFixtureCut* cut : {&first, &second, &first}) {
            const EditingCutSnapshot snapshot = editingCutContext(database, project, cut->id).snapshot;
            const CreatorEditEvidence evidence = creatorEvidence(database, snapshot, std::nullopt);
            appendCreatorOperation(database, project, snapshot, "keep_utterance", "utterance", A.rawValue, evidence,
                                   evidence, session, std::nullopt, std::nullopt, kNow);
        }
        // Without a session the row has none and no session is touched.
        const EditingCutSnapshot snapshot = editingCutContext(database, project, second.id).snapshot;
        const CreatorEditEvidence evidence = creatorEvidence(database, snapshot, std::nullopt);
        // This append to second gets number 2, a null session id and the stamp 'later'.
        appendCreatorOperation(database, project, snapshot, "remove_enclosed_gaps", "cut_variant", std::nullopt,
                               evidence, evidence, std::nullopt, std::nullopt, std::nullopt, "later");
    });
    // ORDER BY cut_variant_id = ? sorts false before true, so rows of first come before rows of
    // second.
    EXPECT_EQ(package.rows("SELECT cut_variant_id, operation_number, edit_session_id IS NULL, actor_type FROM "
                           "edit_operation ORDER BY cut_variant_id = ?, operation_number",
                           {second.id.rawValue}),
              (std::vector<std::vector<SQLiteText>>{{first.id.rawValue, "1", "0", "creator"},
                                                     {first.id.rawValue, "2", "0", "creator"},
                                                     {second.id.rawValue, "1", "0", "creator"},
                                                     {second.id.rawValue, "2", "1", "creator"}}));
    // The last append was on second, so it is the current creator cut.
    EXPECT_EQ(currentCreatorCut(), second.id.rawValue);
    // The session keeps kNow from the appends that carried it. project_state took 'later' from the
    // append without a session.
    EXPECT_EQ(package.rows("SELECT last_activity_at FROM edit_session")[0][0], kNow);
    EXPECT_EQ(package.rows("SELECT updated_at FROM project_state")[0][0], "later");

    // A stored number that is not a number cannot be continued.
    package.execute("UPDATE edit_operation SET operation_number = 'x' WHERE cut_variant_id = ?", {first.id.rawValue});
    // Appending to first, whose stored numbers are now 'x', fails as an invalid plan.
    EXPECT_EQ(caseOf<CreatorCutError>([&] {
                  inTransaction([&](SQLiteDatabase& database, const MorvaneProject& project) {
                      const EditingCutSnapshot snapshot = editingCutContext(database, project, first.id).snapshot;
                      const CreatorEditEvidence evidence = creatorEvidence(database, snapshot, std::nullopt);
                      appendCreatorOperation(database, project, snapshot, "undo", "edit_operation", "X", evidence,
                                             evidence, session, "X", std::nullopt, kNow);
                  });
              }),
              CreatorCutError::Case::invalidPlan);
}

} // namespace
} // namespace morvane::test
