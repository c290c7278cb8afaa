// The export road with the real renderer: a cut of real recordings in a real
// package, watched, approved, requested and rendered through the coordinator.

#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Editing/CutPreview.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CutPreview.h"
#include "MorvaneCore/Export/ProjectExportCoordinator.h"
#include "MorvaneCore/Export/ProjectPackageStore+Export.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneMedia/Export/AVFoundationMP4Renderer.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMediaTests/Composition/CompositionTestSupport.h"
#include "Support/CutPackageBuilder.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace morvane {
namespace {

class ExportCoordinatorWithRenderer : public ::testing::Test {
protected:
    // Builds a real package: copies of clips A and B are inspected and confirmed, a transcript
    // with one utterance per clip is sealed, and a clean cut is added from a new analysis run.
    ExportCoordinatorWithRenderer() {
        AVFoundationMediaInspector inspector;
        std::vector<SourceClipImport> files;
        for (char letter : {'A', 'B'}) {
            const auto copy = folder / (std::string("take-") + letter + ".mp4");
            std::filesystem::copy_file(test::letterClip(letter), copy);
            files.push_back(inspector.inspect(Location::file(copy), {}));
        }
        package.confirmFiles(files);
        const SourceClipID a = package.clip("take-A.mp4");
        const SourceClipID b = package.clip("take-B.mp4");
        TranscriptionOutput output;
        output.completedClipIDs = {a, b};
        const auto line = [](const SourceClipID& clip, int64_t start, int64_t end, const std::string& text) {
            // Each utterance carries a single word with the same text and times.
            return TranscriptionUtterance{clip, text, start, end, {{text, start, end, std::nullopt, {}}}, {}};
        };
        output.utterances = {line(a, 400'000, 1'600'000, "first"), line(b, 800'000, 2'000'000, "second")};
        package.sealTranscript(output);
        cut = package.addCleanCut(package.addAnalysisRun());
    }

    // Watches the cut whole, approves it and asks for its export.
    ExportID approvedExport(const std::filesystem::path& destination) const {
        const ProjectPackageStore& store = package.store();
        CutPreviewCoverage coverage(cutPreview(store, package.package(), cut.id));
        // Steps of 100,000 µs, with the last step clamped to the duration, so the final observed
        // position is exactly the cut's end.
        for (int64_t position = 0; position < coverage.snapshot().cut.durationUS;) {
            position = std::min(position + 100'000, coverage.snapshot().cut.durationUS);
            coverage.observe(position, 100'000, true);
        }
        // The completed preview is recorded before the snapshot is re-read. Approval and the
        // export request then use the revision and plan hash from that fresh read.
        recordCompletedPreview(store, package.package(), coverage.completion());
        const CutPreviewSnapshot snapshot = cutPreview(store, package.package(), cut.id);
        approveCut(store, package.package(), cut.id, snapshot.cut.revision, snapshot.cut.planHash);
        return requestExport(store, package.package(), cut.id, snapshot.cut.revision, snapshot.cut.planHash,
                             Location::file(destination));
    }

    std::string column(const std::string& sql, const ExportID& id) const {
        const auto rows = package.rows(sql, {id.rawValue});
        // Gives the first column of the first row, or "<null>" when no row matches or the value is
        // SQL NULL.
        return rows.empty() || !rows[0][0] ? "<null>" : *rows[0][0];
    }

    test::TemporaryDirectory folder;
    test::CutPackageBuilder package{folder.path()};
    test::CutFixtureCut cut;
};

TEST_F(ExportCoordinatorWithRenderer, RendersTheApprovedCutAndRecordsItsFingerprint) {
    const auto destination = folder / "talk.mp4";
    const ExportID id = approvedExport(destination);
    const ProjectExportCoordinator coordinator(package.store(), std::make_shared<AVFoundationMP4Renderer>());
    const LocalExportRecord record =
        Task<LocalExportRecord>::start([&] { return coordinator.run(package.package(), id); }).value();

    EXPECT_EQ(record.status, LocalExportRecord::Status::completed);
    std::string sum;
    ASSERT_EQ(test::runCommand("sha256sum '" + destination.string() + "'", &sum), 0);
    EXPECT_EQ(column("SELECT output_fingerprint FROM export_record WHERE id = ?", id), sum.substr(0, 64));
    EXPECT_EQ(column("SELECT output_duration_us FROM export_record WHERE id = ?", id),
              std::to_string(cut.durationUS));
    EXPECT_EQ(column("SELECT output_size_bytes FROM export_record WHERE id = ?", id),
              std::to_string(std::filesystem::file_size(destination)));
}

TEST_F(ExportCoordinatorWithRenderer, AStoppedRenderIsRecordedAsCancelledAndLeavesNoFile) {
    const auto destination = folder / "talk.mp4";
    const ExportID id = approvedExport(destination);
    // The export's task is stopped from the renderer's own progress, so the
    // stop lands in the middle of the render.
    std::atomic<Task<LocalExportRecord>*> running{nullptr};
    const ProjectExportCoordinator coordinator(
        package.store(), std::make_shared<AVFoundationMP4Renderer>([&](double fraction) {
            if (fraction > 0.3) {
                if (auto* task = running.load()) task->cancel();
            }
        }));
    auto task = Task<LocalExportRecord>::start([&] { return coordinator.run(package.package(), id); });
    running = &task;
    EXPECT_THROW(task.value(), CancellationError);

    // Status and error code are joined with '|' so a single comparison checks both.
    EXPECT_EQ(column("SELECT status || '|' || error_code FROM export_record WHERE id = ?", id),
              "cancelled|cancelled");
    EXPECT_FALSE(somethingExists(destination));
}

} // namespace
} // namespace morvane
