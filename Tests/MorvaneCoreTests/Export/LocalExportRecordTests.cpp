/*
 * Tests the store functions for export records without a coordinator: requestExport, exportPlan,
 * beginExport, completeExport, failExport and exportRecord. Requests are checked for what they
 * freeze into export_record and export_segment and for the destinations and review states they
 * refuse. Begin and complete are checked for the moves requested to running to completed and for
 * their guards on status and output, fail for its check on the expected status, and plan reads for
 * refusing damaged rows. Helpers request against the base cut at revision 0 and read counts and
 * status straight from SQL.
 */
#include "MorvaneCoreTests/Editing/CutReviewTestSupport.h"

#include "MorvaneCore/Export/ProjectPackageStore+Export.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Foundation/Numbers.h"

namespace morvane::test {
namespace {

using Case = LocalExportError::Case;
using Status = LocalExportRecord::Status;

class LocalExportRecordTest : public CutReviewTest {
protected:
    ExportID request(const Location& destination) const {
        return requestExport(store(), at(), cut.id, 0, cut.planHash, destination);
    }
    ExportID requestBeside() const { return request(Location::file(folder / "out.mp4")); }
    // COUNT(*) always returns one number, so the parsed optional is dereferenced directly.
    int64_t exportCount() const { return *parseInt64(scalar("SELECT COUNT(*) FROM export_record")); }
    std::string status(const ExportID& id) const {
        return scalar("SELECT status FROM export_record WHERE id = ?", {id.rawValue});
    }
    // Output in the shape completion accepts: 64 hex digits, a positive size and the frozen plan's
    // duration, so any refusal it gets comes from state.
    LocalExportOutput goodOutput(const ExportID& id) const {
        return LocalExportOutput{std::string(64, 'a'), 1234, exportPlan(store(), at(), id).durationUS};
    }
};

TEST_F(LocalExportRecordTest, ARequestFreezesTheApprovedPlan) {
    previewAndApprove(cut.id);
    // The "sub/.." detour and the upper-case extension test what is stored as the path hint.
    const ExportID id = request(Location::file(folder / "sub" / ".." / "out.MP4"));
    // Ids are upper-case UUID text.
    EXPECT_TRUE(isUUIDText(id.rawValue, UUIDLetters::upper));
    const auto record = package.rows("SELECT status, cut_variant_id, external_path_hint, render_plan_hash, "
                                     "requested_at, started_at, completed_at, output_fingerprint, error_code "
                                     "FROM export_record WHERE id = ?",
                                     {id.rawValue});
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0][0], "requested");
    EXPECT_EQ(record[0][1], cut.id.rawValue);
    // The stored hint is the canonical folder path plus the file name, with the detour gone.
    EXPECT_EQ(record[0][2], (std::filesystem::canonical(folder.path()) / "out.MP4").string());
    EXPECT_EQ(record[0][3], cut.planHash);
    // requested_at is the package's current time; started_at, completed_at, fingerprint and error
    // code stay null until begin, complete or fail.
    EXPECT_EQ(record[0][4], package.now());
    for (size_t column = 5; column < 9; ++column) EXPECT_EQ(record[0][column], std::nullopt);

    const auto segments = package.rows(
        "SELECT ordinal, source_clip_id, source_start_us, source_end_us FROM export_segment WHERE export_record_id = ? "
        "ORDER BY ordinal",
        {id.rawValue});
    // One segment per cut range, with ordinal i, the range's clip and its start and end in
    // microseconds, all as text.
    ASSERT_EQ(segments.size(), cut.ranges.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i][0], std::to_string(i));
        EXPECT_EQ(segments[i][1], cut.ranges[i].sourceClipID.rawValue);
        EXPECT_EQ(segments[i][2], std::to_string(cut.ranges[i].startUS));
        EXPECT_EQ(segments[i][3], std::to_string(cut.ranges[i].endUS));
    }
    const LocalExportPlan plan = exportPlan(store(), at(), id);
    EXPECT_EQ(plan.durationUS, cut.durationUS);
    EXPECT_EQ(plan.planHash, cut.planHash);
    // The frozen plan's segments are the same as the cut preview's.
    EXPECT_EQ(plan.segments, cutPreview(store(), at(), cut.id).segments);
    EXPECT_EQ(exportRecord(store(), at(), id),
              (LocalExportRecord{id, cut.id, Status::requested, Location::file(*record[0][2]), cut.planHash,
                                 std::nullopt, std::nullopt}));
}

// Each of ten destinations must be refused with invalidDestination without creating a record or
// the dangling link's target; a new file beside them is then accepted, so the refusals come from
// each case and not from the folder.
TEST_F(LocalExportRecordTest, UnusableDestinationsAreRefusedWithNothingWritten) {
    previewAndApprove(cut.id);
    const std::filesystem::path outside = folder / "outside";
    std::filesystem::create_directories(outside / "media");
    writeFile(outside / "taken.mp4", "x");
    // The link points at nowhere.mp4, which does not exist.
    std::filesystem::create_symlink(outside / "nowhere.mp4", outside / "dangling.mp4");
    // Clip a's file is recorded as outside/media/a.mp4 (not there now), and
    // excluded clip x was imported from outside/x.mp4.
    package.execute("UPDATE source_clip_location SET local_path_hint = ? WHERE source_clip_id = ?",
                    {(outside / "media" / "a.mp4").string(), a.rawValue});
    package.execute("UPDATE source_clip SET original_path_hint = ? WHERE id = ?",
                    {(outside / "x.mp4").string(), x.rawValue});
    // A directory link to media, so alias/a.mp4 resolves to clip a's recorded path even though no
    // file is there.
    std::filesystem::create_directory_symlink(outside / "media", outside / "alias");
    // A link to the package root, for a destination that reaches inside the package only after
    // resolving links.
    std::filesystem::create_symlink(at(), outside / "package-link");

    const std::pair<const char*, Location> destinations[] = {
        {"a .mov file", Location::file(outside / "out.mov")},
        {"no extension", Location::file(outside / "out")},
        {"not a file URL", Location{"https", "//example.com/out.mp4"}},
        {"inside the package", Location::file(at() / "out.mp4")},
        {"deep inside the package", Location::file(at() / "cache" / "x" / "out.mp4")},
        {"inside the package through a link", Location::file(outside / "package-link" / "out.mp4")},
        {"an existing file", Location::file(outside / "taken.mp4")},
        {"a dangling link", Location::file(outside / "dangling.mp4")},
        {"a link to a clip's path", Location::file(outside / "alias" / "a.mp4")},
        {"an excluded member's original path", Location::file(outside / "x.mp4")},
    };
    for (const auto& [name, destination] : destinations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(caseOf<LocalExportError>([&] { request(destination); }), Case::invalidDestination);
    }
    EXPECT_EQ(exportCount(), 0);
    EXPECT_FALSE(somethingExists(outside / "nowhere.mp4"));
    EXPECT_NO_THROW(request(Location::file(outside / "beside.mp4")));
}

// A request needs a plan that is both previewed and approved and still current; each refusal
// leaves the record count at zero.
TEST_F(LocalExportRecordTest, OnlyAnApprovedCurrentPlanCanBeRequested) {
    EXPECT_EQ(caseOf<LocalExportError>([&] { requestBeside(); }), Case::approvalRequired);
    previewInFull(cut.id);
    // Previewed but not yet approved is still refused.
    EXPECT_EQ(caseOf<LocalExportError>([&] { requestBeside(); }), Case::approvalRequired);
    // Approved, then the preview withdrawn by hand: not previewed any more.
    approveCut(store(), at(), cut.id, 0, cut.planHash);
    package.execute("UPDATE cut_review_state SET previewed_plan_hash = NULL");
    EXPECT_EQ(caseOf<LocalExportError>([&] { requestBeside(); }), Case::approvalRequired);
    previewInFull(cut.id);
    EXPECT_EQ(caseOf<LocalExportError>([&] {
                  // Revision 1 is not the cut's current revision, so the plan counts as stale even
                  // with the right hash.
                  requestExport(store(), at(), cut.id, 1, cut.planHash, Location::file(folder / "out.mp4"));
              }),
              Case::stalePlan);
    EXPECT_EQ(caseOf<LocalExportError>([&] {
                  // A hash of 64 'f' digits does not match the current plan.
                  requestExport(store(), at(), cut.id, 0, std::string(64, 'f'), Location::file(folder / "out.mp4"));
              }),
              Case::stalePlan);
    package.execute("UPDATE source_clip_location SET availability_status = 'missing' WHERE source_clip_id = ?",
                    {b.rawValue});
    // With clip b missing, the request is refused with approvalRequired rather than
    // sourceUnavailable.
    EXPECT_EQ(caseOf<LocalExportError>([&] { requestBeside(); }), Case::approvalRequired);
    EXPECT_EQ(exportCount(), 0);
}

// Completion before begin is refused; begin returns the same plan exportPlan gives, moves the
// record to running with started_at set, and cannot be repeated.
TEST_F(LocalExportRecordTest, BeginCompleteAndTheirGuards) {
    previewAndApprove(cut.id);
    const ExportID id = requestBeside();
    EXPECT_EQ(caseOf<LocalExportError>([&] { completeExport(store(), at(), id, goodOutput(id)); }),
              Case::invalidState);
    const LocalExportPlan plan = beginExport(store(), at(), id);
    EXPECT_EQ(plan, exportPlan(store(), at(), id));
    EXPECT_EQ(status(id), "running");
    EXPECT_EQ(scalar("SELECT started_at FROM export_record WHERE id = ?", {id.rawValue}), package.now());
    EXPECT_EQ(caseOf<LocalExportError>([&] { beginExport(store(), at(), id); }), Case::invalidState);

    const std::string hex63(63, 'a');
    // Duration one over and one under the plan, size 0, a 63-digit fingerprint and a non-hex "g"
    // digit must each be refused.
    const LocalExportOutput bad[] = {
        {std::string(64, 'a'), 1, plan.durationUS + 1},
        {std::string(64, 'a'), 1, plan.durationUS - 1},
        {std::string(64, 'a'), 0, plan.durationUS},
        {hex63, 1, plan.durationUS},
        {hex63 + "g", 1, plan.durationUS},
    };
    for (const LocalExportOutput& output : bad) {
        SCOPED_TRACE(output.fingerprint + " " + std::to_string(output.sizeBytes));
        EXPECT_EQ(caseOf<LocalExportError>([&] { completeExport(store(), at(), id, output); }), Case::invalidOutput);
        // A refused completion leaves the record running, so a good output can still complete it.
        EXPECT_EQ(status(id), "running");
    }
    // Upper-case hex and any positive size are accepted, and the fingerprint is stored as given.
    const LocalExportOutput upper{std::string(64, 'A'), 42, plan.durationUS};
    const LocalExportRecord done = completeExport(store(), at(), id, upper);
    EXPECT_EQ(done.status, Status::completed);
    EXPECT_EQ(done.output, upper);
    EXPECT_EQ(done.errorCode, std::nullopt);
    EXPECT_EQ(scalar("SELECT output_fingerprint FROM export_record WHERE id = ?", {id.rawValue}), std::string(64, 'A'));
    // Final: neither failing nor a second completion moves it.
    failExport(store(), at(), id, false, Status::running);
    EXPECT_EQ(caseOf<LocalExportError>([&] { completeExport(store(), at(), id, upper); }), Case::invalidState);
    EXPECT_EQ(exportRecord(store(), at(), id), done);
}

TEST_F(LocalExportRecordTest, BeginRefusesAClipThatIsNotAvailableNow) {
    previewAndApprove(cut.id);
    const ExportID id = requestBeside();
    package.execute("UPDATE source_clip_location SET local_path_hint = NULL WHERE source_clip_id = ?", {b.rawValue});
    // Begin checks each clip again, so clearing b's path hint after the request gives
    // sourceUnavailable and the record stays requested.
    EXPECT_EQ(caseOf<LocalExportError>([&] { beginExport(store(), at(), id); }), Case::sourceUnavailable);
    EXPECT_EQ(status(id), "requested");
}

TEST_F(LocalExportRecordTest, FailMovesOnlyARecordInTheExpectedStatus) {
    previewAndApprove(cut.id);
    const ExportID first = requestBeside();
    // Completed is not accepted as an expected status and is refused with invalidState.
    EXPECT_EQ(caseOf<LocalExportError>([&] { failExport(store(), at(), first, false, Status::completed); }),
              Case::invalidState);
    beginExport(store(), at(), first);
    // An expected status that does not match the record is ignored without an error, so the record
    // stays running.
    failExport(store(), at(), first, true, Status::requested);
    EXPECT_EQ(status(first), "running");
    // With the cancelled flag set, the record ends cancelled with error code "cancelled".
    failExport(store(), at(), first, true, Status::running);
    const LocalExportRecord cancelled = exportRecord(store(), at(), first);
    EXPECT_EQ(cancelled.status, Status::cancelled);
    EXPECT_EQ(cancelled.errorCode, "cancelled");

    const ExportID second = request(Location::file(folder / "second.mp4"));
    // Without the flag a requested record fails with render_failed, and completed_at is set even
    // though it never ran.
    failExport(store(), at(), second, false, Status::requested);
    EXPECT_EQ(exportRecord(store(), at(), second).errorCode, "render_failed");
    EXPECT_EQ(exportRecord(store(), at(), second).status, Status::failed);
    EXPECT_NE(scalar("SELECT completed_at FROM export_record WHERE id = ?", {second.rawValue}), "<null>");
    // An unknown id is left alone without an error.
    EXPECT_NO_THROW(failExport(store(), at(), ExportID("NOPE"), false, Status::requested));
    // Reading an unknown id throws SQLiteDatabaseError rather than a LocalExportError.
    EXPECT_THROW(exportRecord(store(), at(), ExportID("NOPE")), SQLiteDatabaseError);
}

TEST_F(LocalExportRecordTest, DamagedStoredRecordsAreRefused) {
    previewAndApprove(cut.id);
    struct Damage {
        const char* name;
        std::string sql;
        Case expected;
        // Whether the record can still be put in "running" to try completing it.
        bool completes = true;
    };
    const Damage damages[] = {
        {"ordinals 0, 2", "UPDATE export_segment SET ordinal = ordinal + 1 WHERE ordinal > 0", Case::invalidState},
        {"no segments", "DELETE FROM export_segment", Case::invalidState},
        {"an unknown status", "UPDATE export_record SET status = 'Requested'", Case::invalidState, false},
        {"a clip outside the sequence", "UPDATE export_segment SET source_clip_id = 'elsewhere'", Case::invalidState},
        {"an empty range", "UPDATE export_segment SET source_end_us = source_start_us", Case::invalidState},
        {"a tampered plan hash", "UPDATE export_record SET render_plan_hash = '" + std::string(64, '0') + "'",
         Case::stalePlan},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        // Each pass requests a fresh record with its own destination name; deleting every other
        // record and its segments lets the damage SQL, which has no WHERE, touch only this one.
        const ExportID id = request(Location::file(folder / (std::string(damage.name) + ".mp4")));
        package.execute("DELETE FROM export_segment WHERE export_record_id != ?", {id.rawValue});
        package.execute("DELETE FROM export_record WHERE id != ?", {id.rawValue});
        package.execute(damage.sql);
        // Reading the plan, beginning and completing must all refuse the same damage with the same
        // case.
        EXPECT_EQ(caseOf<LocalExportError>([&] { exportPlan(store(), at(), id); }), damage.expected);
        EXPECT_EQ(caseOf<LocalExportError>([&] { beginExport(store(), at(), id); }), damage.expected);
        if (!damage.completes) continue;
        package.execute("UPDATE export_record SET status = 'running'");
        const LocalExportOutput output{std::string(64, 'a'), 1, cut.durationUS};
        EXPECT_EQ(caseOf<LocalExportError>([&] { completeExport(store(), at(), id, output); }), damage.expected);
        EXPECT_EQ(status(id), "running");
    }
}

} // namespace
} // namespace morvane::test
