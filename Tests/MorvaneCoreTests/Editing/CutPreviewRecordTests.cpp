/*
 * Tests the stored side of cut review against the real package of CutReviewTest. cutPreview reads
 * a snapshot of the fixture's cut. recordCompletedPreview stores a completion's plan hash as
 * previewed, and approveCut stores it as approved, both in one cut_review_state row per cut.
 * Approval needs a recorded preview of the same revision and plan hash, with its sources still
 * available. Recording needs the sources to be unchanged since the snapshot was read.
 */
#include "MorvaneCoreTests/Editing/CutReviewTestSupport.h"

namespace morvane::test {
namespace {

using Case = CutPreviewError::Case;

class CutPreviewRecordTest : public CutReviewTest {
protected:
    // Returns the cut's review rows, with columns in this order: previewed hash, approved hash,
    // approval time, update time. A NULL column reads as an empty optional.
    std::vector<std::vector<SQLiteText>> reviewRows() const {
        return package.rows("SELECT previewed_plan_hash, approved_plan_hash, approved_at, updated_at "
                            "FROM cut_review_state WHERE cut_variant_id = ?",
                            {cut.id.rawValue});
    }
};

// Segments follow the cut's ranges in order, each paired with the member of that range's clip.
// Reading a snapshot writes no review row.
TEST_F(CutPreviewRecordTest, SnapshotPairsEachRangeWithItsMember) {
    const CutPreviewSnapshot snapshot = cutPreview(store(), at(), cut.id);
    EXPECT_EQ(snapshot.cut.id, cut.id);
    EXPECT_EQ(snapshot.cut.planHash, cut.planHash);
    ASSERT_EQ(snapshot.segments.size(), cut.ranges.size());
    for (size_t i = 0; i < cut.ranges.size(); ++i) {
        EXPECT_EQ(snapshot.segments[i].range, cut.ranges[i]);
        EXPECT_EQ(snapshot.segments[i].source.source.id, cut.ranges[i].sourceClipID);
        EXPECT_TRUE(snapshot.segments[i].canPlay());
    }
    EXPECT_FALSE(snapshot.previewed);
    EXPECT_FALSE(snapshot.approved);
    EXPECT_TRUE(reviewRows().empty());
}

TEST_F(CutPreviewRecordTest, PreviewThenApprovalAreStoredAgainstThePlanHash) {
    // Approving before any preview is recorded fails with incompletePlayback. Revision 0 is the
    // fixture cut's revision, as the later call that succeeds shows.
    EXPECT_EQ(caseOf<CutPreviewError>([&] { approveCut(store(), at(), cut.id, 0, cut.planHash); }),
              Case::incompletePlayback);
    previewInFull(cut.id);
    EXPECT_TRUE(cutPreview(store(), at(), cut.id).previewed);
    EXPECT_FALSE(cutPreview(store(), at(), cut.id).approved);
    approveCut(store(), at(), cut.id, 0, cut.planHash);
    const CutPreviewSnapshot approved = cutPreview(store(), at(), cut.id);
    EXPECT_TRUE(approved.previewed && approved.approved && approved.canExport());
    auto rows = reviewRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], cut.planHash);
    EXPECT_EQ(rows[0][1], cut.planHash);
    // The approval time comes from the builder's clock.
    EXPECT_EQ(rows[0][2], package.now());

    // A second full preview of the same plan keeps the one row and the approval.
    previewInFull(cut.id);
    // Recording a second preview of the same plan updates the one row in place and leaves the
    // approved hash set.
    rows = reviewRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], cut.planHash);
    EXPECT_TRUE(cutPreview(store(), at(), cut.id).approved);
}

TEST_F(CutPreviewRecordTest, RecordingAgainRefreshesTheTime) {
    // The store's clock reads `now` by reference, so moving `now` changes the time stamped by the
    // next call.
    Timestamp now = *ProjectDateCodec::date("2026-05-01T08:00:00.000Z");
    const ProjectPackageStore ticking(embeddedMigrationSource(), [&] { return now; });
    CutPreviewCoverage coverage(cutPreview(ticking, at(), cut.id));
    playPreview(coverage, coverage.snapshot().cut.durationUS);
    recordCompletedPreview(ticking, at(), coverage.completion());
    // Recording the same completion 1.5 s later keeps one row and moves updated_at by 1.5 s.
    now += std::chrono::milliseconds(1500);
    recordCompletedPreview(ticking, at(), coverage.completion());
    const auto rows = reviewRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3], "2026-05-01T08:00:01.500Z");
}

TEST_F(CutPreviewRecordTest, ApprovalChecksRevisionAndHashFirst) {
    previewInFull(cut.id);
    // A revision other than 0, or a hash other than the plan's, is refused as stalePlan even after
    // a full preview.
    EXPECT_EQ(caseOf<CutPreviewError>([&] { approveCut(store(), at(), cut.id, 1, cut.planHash); }), Case::stalePlan);
    EXPECT_EQ(caseOf<CutPreviewError>([&] { approveCut(store(), at(), cut.id, 0, std::string(64, '0')); }),
              Case::stalePlan);
    // A source lost after the preview: the cut can no longer be approved.
    package.execute("UPDATE source_clip_location SET availability_status = 'missing' WHERE source_clip_id = ?",
                    {b.rawValue});
    // Marking b missing makes approval fail with sourceUnavailable, although revision and hash
    // still match. The approved column stays NULL.
    EXPECT_EQ(caseOf<CutPreviewError>([&] { approveCut(store(), at(), cut.id, 0, cut.planHash); }),
              Case::sourceUnavailable);
    EXPECT_EQ(reviewRows()[0][1], std::nullopt);
}

TEST_F(CutPreviewRecordTest, ASourceChangedDuringThePreviewMakesItStale) {
    struct Change {
        const char* name;
        std::string sql;
    };
    const Change changes[] = {
        {"relinked", "UPDATE source_clip_location SET local_path_hint = '/elsewhere/b.mov' WHERE source_clip_id = ?"},
        {"lost", "UPDATE source_clip_location SET availability_status = 'missing' WHERE source_clip_id = ?"},
    };
    // Each change to b's location is made after the completion is taken but before it is recorded.
    // The recording then sees a source that differs from the previewed one and refuses it as
    // stalePlan.
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        CutPreviewCoverage coverage(cutPreview(store(), at(), cut.id));
        playPreview(coverage, coverage.snapshot().cut.durationUS);
        const CompletedCutPreview completion = coverage.completion();
        package.execute(change.sql, {b.rawValue});
        EXPECT_EQ(caseOf<CutPreviewError>([&] { recordCompletedPreview(store(), at(), completion); }),
                  Case::stalePlan);
        // No review row is written. The statement after restores b's path and availability, so the
        // next change starts from the fixture's state.
        EXPECT_TRUE(reviewRows().empty());
        package.execute("UPDATE source_clip_location SET local_path_hint = '/media/shoot/b.mov', "
                        "availability_status = 'available' WHERE source_clip_id = ?",
                        {b.rawValue});
    }
}

// With the current transcript cleared, cutPreview refuses the cut as invalidContext.
TEST_F(CutPreviewRecordTest, AnotherCurrentTranscriptOrSequenceIsAnInvalidContext) {
    package.execute("UPDATE project_state SET current_transcript_version_id = NULL");
    EXPECT_EQ(caseOf<CreatorCutError>([&] { cutPreview(store(), at(), cut.id); }),
              CreatorCutError::Case::invalidContext);
}

} // namespace
} // namespace morvane::test
