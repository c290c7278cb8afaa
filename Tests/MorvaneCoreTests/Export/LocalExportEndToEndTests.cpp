/*
 * Runs the whole export path on a creator-edited cut and checks the database after each step with
 * sqlite3 queries. A cut is forked from the AI snapshot by excluding a member, edited again,
 * undone and redone, watched in full and approved. A further edit withdraws preview and approval
 * until the new plan is watched and approved, after which the request freezes the plan into
 * export_record and export_segment rows that later edits do not change. The coordinator then
 * renders through a fake renderer, the stored fingerprint is checked against sha256sum of the file
 * on disk, and the recovery report lists the export as available.
 */
#include "MorvaneCoreTests/Editing/CreatorEditTestSupport.h"
#include "MorvaneCoreTests/Editing/CutReviewTestSupport.h"
#include "MorvaneCoreTests/Export/ExportTestRenderers.h"

#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Export/ProjectExportCoordinator.h"
#include "MorvaneCore/Export/ProjectPackageStore+Export.h"
#include "MorvaneCore/Package/ProjectPackageStore+Backup.h"

namespace morvane::test {
namespace {

class LocalExportEndToEndTest : public CreatorEditFixture {
protected:
    // Playback is reported up to the snapshot's full duration, so the recorded completion covers
    // the whole plan and approval can follow.
    void previewInFull(const CutVariantID& id) const {
        CutPreviewCoverage coverage(cutPreview(store, at(), id));
        playPreview(coverage, coverage.snapshot().cut.durationUS);
        recordCompletedPreview(store, at(), coverage.completion());
    }
};

// From an AI cut to an exported file: fork by editing, undo and redo, watch
// in full, approve, request, render through the coordinator.
TEST_F(LocalExportEndToEndTest, AnEditedCutIsPreviewedApprovedAndExported) {
    // Excluding A from the AI snapshot forks a new creator cut rather than changing the AI cut, as
    // the kind check shows.
    const EditingCutSnapshot first = setIncluded(aiSnapshot(), A, false);
    ASSERT_EQ(first.kind, EditingCutKind::creator);
    const EditingCutSnapshot second = setIncluded(first, C, false);
    // Undo takes the current revision and must return the plan of the first edit; redo must bring
    // back the second edit's plan.
    const EditingCutSnapshot undone = undoEdit(store, at(), second.id, second.revision, second.id, session);
    EXPECT_EQ(undone.planHash, first.planHash);
    const EditingCutSnapshot cut = redoEdit(store, at(), undone.id, undone.revision, undone.id, session);
    EXPECT_EQ(cut.planHash, second.planHash);

    previewInFull(cut.id);
    approveCut(store, at(), cut.id, cut.revision, cut.planHash);
    // Both hash comparisons are done in SQL and give 1 when equal; the sqlite3 tool prints columns
    // joined by "|" with a trailing newline.
    EXPECT_EQ(sqlite3("SELECT s.previewed_plan_hash = c.resolved_plan_hash, s.approved_plan_hash = "
                      "c.resolved_plan_hash, s.approved_plan_hash FROM cut_review_state s JOIN cut_variant c ON "
                      "c.id = s.cut_variant_id WHERE c.id = '" + cut.id.rawValue + "'"),
              "1|1|" + cut.planHash + "\n");

    // One more edit withdraws both until the new plan is watched again.
    const EditingCutSnapshot edited = setIncluded(cut, D, false);
    // After the edit, previewed hash, approved hash and approval time are all null for this cut.
    EXPECT_EQ(sqlite3("SELECT previewed_plan_hash IS NULL, approved_plan_hash IS NULL, approved_at IS NULL FROM "
                      "cut_review_state WHERE cut_variant_id = '" + cut.id.rawValue + "'"),
              "1|1|1\n");
    // Approval of the new plan is refused with incompletePlayback because that plan has not been
    // watched.
    EXPECT_EQ(caseOf<CutPreviewError>([&] { approveCut(store, at(), edited.id, edited.revision, edited.planHash); }),
              CutPreviewError::Case::incompletePlayback);
    // A request for the unapproved plan is refused with approvalRequired before any record is
    // written.
    EXPECT_EQ(caseOf<LocalExportError>([&] {
                  requestExport(store, at(), edited.id, edited.revision, edited.planHash,
                                Location::file(folder / "early.mp4"));
              }),
              LocalExportError::Case::approvalRequired);
    previewInFull(edited.id);
    approveCut(store, at(), edited.id, edited.revision, edited.planHash);

    const ExportID id =
        requestExport(store, at(), edited.id, edited.revision, edited.planHash, Location::file(folder / "out.MP4"));
    EXPECT_EQ(sqlite3("SELECT status, render_plan_hash FROM export_record WHERE id = '" + id.rawValue + "'"),
              "requested|" + edited.planHash + "\n");
    // Expected segments follow the edited cut's ranges in order, with ordinals counting from 0.
    std::string expectedSegments;
    for (size_t i = 0; i < edited.ranges.size(); ++i) {
        const SourceMediaRange& range = edited.ranges[i];
        expectedSegments += std::to_string(i) + "|" + range.sourceClipID.rawValue + "|" +
                            std::to_string(range.startUS) + "|" + std::to_string(range.endUS) + "\n";
    }
    EXPECT_EQ(sqlite3("SELECT ordinal, source_clip_id, source_start_us, source_end_us FROM export_segment WHERE "
                      "export_record_id = '" + id.rawValue + "' ORDER BY ordinal"),
              expectedSegments);

    // Editing after the request leaves the frozen plan as it was.
    const LocalExportPlan frozen = exportPlan(store, at(), id);
    // Excluding B gives a new plan hash, yet the export's stored plan is read back unchanged.
    const EditingCutSnapshot later = setIncluded(edited, B, false);
    EXPECT_NE(later.planHash, edited.planHash);
    EXPECT_EQ(exportPlan(store, at(), id), frozen);
    EXPECT_EQ(frozen.planHash, edited.planHash);
    EXPECT_EQ(frozen.durationUS, edited.durationUS);

    // writingFile stores bytes at the destination and reports their sha256Hex as the fingerprint.
    const ProjectExportCoordinator coordinator(store, std::make_shared<FakeRenderer>(writingFile()));
    const LocalExportRecord record =
        Task<LocalExportRecord>::start([&] { return coordinator.run(at(), id); }).value();
    EXPECT_EQ(record.status, LocalExportRecord::Status::completed);
    std::string sum;
    // sha256sum prints the 64-digit digest before the file name, so substr(0, 64) keeps only the
    // digest for comparison with output_fingerprint.
    ASSERT_EQ(runCommand("sha256sum '" + (folder / "out.MP4").string() + "'", &sum), 0);
    EXPECT_EQ(sqlite3("SELECT status, output_fingerprint FROM export_record WHERE id = '" + id.rawValue + "'"),
              "completed|" + sum.substr(0, 64) + "\n");

    // The one completed export is listed with its id and is available because its file exists.
    const ProjectRecoveryReport report = recoveryReport(store, at());
    ASSERT_EQ(report.exports.size(), 1u);
    EXPECT_EQ(report.exports[0].id, id);
    EXPECT_EQ(report.exports[0].availability, ExportRecoveryStatus::Availability::available);
}

} // namespace
} // namespace morvane::test
