/*
 * Tests that ProjectExportCoordinator takes one requested export through begin, render and then
 * complete or fail, and what each outcome leaves in the export_record row. The fixture previews
 * and approves the base cut and requests one export to out.mp4 in its constructor, so every test
 * starts from a record in "requested". Renderers from ExportTestRenderers take the place of the
 * media adapter and count their calls. runWith runs the coordinator inside a Task, where
 * cancellation is read from the task context, and stored reads the row directly so outcomes can be
 * checked even when run throws.
 */
#include "MorvaneCoreTests/Editing/CutReviewTestSupport.h"
#include "MorvaneCoreTests/Export/ExportTestRenderers.h"

#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Export/ProjectExportCoordinator.h"
#include "MorvaneCore/Export/ProjectPackageStore+Export.h"

namespace morvane::test {
namespace {

using Status = LocalExportRecord::Status;

class LocalExportCoordinatorTest : public CutReviewTest {
protected:
    // Approval has to come before the request, since requestExport refuses an unapproved plan with
    // approvalRequired; revision 0 and the cut's plan hash name its current plan.
    LocalExportCoordinatorTest() {
        previewAndApprove(cut.id);
        id = requestExport(store(), at(), cut.id, 0, cut.planHash, Location::file(folder / "out.mp4"));
    }

    // Runs the coordinator inside a task, as the export action does.
    LocalExportRecord runWith(const std::shared_ptr<FakeRenderer>& renderer) const {
        const ProjectExportCoordinator coordinator(store(), renderer);
        // The lambda captures the coordinator by reference; value() waits for the task to end, so
        // the coordinator outlives the run.
        return Task<LocalExportRecord>::start([&] { return coordinator.run(at(), id); }).value();
    }
    // Returns status, error_code and started_at of this test's record, each possibly nullopt;
    // at(0) throws if the row is gone.
    std::vector<SQLiteText> stored() const {
        return package.rows("SELECT status, error_code, started_at FROM export_record WHERE id = ?", {id.rawValue})
            .at(0);
    }

    ExportID id;
};

// The output must be the fingerprint and size of the bytes actually written plus the plan's
// duration, and the returned record must equal what is stored.
TEST_F(LocalExportCoordinatorTest, ARenderedFileCompletesTheRecord) {
    auto renderer = std::make_shared<FakeRenderer>(writingFile());
    const LocalExportRecord record = runWith(renderer);
    EXPECT_EQ(record.status, Status::completed);
    EXPECT_EQ(record.errorCode, std::nullopt);
    const std::string bytes = readFile(folder / "out.mp4");
    EXPECT_EQ(record.output, (LocalExportOutput{sha256Hex(bytes), static_cast<int64_t>(bytes.size()), cut.durationUS}));
    EXPECT_EQ(record, exportRecord(store(), at(), id));

    // A second run is refused at the start and leaves the first outcome.
    EXPECT_EQ(caseOf<LocalExportError>([&] { runWith(renderer); }), LocalExportError::Case::invalidState);
    // One call shows the second run's invalidState was raised before anything was rendered.
    EXPECT_EQ(renderer->calls, 1);
    EXPECT_EQ(exportRecord(store(), at(), id), record);
}

// A renderer exception reaches the caller unchanged, while the record still ends failed with
// render_failed.
TEST_F(LocalExportCoordinatorTest, ARendererErrorFailsTheRecordAndPassesOn) {
    auto renderer = std::make_shared<FakeRenderer>([](const LocalExportPlan&) -> LocalExportOutput {
        throw RendererFailure();
    });
    EXPECT_THROW(runWith(renderer), RendererFailure);
    EXPECT_EQ(stored()[0], "failed");
    EXPECT_EQ(stored()[1], "render_failed");
}

// writingFile(1) reports a duration one microsecond past the plan, which completion rejects as
// invalidOutput; the record fails but the written file is not removed.
TEST_F(LocalExportCoordinatorTest, OutputNotMatchingThePlanFailsTheRecordAndKeepsTheFile) {
    auto renderer = std::make_shared<FakeRenderer>(writingFile(1));
    EXPECT_EQ(caseOf<LocalExportError>([&] { runWith(renderer); }), LocalExportError::Case::invalidOutput);
    EXPECT_EQ(stored()[0], "failed");
    EXPECT_EQ(stored()[1], "render_failed");
    EXPECT_TRUE(std::filesystem::exists(folder / "out.mp4"));
}

// Waiting on `started` makes the cancel land while render is running; the renderer polls the
// task's cancellation and throws CancellationError, and the record ends cancelled.
TEST_F(LocalExportCoordinatorTest, StoppedWhileRenderingEndsCancelled) {
    std::promise<void> started;
    auto renderer = std::make_shared<FakeRenderer>(blockingUntilStopped(started));
    const ProjectExportCoordinator coordinator(store(), renderer);
    auto task = Task<LocalExportRecord>::start([&] { return coordinator.run(at(), id); });
    started.get_future().wait();
    task.cancel();
    EXPECT_THROW(task.value(), CancellationError);
    EXPECT_EQ(stored()[0], "cancelled");
    EXPECT_EQ(stored()[1], "cancelled");
}

// The renderer throws an ordinary RendererFailure, but only after cancel() has been called,
// because `stopped` is set after it; the run must still report CancellationError and record
// cancelled.
TEST_F(LocalExportCoordinatorTest, AnOrdinaryErrorAfterTheStopCountsAsCancellation) {
    std::promise<void> started;
    std::promise<void> stopped;
    auto renderer = std::make_shared<FakeRenderer>([&](const LocalExportPlan&) -> LocalExportOutput {
        started.set_value();
        stopped.get_future().wait();
        throw RendererFailure();
    });
    const ProjectExportCoordinator coordinator(store(), renderer);
    auto task = Task<LocalExportRecord>::start([&] { return coordinator.run(at(), id); });
    started.get_future().wait();
    task.cancel();
    stopped.set_value();
    EXPECT_THROW(task.value(), CancellationError);
    EXPECT_EQ(stored()[0], "cancelled");
}

// The task body waits on `go`, so cancel() happens before run starts; no render call and a null
// started_at show the record never reached running.
TEST_F(LocalExportCoordinatorTest, CancelledBeforeTheRunNothingStarts) {
    auto renderer = std::make_shared<FakeRenderer>(writingFile());
    const ProjectExportCoordinator coordinator(store(), renderer);
    std::promise<void> go;
    auto task = Task<LocalExportRecord>::start([&] {
        go.get_future().wait();
        return coordinator.run(at(), id);
    });
    task.cancel();
    go.set_value();
    EXPECT_THROW(task.value(), CancellationError);
    EXPECT_EQ(renderer->calls, 0);
    EXPECT_EQ(stored(), (std::vector<SQLiteText>{"cancelled", "cancelled", std::nullopt}));
}

// With clip a marked missing, begin refuses with sourceUnavailable; the coordinator passes that on
// and fails the record straight from requested, so started_at stays null.
TEST_F(LocalExportCoordinatorTest, ABeginThatFailsEndsFailedWithoutRendering) {
    package.execute("UPDATE source_clip_location SET availability_status = 'missing' WHERE source_clip_id = ?",
                    {a.rawValue});
    auto renderer = std::make_shared<FakeRenderer>(writingFile());
    EXPECT_EQ(caseOf<LocalExportError>([&] { runWith(renderer); }), LocalExportError::Case::sourceUnavailable);
    EXPECT_EQ(renderer->calls, 0);
    EXPECT_EQ(stored(), (std::vector<SQLiteText>{"failed", "render_failed", std::nullopt}));
}

} // namespace
} // namespace morvane::test
