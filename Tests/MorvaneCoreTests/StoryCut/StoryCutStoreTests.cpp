/*
 * Exercises the store side of story cuts against the fixture package, whose current clean cut runs
 * 400 s. beginStoryCut validates the request, then writes an analysis run and a running processing
 * stage whose output_ref_json holds the request as evidence. completeStoryCut turns that running
 * run into a stored story cut with one section per proposed block, and failStoryCut ends it as
 * failed or cancelled; each needs the run id that beginStoryCut returned. storyCut reads a cut
 * back and checks the stored evidence, while section and utterance edits fork creator cuts that
 * keep the story part and the edit log.
 */
#include "MorvaneCoreTests/StoryCut/StoryCutFixture.h"

#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditingReview.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Relink.h"
#include "MorvaneCore/StoryCut/StoryCutPlan.h"

namespace morvane::test {
namespace {

using StoryCase = StoryCutError::Case;

// Adds one helper so tests that only need an already stored story cut skip the begin and complete
// steps.
class StoryCutStore : public StoryCutFixture {
protected:
    // A story cut stored from the fixture's proposal.
    StoryCutSnapshot stored() {
        // Completion finds its request only through the run id that begin returned, so begin must
        // come first.
        const StoryCutInput input = begin();
        return completeStoryCut(store, at(), input.runID, proposal());
    }
};

// Checks both the evidence JSON byte for byte and the columns of the run and stage rows that one
// begin writes.
TEST_F(StoryCutStore, BeginStoresTheRequestAsEvidenceAndReturnsIt) {
    // 400 s is the clean cut's ranges summed: a 0-300 gives 300, b 0-40 gives 40 and b 100-160
    // gives 60.
    ASSERT_EQ(clean.durationUS, seconds(400));
    const StoryCutInput input = begin();

    // Every line in reading order, corrected text, kept time (0 when removed).
    std::string lines;
    // Kept time is each line's overlap with the clean cut: U10 sits at b 40-100, which the cut
    // leaves out, so 0. U2 carries its corrected text, and every "/" shows as the JSON escape
    // "\/".
    const std::vector<std::pair<std::string, int64_t>> expected{
        {"Opening \\/ hello", 20}, {"One", 60},   {"第二段 \\/ two", 60}, {"Three", 50}, {"Four", 60}, {"Five", 10},
        {"Six", 10},               {"Seven", 8},  {"Eight", 10},          {"Nine", 40},  {"Ten", 0}};
    // The comma goes before every entry but the first. The keys, here and in the golden below,
    // stand in alphabetical order.
    for (size_t i = 0; i < expected.size(); ++i) {
        lines += std::string(i ? "," : "") + "{\"id\":\"" + U[i].rawValue +
                 "\",\"includedDurationUS\":" + std::to_string(seconds(expected[i].second)) + ",\"text\":\"" +
                 expected[i].first + "\"}";
    }
    // The standard target appears in the evidence as 180 s to 300 s.
    const std::string golden =
        "{\"input\":{\"cleanCutID\":\"" + clean.id.rawValue +
        "\",\"cleanDurationUS\":400000000,\"configuration\":{\"model\":\"story-model\",\"provider\":\"fake\","
        "\"version\":\"story-1\"},\"runID\":\"" +
        input.runID.rawValue + "\",\"target\":{\"maximumUS\":300000000,\"minimumUS\":180000000},\"utterances\":[" +
        lines + "]},\"version\":1}";
    // A fresh stage has no error code, progress "0.0" and the evidence as its output reference.
    EXPECT_EQ(stage(input.runID), (std::vector<SQLiteText>{"running", std::nullopt, "0.0", golden}));
    // Decoding the stored evidence must give back exactly the input begin returned.
    EXPECT_EQ(input, decodeStoryEvidence(parseJSON(golden)).input);

    const auto runRow = package.rows(
        "SELECT recording_session_id, sequence_revision_id, transcript_version_id, correction_revision_id, "
        "parent_analysis_run_id, run_kind, analysis_configuration_version, model_provider, model_name, target_min_us, "
        "target_max_us, requested_at, sealed_at FROM analysis_run WHERE id = ?",
        {input.runID.rawValue});
    ASSERT_EQ(runRow.size(), 1u);
    // The parent run is the clean run and the correction revision is carried over. requested_at is
    // compared with itself, so any value passes, but sealed_at must still be null before
    // completion.
    EXPECT_EQ(runRow[0], (std::vector<SQLiteText>{package.project().recordingSessionID.rawValue,
                                                  package.sequence().id.rawValue, package.transcript().rawValue,
                                                  correction.rawValue, run.rawValue, "story_cut_generation", "story-1",
                                                  "fake", "story-model", "180000000", "300000000",
                                                  runRow[0][11], std::nullopt}));
    const auto stageRow = package.rows(
        "SELECT id, input_fingerprint, created_at, started_at, updated_at FROM processing_stage WHERE "
        "analysis_run_id = ?",
        {input.runID.rawValue});
    // The stage fingerprint is the clean cut's plan hash, which completion later compares against.
    EXPECT_EQ(stageRow[0][1], clean.planHash);
    // Stage ids are upper-case UUID text, run ids lower-case.
    EXPECT_TRUE(isUUIDText(*stageRow[0][0], UUIDLetters::upper));
    EXPECT_TRUE(isUUIDText(input.runID.rawValue, UUIDLetters::lower));
    // One stamp for every time the request writes.
    EXPECT_EQ(stageRow[0][2], runRow[0][11]);
    EXPECT_EQ(stageRow[0][3], runRow[0][11]);
    EXPECT_EQ(stageRow[0][4], runRow[0][11]);
}

// Every refusal here must leave the run and stage counts unchanged.
TEST_F(StoryCutStore, BeginRefusesBadRequestsAndWritesNothing) {
    // Checked before the package is opened: no package is needed.
    const std::filesystem::path nowhere = folder / "missing.morvane";
    // The package path does not exist, so these cases show target and configuration are checked
    // before anything is opened.
    const auto refusal = [&](const StoryTargetRange& target, const StoryConfiguration& configuration) {
        return caseOf<StoryCutError>([&] { beginStoryCut(store, nowhere, clean.id, target, configuration); });
    };
    // A zero minimum is refused, and so is a minimum above the maximum on the next line.
    EXPECT_EQ(refusal({0, seconds(300)}, configuration()), StoryCase::invalidTarget);
    EXPECT_EQ(refusal({seconds(2), seconds(1)}, configuration()), StoryCase::invalidTarget);
    // A model or version made only of whitespace is an invalid context.
    EXPECT_EQ(refusal({1, 1}, {"story-1", "fake", "   "}), StoryCase::invalidContext);
    EXPECT_EQ(refusal({1, 1}, {"\n", "fake", "m"}), StoryCase::invalidContext);

    // Counts are taken here and compared at the end, after the remaining refused begins.
    const auto runs = count("analysis_run");
    const auto stages = count("processing_stage");
    // Not the current clean cut any more.
    const CutFixtureCut newer = package.addCleanCut(run);
    EXPECT_EQ(caseOf<StoryCutError>([&] { begin(); }), StoryCase::invalidContext);
    package.execute("UPDATE project_state SET current_ai_clean_cut_id = ?", {clean.id.rawValue});
    // A story request from a story cut's lineage is refused too: only clean cuts.
    const CutFixtureCut creator = package.addCreatorCut(clean.id, run, clean.ranges);
    EXPECT_EQ(caseOf<StoryCutError>(
                  [&] { beginStoryCut(store, at(), creator.id, StoryTargetRange::standard(), configuration()); }),
              StoryCase::invalidContext);
    // A clip the cut needs is missing.
    markSourceMissing(package.store(), at(), b, "gone", package.sequence().id, "/media/shoot/b.mov");
    // A missing source surfaces as CreatorCutError, not StoryCutError.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { begin(); }), CreatorCutError::Case::sourceUnavailable);
    EXPECT_EQ(count("analysis_run"), runs);
    EXPECT_EQ(count("processing_stage"), stages);
    (void)newer;
}

// One successful completion goes first, so the stored row counts below include exactly one story
// cut.
TEST_F(StoryCutStore, CompletionRefusesARunThatIsNotRunningOrNoLongerMatches) {
    const StoryCutInput done = begin();
    completeStoryCut(store, at(), done.runID, proposal());
    // Once completed, the run is no longer running, so a second completion or a later fail is
    // invalidState.
    EXPECT_EQ(caseOf<StoryCutError>([&] { completeStoryCut(store, at(), done.runID, proposal()); }),
              StoryCase::invalidState);
    EXPECT_EQ(caseOf<StoryCutError>([&] { failStoryCut(store, at(), done.runID, false); }), StoryCase::invalidState);
    // An unknown run id is invalidContext rather than invalidState.
    EXPECT_EQ(caseOf<StoryCutError>([&] { failStoryCut(store, at(), AnalysisRunID("nope"), false); }),
              StoryCase::invalidContext);
    // Each refused completion below must leave these six table counts as they are.
    const auto counts = storedCounts();

    const StoryCutInput altered = begin();
    package.execute("UPDATE processing_stage SET input_fingerprint = 'other' WHERE analysis_run_id = ?",
                    {altered.runID.rawValue});
    // Completion recomputes the fingerprint and refuses a stage whose stored one differs.
    EXPECT_EQ(caseOf<StoryCutError>([&] { completeStoryCut(store, at(), altered.runID, proposal()); }),
              StoryCase::invalidContext);

    const StoryCutInput corrected = begin();
    package.execute("UPDATE transcript_correction SET corrected_text = 'changed' WHERE correction_revision_id = ?",
                    {correction.rawValue});
    // Changing the correction after begin also breaks the match. The text is restored next, so
    // that only the missing clip fails the following completion.
    EXPECT_EQ(caseOf<StoryCutError>([&] { completeStoryCut(store, at(), corrected.runID, proposal()); }),
              StoryCase::invalidContext);
    package.execute("UPDATE transcript_correction SET corrected_text = '第二段 / two' WHERE correction_revision_id = ?",
                    {correction.rawValue});
    markSourceMissing(package.store(), at(), b, "gone", package.sequence().id, "/media/shoot/b.mov");
    EXPECT_EQ(caseOf<CreatorCutError>([&] { completeStoryCut(store, at(), corrected.runID, proposal()); }),
              CreatorCutError::Case::sourceUnavailable);
    // Nothing is written by the refused completions, and the stage stays running, so it can still
    // be ended below.
    EXPECT_EQ(storedCounts(), counts);
    EXPECT_EQ(stage(corrected.runID)[0], "running");

    // Keeps only status and error_code of the stage.
    const auto ending = [&](const AnalysisRunID& id) {
        const auto row = stage(id);
        return std::vector<SQLiteText>{row[0], row[1]};
    };
    // true means cancelled, and the error code is then "cancelled" too.
    failStoryCut(store, at(), corrected.runID, true);
    EXPECT_EQ(ending(corrected.runID), (std::vector<SQLiteText>{"cancelled", "cancelled"}));
    // false records a failure with story_generation_failed.
    failStoryCut(store, at(), altered.runID, false);
    EXPECT_EQ(ending(altered.runID), (std::vector<SQLiteText>{"failed", "story_generation_failed"}));
    // A failed run stays unsealed.
    EXPECT_EQ(package.rows("SELECT sealed_at FROM analysis_run WHERE id = ?", {altered.runID.rawValue})[0][0],
              std::nullopt);
}

// After begin the project's current transcript changes. Completion still stores and seals the cut
// but leaves the story cut pointer unset.
TEST_F(StoryCutStore, AProjectThatMovedOnKeepsItsPointerAndGetsTheCutSealed) {
    const StoryCutInput input = begin();
    package.execute("UPDATE project_state SET current_transcript_version_id = 'another'");
    const StoryCutSnapshot story = completeStoryCut(store, at(), input.runID, proposal());
    EXPECT_EQ(storyPointer(), std::nullopt);
    const auto row = package.rows("SELECT c.sealed_at, c.lifecycle_status, a.sealed_at FROM cut_variant c JOIN "
                                  "analysis_run a ON a.id = c.origin_analysis_run_id WHERE c.id = ?",
                                  {story.cut.id.rawValue});
    ASSERT_TRUE(row[0][0]);
    // The cut's sealed_at must equal the run's and be non-null, with the cut ready.
    EXPECT_EQ(row[0], (std::vector<SQLiteText>{row[0][0], "ready", row[0][0]}));
}

// A 400 s or 450 s maximum is at or above the 400 s clean cut, so no section is applied and the
// ranges stay the clean ones.
TEST_F(StoryCutStore, CleanCutsAtOrBelowTheMaximumAreNotShortened) {
    for (const int64_t maximum : {seconds(400), seconds(450)}) {
        const StoryCutInput input = begin({seconds(180), maximum});
        const StoryCutSnapshot story = completeStoryCut(store, at(), input.runID, proposal());
        EXPECT_EQ(story.cut.ranges, clean.ranges);
        for (const StorySectionSnapshot& section : story.sections) EXPECT_FALSE(section.applied) << maximum;
        // Every recommendation of the run records a zero delta with the reason
        // preserved_for_safety.
        EXPECT_EQ(package.rows("SELECT DISTINCT duration_delta_us, reason_code FROM ai_recommendation WHERE "
                               "analysis_run_id = ?",
                               {input.runID.rawValue}),
                  (std::vector<std::vector<SQLiteText>>{{"0", "preserved_for_safety"}}));
        // The explanation wraps the proposal's own text between a range sentence and a not-applied
        // sentence.
        EXPECT_EQ(story.explanation, "Within the requested range. Tightened the middle. Some suggestions were not "
                                     "applied to preserve content.");
    }
}

TEST_F(StoryCutStore, ReadsBackAStoryCutAndACreatorCutForkedFromIt) {
    const StoryCutSnapshot story = stored();
    // Reading back must reproduce the snapshot completion returned.
    EXPECT_EQ(storyCut(store, at(), story.cut.id), story);
    EXPECT_EQ(story.cut.kind, EditingCutKind::story);
    EXPECT_EQ(story.target, StoryTargetRange::standard());
    // Applied S1 (60 s), S2 (60 s) and S4 (10 s) take 400 s down to 270 s, inside 180-300 s.
    EXPECT_EQ(story.targetStatus, StoryTargetStatus::withinRange);
    ASSERT_EQ(story.sections.size(), 7u);
    EXPECT_EQ(story.sections[0].utteranceIDs, std::vector<UtteranceID>{U[1]});
    // S3 spans U3 and U4, which adjoin, so it is one range a 150-260.
    EXPECT_EQ(story.sections[2].ranges, (std::vector<SourceMediaRange>{R(a.rawValue, seconds(150), seconds(260))}));
    // Sections left out get storyNotAppliedSuffix appended to their reason.
    EXPECT_EQ(story.sections[2].reason, std::string("Long digression") + storyNotAppliedSuffix);

    // The creator removes U3 of the not-applied section S3: it becomes partial.
    const EditingCutSnapshot fork =
        setUtteranceIncluded(store, at(), story.cut.id, 0, std::nullopt, U[3], false, session);
    // Removing one line forks a new cut, and storyCut still reads the story part from that fork.
    const StoryCutSnapshot forked = storyCut(store, at(), fork.id);
    EXPECT_EQ(forked.cut, fork);
    // A fork's explanation is the original one with a prefix.
    EXPECT_EQ(forked.explanation, "Original Story proposal: " + story.explanation);
    // U4 stays in, so S3 is partly included yet still counted as not applied.
    EXPECT_EQ(forked.sections[2].inclusion, UtteranceInclusion::partial);
    EXPECT_FALSE(forked.sections[2].applied);
    EXPECT_EQ(forked.sections[0].inclusion, UtteranceInclusion::excluded);
    EXPECT_TRUE(forked.sections[0].applied);
    // 270 s minus U3's 50 s is 220 s, still within range.
    EXPECT_EQ(forked.targetStatus, StoryTargetStatus::withinRange);

    // A clean cut is no story cut; a story whose run did not succeed is unreadable.
    EXPECT_EQ(caseOf<StoryCutError>([&] { storyCut(store, at(), clean.id); }), StoryCase::invalidContext);
    package.execute("UPDATE processing_stage SET status = 'failed' WHERE analysis_run_id = ?",
                    {story.cut.analysisRunID.rawValue});
    // Once its stage is marked failed, the story is refused as invalidState.
    EXPECT_EQ(caseOf<StoryCutError>([&] { storyCut(store, at(), story.cut.id); }), StoryCase::invalidState);
}

// Ordinals are read back after being rewritten so that text order and number order differ.
TEST_F(StoryCutStore, SectionsAndMembersPastTheTenthComeBackInOrder) {
    // Ordinals are stored as decimal text; read back in text order, "10"
    // would come before "2".
    const StoryCutSnapshot story = stored();
    const std::string runID = story.cut.analysisRunID.rawValue;
    // The ids are listed in the order completion stored them, one per section.
    const auto ids = package.rows("SELECT id FROM ai_recommendation WHERE analysis_run_id = ? ORDER BY "
                                  "recommendation_ordinal",
                                  {runID});
    // As text, "100" < "11" < "2", so only a numeric sort keeps S1..S7 in place.
    const std::vector<std::string> ordinals{"2", "3", "9", "10", "11", "20", "100"};
    for (size_t i = 0; i < ids.size(); ++i) {
        package.execute("UPDATE ai_recommendation SET recommendation_ordinal = ? WHERE id = ?", {ordinals[i], ids[i][0]});
    }
    // Members of S6 (U7, U8) at ordinals 2 and 10.
    package.execute("UPDATE recommendation_target_utterance SET target_ordinal = '10' WHERE utterance_id = ?",
                    {U[8].rawValue});
    package.execute("UPDATE recommendation_target_utterance SET target_ordinal = '2' WHERE utterance_id = ?",
                    {U[7].rawValue});
    // The read must return the sections in the same order despite the rewritten ordinals.
    const StoryCutSnapshot read = storyCut(store, at(), story.cut.id);
    EXPECT_EQ(read.sections, story.sections);

    // Eleven sections of one line each, and one section of all eleven.
    StoryCutProposal single{{}, "Every line."};
    StoryCutProposal whole{{section({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "All")}, "One block."};
    for (size_t line = 0; line < U.size(); ++line) single.sections.push_back(section({line}, "Line"));
    // Each proposal needs its own run, so begin() is called again.
    const StoryCutSnapshot eleven = completeStoryCut(store, at(), begin().runID, single);
    ASSERT_EQ(eleven.sections.size(), 11u);
    for (size_t line = 0; line < U.size(); ++line) {
        EXPECT_EQ(eleven.sections[line].utteranceIDs, std::vector<UtteranceID>{U[line]}) << line;
    }
    EXPECT_EQ(storyCut(store, at(), eleven.cut.id), eleven);
    const StoryCutSnapshot block = completeStoryCut(store, at(), begin().runID, whole);
    // The single section keeps all eleven members in order past the tenth.
    EXPECT_EQ(storyCut(store, at(), block.cut.id).sections.at(0).utteranceIDs, U);
}

// Each damaged evidence or row must make the read refuse. The original evidence is put back
// between cases.
TEST_F(StoryCutStore, StoredDamageIsRefusedOnRead) {
    const StoryCutSnapshot story = stored();
    const std::string runID = story.cut.analysisRunID.rawValue;
    const SQLiteText evidence = stage(story.cut.analysisRunID)[3];
    const auto readCase = [&] { return caseOf<StoryCutError>([&] { storyCut(store, at(), story.cut.id); }); };
    const auto setEvidence = [&](const std::string& text) {
        package.execute("UPDATE processing_stage SET output_ref_json = ? WHERE analysis_run_id = ?", {text, runID});
    };
    // Replaces the first occurrence of from in the original evidence, not in whatever is stored
    // now.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = *evidence;
        text.replace(text.find(from), from.size(), to);
        return text;
    };

    // An evidence version other than 1 is refused.
    setEvidence(replaced("\"version\":1}", "\"version\":2}"));
    EXPECT_EQ(readCase(), StoryCase::invalidState);
    // An evidence model that no longer matches the run row is refused as invalidState.
    setEvidence(replaced("\"model\":\"story-model\"", "\"model\":\"other\""));
    EXPECT_EQ(readCase(), StoryCase::invalidState);
    setEvidence("not json");
    EXPECT_EQ(readCase(), StoryCase::invalidState);
    // Target 0 in the evidence and the run row alike.
    setEvidence(replaced("\"minimumUS\":180000000", "\"minimumUS\":0"));
    package.execute("UPDATE analysis_run SET target_min_us = 0 WHERE id = ?", {runID});
    // When evidence and run row agree on a zero minimum, the refusal is about the target itself.
    EXPECT_EQ(readCase(), StoryCase::invalidTarget);
    package.execute("UPDATE analysis_run SET target_min_us = 180000000 WHERE id = ?", {runID});
    // Unknown keys are ignored.
    setEvidence(replaced("\"version\":1}", "\"version\":1,\"zzz\":{\"x\":1}}"));
    // Extra keys do not affect the read, and it succeeds.
    EXPECT_EQ(readCase(), std::nullopt);
    setEvidence(*evidence);

    // A section whose first member is not its stored start.
    const std::string s6 = *package.rows("SELECT id FROM ai_recommendation WHERE analysis_run_id = ? AND "
                                         "recommendation_ordinal = 5",
                                         {runID})[0][0];
    package.execute("UPDATE ai_recommendation SET contiguous_start_utterance_id = ? WHERE id = ?",
                    {U[8].rawValue, s6});
    // The S6 row at ordinal 5 now names U8 as its start while its first member is U7.
    EXPECT_EQ(readCase(), StoryCase::invalidState);
    package.execute("UPDATE ai_recommendation SET contiguous_start_utterance_id = ? WHERE id = ?",
                    {U[7].rawValue, s6});
    // A member without an utterance.
    package.execute("UPDATE recommendation_target_utterance SET utterance_id = NULL WHERE recommendation_id = ? AND "
                    "target_ordinal = 1",
                    {s6});
    // A member without an utterance fails in the clean cut analysis reading, hence CleanCutError.
    EXPECT_EQ(caseOf<CleanCutError>([&] { storyCut(store, at(), story.cut.id); }),
              CleanCutError::Case::invalidAnalysis);
}

// S3 covers a 150-260, so removing it cuts 110 s from the 270 s story cut.
TEST_F(StoryCutStore, RemovingAndRestoringASectionIsOneLoggedEditUndoReverses) {
    const StoryCutSnapshot story = stored();
    const StorySectionID s3 = story.sections[2].id;
    // Editing revision 0 of the story cut forks a creator cut rather than changing the story cut.
    const EditingCutSnapshot removed =
        setStorySectionIncluded(store, at(), story.cut.id, 0, std::nullopt, s3, false, session);
    EXPECT_EQ(removed.kind, EditingCutKind::creator);
    EXPECT_EQ(removed.durationUS, seconds(270 - 110));
    EXPECT_EQ(removed.utteranceStates.at(U[3]), UtteranceInclusion::excluded);
    const auto log = [&] {
        return package.rows("SELECT operation_kind, target_kind, target_id FROM edit_operation ORDER BY created_at");
    };
    // The log holds exactly one entry, and the section's link on the fork is marked overridden by
    // the creator.
    EXPECT_EQ(log(), (std::vector<std::vector<SQLiteText>>{{"remove_story_section", "story_section", s3.rawValue}}));
    // The section's links on the new cut are the creator's now.
    EXPECT_EQ(package.rows("SELECT application_state, decision_source FROM cut_variant_recommendation l JOIN "
                           "ai_recommendation r ON r.id = l.recommendation_id WHERE l.cut_variant_id = ? AND r.id = ?",
                           {removed.id.rawValue, s3.rawValue}),
              (std::vector<std::vector<SQLiteText>>{{"overridden", "creator"}}));

    // Removing it again changes nothing; restoring brings it back.
    EXPECT_EQ(setStorySectionIncluded(store, at(), removed.id, 1, removed.id, s3, false, session), removed);
    // Removing it again on revision 1 returned the same snapshot. Restoring then moves to revision
    // 2, with the story ranges back.
    const EditingCutSnapshot restored = restoreStorySection(store, at(), removed.id, 1, removed.id, s3, session);
    EXPECT_EQ(restored.revision, 2);
    EXPECT_EQ(restored.ranges, story.cut.ranges);
    EXPECT_EQ(log().back(), (std::vector<SQLiteText>{"restore_story_section", "story_section", s3.rawValue}));

    // Undo returns to the removed state, and the section reads as excluded again.
    const EditingCutSnapshot undone = undoEdit(store, at(), restored.id, 2, restored.id, session);
    EXPECT_EQ(undone.ranges, removed.ranges);
    EXPECT_EQ(storyCut(store, at(), undone.id).sections[2].inclusion, UtteranceInclusion::excluded);

    // The section with non-speech between its lines cannot be removed; an
    // unknown section is no target; a clean cut has no story.
    EXPECT_EQ(caseOf<CreatorCutError>([&] {
                  // S6 holds the 288-290 gap between U7 and U8, and that non-speech blocks its
                  // removal.
                  setStorySectionIncluded(store, at(), undone.id, 3, undone.id, story.sections[5].id, false, session);
              }),
              CreatorCutError::Case::overlappingContent);
    EXPECT_EQ(caseOf<CreatorCutError>([&] {
                  setStorySectionIncluded(store, at(), undone.id, 3, undone.id, StorySectionID("none"), false, session);
              }),
              CreatorCutError::Case::invalidContext);
    EXPECT_EQ(caseOf<StoryCutError>([&] {
                  // On a clean cut the failure is a StoryCutError, unlike the creator errors
                  // above.
                  setStorySectionIncluded(store, at(), clean.id, 0, undone.id, s3, false, session);
              }),
              StoryCase::invalidContext);
}

// Edited cut details carry a story part only for cuts that have one.
TEST_F(StoryCutStore, TheEditedCutsDetailsCarryTheStoryPart) {
    const StoryCutSnapshot story = stored();
    const EditedCutDetails details = editedCutDetails(store, at(), story.cut, session);
    ASSERT_TRUE(details.story);
    EXPECT_EQ(*details.story, story);
    EXPECT_FALSE(editedCutDetails(store, at(), editingCut(store, at(), clean.id), session).story);
    const EditingCutSnapshot fork =
        setStorySectionIncluded(store, at(), story.cut.id, 0, std::nullopt, story.sections[2].id, false, session);
    const EditedCutDetails forked = editedCutDetails(store, at(), fork, session);
    ASSERT_TRUE(forked.story);
    EXPECT_TRUE(forked.story->sections[2].applied);
    // The removal is an edit, so undo is available on the fork.
    EXPECT_TRUE(forked.history.canUndo);
}

} // namespace
} // namespace morvane::test
