/*
 * Tests editingReview, which collects the current transcript's cuts into current and previous
 * lists, labels and numbers them, reports pointed-to cuts that fail to load, and picks the cut to
 * open first. It also tests editedCutDetails, which pairs a shown cut with its preview and its
 * undo/redo availability in a session. The fixture adds two runs, each with an AI cut, to the base
 * fixture's single run and cut. It stamps each run's request time an hour apart so that run3 is
 * the newest. The tests then change names, hashes or project_state pointers by SQL and read the
 * review again.
 */
#include "MorvaneCoreTests/Editing/CutReviewTestSupport.h"

#include "MorvaneCore/Editing/ProjectPackageStore+EditingReview.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"

namespace morvane::test {
namespace {

// Keeps input order, so each comparison checks the order of the list as well as its contents.
std::vector<CutVariantID> idsOf(const std::vector<EditingCutSnapshot>& cuts) {
    std::vector<CutVariantID> ids;
    for (const auto& cut : cuts) ids.push_back(cut.id);
    return ids;
}

// Three analysis runs requested an hour apart, each with its AI cut; the
// newest run and its cut are current.
class EditingReviewTest : public CutReviewTest {
protected:
    EditingReviewTest() {
        run2 = package.addAnalysisRun();
        cut2 = package.addCleanCut(run2);
        run3 = package.addAnalysisRun();
        cut3 = package.addCleanCut(run3);
        // run3's time has no fractional seconds, yet it must still sort as the newest of the
        // three.
        const std::pair<const AnalysisRunID*, const char*> times[] = {
            {&run, "2026-03-14T10:00:00.000Z"}, {&run2, "2026-03-14T11:00:00.000Z"}, {&run3, "2026-03-14T12:00:00Z"}};
        for (const auto& [id, time] : times) {
            package.execute("UPDATE analysis_run SET requested_at = ? WHERE id = ?", {time, id->rawValue});
        }
    }
    // Reads the review from the package as it is stored at at().
    EditingReviewSnapshot review() const { return editingReview(store(), at()); }

    AnalysisRunID run2, run3;
    CutFixtureCut cut2, cut3;
};

TEST_F(EditingReviewTest, AICutsOfThreeRunsAreLabelledNewestFirst) {
    const EditingReviewSnapshot snapshot = review();
    EXPECT_EQ(snapshot.review.transcriptID, package.transcript());
    // Only the newest run's cut is current; the older cuts go to previousCuts, newest first.
    EXPECT_EQ(idsOf(snapshot.cuts), std::vector{cut3.id});
    EXPECT_EQ(idsOf(snapshot.previousCuts), (std::vector{cut2.id, cut.id}));
    // Numbering counts from the newest: cut3 is 1, cut2 is 2 and cut is 3. Cuts from older runs
    // also carry the earlier-analysis part.
    EXPECT_EQ(snapshot.cutLabels.at(cut3.id), "AI Cut \xC2\xB7 1");
    EXPECT_EQ(snapshot.cutLabels.at(cut2.id), "AI Cut \xC2\xB7 Earlier analysis \xC2\xB7 2");
    EXPECT_EQ(snapshot.cutLabels.at(cut.id), "AI Cut \xC2\xB7 Earlier analysis \xC2\xB7 3");
    // cut2 has no stored name, is marked as an earlier analysis, and carries number 2.
    EXPECT_EQ(snapshot.cutLabelDetails.at(cut2.id), (CutLabel{std::nullopt, false, true, false, 2}));
    EXPECT_EQ(snapshot.currentCleanID, cut3.id);
    EXPECT_EQ(snapshot.currentCreatorID, std::nullopt);
    // With no creator cut, the current clean cut opens first.
    EXPECT_EQ(snapshot.defaultCutID, cut3.id);
    EXPECT_TRUE(snapshot.unavailableCuts.empty());
}

TEST_F(EditingReviewTest, StoredNamesAndAnotherCorrectionRevisionShowInTheLabel) {
    // This run uses a different correction revision and is stamped after run3, so it becomes the
    // newest.
    const AnalysisRunID corrected = package.addAnalysisRun("clean_analysis", std::nullopt, "revision-x");
    const CutFixtureCut named = package.addCleanCut(corrected);
    package.execute("UPDATE cut_variant SET display_name = 'Tight' WHERE id = ?", {named.id.rawValue});
    package.execute("UPDATE analysis_run SET requested_at = '2026-03-14T13:00:00.000Z' WHERE id = ?",
                    {corrected.rawValue});
    const EditingReviewSnapshot snapshot = review();
    // The stored name replaces the AI Cut wording, and the different corrections add a suffix in
    // place of the earlier-analysis part.
    EXPECT_EQ(snapshot.cutLabels.at(named.id), "Tight \xC2\xB7 1 \xC2\xB7 Different display corrections");
    EXPECT_EQ(snapshot.cutLabelDetails.at(named.id), (CutLabel{"Tight", false, false, true, 1}));
    // cut3 moves to number 2 and is now marked as earlier.
    EXPECT_EQ(snapshot.cutLabels.at(cut3.id), "AI Cut \xC2\xB7 Earlier analysis \xC2\xB7 2");
}

TEST_F(EditingReviewTest, TheCreatorCutOpensFirstOnlyWhenItsAnalysisIsCurrent) {
    // A creator cut forked from cut3 under run3, keeping only cut3's first range.
    const CutFixtureCut creator = package.addCreatorCut(cut3.id, run3, {cut3.ranges.front()});
    package.execute("UPDATE cut_variant SET display_name = 'Mine' WHERE id = ?", {creator.id.rawValue});
    EditingReviewSnapshot snapshot = review();
    // A creator cut of the current run joins the current list after its AI parent.
    EXPECT_EQ(idsOf(snapshot.cuts), (std::vector{cut3.id, creator.id}));
    EXPECT_EQ(snapshot.defaultCutID, creator.id);
    EXPECT_EQ(snapshot.currentCreatorID, creator.id);
    // The stored name 'Mine' is not used for a creator cut; its label starts with the Creator Cut
    // wording instead.
    EXPECT_EQ(snapshot.cutLabelDetails.at(creator.id).displayName, std::nullopt);
    EXPECT_TRUE(snapshot.cutLabels.at(creator.id).starts_with("Creator Cut \xC2\xB7 "));

    // A newer run whose parent is the creator cut's run: still current.
    const AnalysisRunID child = package.addAnalysisRun("clean_analysis", run3);
    package.execute("UPDATE analysis_run SET parent_analysis_run_id = NULL WHERE id = ?", {child.rawValue});
    package.execute("UPDATE analysis_run SET parent_analysis_run_id = ? WHERE id = ?", {child.rawValue, run3.rawValue});
    // The links are rewired so that run3's parent becomes the new run and the new run has no
    // parent. Because the runs are linked, the creator cut still opens first.
    EXPECT_EQ(review().defaultCutID, creator.id);

    // A run the creator cut has no relation to: the clean cut opens.
    package.execute("UPDATE project_state SET current_analysis_run_id = ?", {run2.rawValue});
    // Once run2, which is unrelated to run3, is the current run, the AI cut opens first and the
    // creator cut counts as an earlier analysis.
    snapshot = review();
    EXPECT_EQ(snapshot.defaultCutID, cut3.id);
    EXPECT_TRUE(snapshot.cutLabelDetails.at(creator.id).earlierAnalysis);
    package.execute("UPDATE project_state SET current_analysis_run_id = NULL");
    // With no current-run pointer at all, the creator cut is still not preferred.
    EXPECT_EQ(review().defaultCutID, cut3.id);
}

TEST_F(EditingReviewTest, AUnloadablePointedToCutIsReportedAndTheOthersStillLoad) {
    // Writes a hash that does not match the creator cut's plan, so that cut fails to load.
    const CutFixtureCut creator = package.addCreatorCut(cut3.id, run3, {cut3.ranges.front()});
    package.execute("UPDATE cut_variant SET resolved_plan_hash = ? WHERE id = ?",
                    {std::string(64, '0'), creator.id.rawValue});
    // An unloadable cut no pointer names is left out without a report.
    package.execute("UPDATE cut_variant SET resolved_plan_hash = ? WHERE id = ?", {std::string(64, '0'), cut2.id.rawValue});
    const EditingReviewSnapshot snapshot = review();
    // Both failing cuts drop out of the lists; cut2 is not reported because no pointer names it.
    EXPECT_EQ(idsOf(snapshot.cuts), std::vector{cut3.id});
    EXPECT_EQ(idsOf(snapshot.previousCuts), std::vector{cut.id});
    ASSERT_EQ(snapshot.unavailableCuts.size(), 1u);
    EXPECT_EQ(snapshot.unavailableCuts[0].id, creator.id);
    EXPECT_EQ(snapshot.unavailableCuts[0].kind, "Creator Cut");
    // Loads the failing cut directly and keeps its exception message, to compare it with the
    // reason the review reports.
    const std::string reason = [&] {
        SQLiteDatabase database(at() / "state.sqlite", false, true);
        try {
            editingCutContext(database, store().read(at()), creator.id);
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string();
    }();
    EXPECT_FALSE(reason.empty());
    // The review reports exactly the message the direct load throws.
    EXPECT_EQ(snapshot.unavailableCuts[0].reason, reason);
    EXPECT_EQ(snapshot.defaultCutID, cut3.id);
    // Failing cuts are labelled and counted too.
    EXPECT_EQ(snapshot.cutLabelDetails.size(), 4u);
}

TEST_F(EditingReviewTest, PointedToCutsOfAnEarlierTranscriptAreLeftOut) {
    // A new transcript of the same clips becomes current; the cuts stay with
    // the old one.
    TranscriptionOutput output;
    output.completedClipIDs = {a, b};
    // A single new utterance on a. Sealing this transcript makes it current, while the cuts stay
    // with the old transcript.
    output.utterances = {TranscriptionUtterance{a, "new", 0, 1'000'000, {{"new", 0, 1'000'000, std::nullopt, {}}}, {}}};
    package.sealTranscript(output);
    package.execute("UPDATE project_state SET current_ai_clean_cut_id = ?", {cut3.id.rawValue});
    // Every cut belongs to the old transcript, so all the lists and label maps are empty.
    const EditingReviewSnapshot snapshot = review();
    EXPECT_EQ(snapshot.review.transcriptID, package.transcript());
    EXPECT_TRUE(snapshot.cuts.empty());
    EXPECT_TRUE(snapshot.previousCuts.empty());
    EXPECT_TRUE(snapshot.unavailableCuts.empty());
    EXPECT_TRUE(snapshot.cutLabels.empty());
    // defaultCutID still follows the current_ai_clean_cut_id pointer, even though that cut is not
    // listed.
    EXPECT_EQ(snapshot.defaultCutID, cut3.id);
}

TEST_F(EditingReviewTest, WithoutATranscriptTheReviewFails) {
    package.execute("UPDATE project_state SET current_transcript_version_id = NULL");
    EXPECT_ANY_THROW(review());
}

TEST_F(EditingReviewTest, DetailsOfTheShownCut) {
    const EditSessionID session = package.addEditSession();
    const EditingCutSnapshot ai = editingCut(store(), at(), cut3.id);
    EditedCutDetails details = editedCutDetails(store(), at(), ai, session);
    // Before any edit, the preview equals cutPreview's result and neither undo nor redo is
    // available.
    EXPECT_EQ(details.preview, cutPreview(store(), at(), cut3.id));
    EXPECT_EQ(details.history, (EditHistoryAvailability{false, false}));

    const UtteranceID line(package.utteranceIDs()[1]);
    // Excluding u1 from the AI cut, with no current creator cut given, yields a new edited
    // snapshot in this session.
    const EditingCutSnapshot edited = setUtteranceIncluded(store(), at(), ai.id, ai.revision, std::nullopt, line,
                                                           false, session);
    details = editedCutDetails(store(), at(), edited, session);
    // One edit in this session makes undo available; redo is still unavailable.
    EXPECT_EQ(details.history, (EditHistoryAvailability{true, false}));
    EXPECT_EQ(details.preview.cut, edited);
    EXPECT_FALSE(details.preview.previewed);

    EditingCutSnapshot older = edited;
    // A snapshot one revision behind the stored cut is refused as staleRevision.
    older.revision -= 1;
    EXPECT_EQ(caseOf<CreatorCutError>([&] { editedCutDetails(store(), at(), older, session); }),
              CreatorCutError::Case::staleRevision);
    // addEditSession(false) gives a session that editedCutDetails refuses as invalidSession.
    const EditSessionID closed = package.addEditSession(false);
    EXPECT_EQ(caseOf<EditHistoryError>([&] { editedCutDetails(store(), at(), edited, closed); }),
              EditHistoryError::Case::invalidSession);
}

} // namespace
} // namespace morvane::test
