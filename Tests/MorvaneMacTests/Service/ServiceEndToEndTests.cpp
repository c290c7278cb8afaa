// The whole road of a talk through the project service, as the windows will
// walk it: a package of spoken clips, the real service graph, real HTTPS to
// the fake speech and text peers on 127.0.0.1, the AI Rough Cut, an edit with
// its undo and redo, the preview gate, an export checked by ffprobe and
// sha256sum, and a backup.

#include "MorvaneMacTests/Service/ServiceTestSupport.h"

#include "MorvaneCore/Editing/CutPreview.h"
#include "MorvaneMac/Service/DoubaoPerformancePreferences.h"
#include "Support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace morvane {
namespace {

using test::ServiceHarness;

TEST(ServiceEndToEnd, FromSpokenClipsToAnExportedRoughCut) {
    ServiceHarness h;
    h.speakStandardClips();
    h.dropFromCleanup("So today we");
    DesktopProjectService& service = h.service();
    const auto url = h.folder / "Workshop.morvane";

    // Create, import out of order, put in order, confirm.
    const DesktopSnapshot created = service.create(url);
    EXPECT_EQ(created.project.name, "Workshop");
    const auto clips = ServiceHarness::standardClips();
    std::vector<Location> files;
    for (size_t i : {1, 0, 2}) {
        const auto copy = h.folder / clips[i].filename();
        std::filesystem::copy_file(clips[i], copy);
        files.push_back(Location::file(copy));
    }
    const DesktopSnapshot imported = service.importMedia(files, created.project, std::nullopt);
    ASSERT_EQ(imported.sequence->members.size(), 3u);
    std::vector<SourceClipID> order;
    for (size_t i : {1, 0, 2}) order.push_back(imported.sequence->members[i].source.id);
    const DesktopSnapshot revised = service.revise(imported.project, *imported.sequence, order, {});
    EXPECT_EQ(revised.sequence->members[0].source.originalFilename, clips[0].filename().string());
    const DesktopSnapshot confirmed = service.confirm(revised.project, revised.sequence->id);
    EXPECT_EQ(confirmed.sequence->status, RecordingSequence::Status::confirmed);
    for (const auto& member : confirmed.sequence->members) {
        EXPECT_EQ(member.location.availability, SourceClipLocation::Availability::available);
    }

    // Consent, both keys and the key validated through the peer.
    EXPECT_EQ(ServiceHarness::thrown([&] { service.captureCloudAuthorization(); }),
              "CloudAccessError.consentRequired");
    h.authorize();
    EXPECT_TRUE(h.graph->cloudAccess->status().isAuthorized);

    // Transcription: two clips at a time, progress ending complete.
    std::mutex mutex;
    std::optional<TranscriptionProgress> newest;
    const auto transcription = [&] {
        return Task<DesktopSnapshot>::start([&] {
            return service.startAnalysis(url, confirmed.sequence->id, service.captureTranscriptionAuthorization(),
                                         true, [&](const TranscriptionProgress& progress) {
                                             std::lock_guard lock(mutex);
                                             if (!newest || progress.updatedAt >= newest->updatedAt) newest = progress;
                                         });
        });
    };
    h.holdSpeech();
    auto running = transcription();
    // Both held at once: two clips in flight.
    ASSERT_TRUE(h.waitForSpeech(2));
    h.releaseSpeech();
    const DesktopSnapshot transcribed = running.value();
    ASSERT_TRUE(transcribed.project.state.currentTranscriptVersionID.has_value());
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->phase, TranscriptionProgress::Phase::complete);
    EXPECT_EQ(h.speechRequests(), 3u);
    EXPECT_EQ(h.mostSpeechAtOnce(), 2);
    // One at a time once the preference says so.
    h.preferences->set(DoubaoPerformancePreferences::concurrentRequestsKey, int64_t{1});
    h.resetMostSpeechAtOnce();
    transcription().value();
    EXPECT_EQ(h.speechRequests(), 6u);
    EXPECT_EQ(h.mostSpeechAtOnce(), 1);

    // The AI Rough Cut: no speech request, one text request, no false start.
    const DesktopSnapshot analysed = Task<DesktopSnapshot>::start([&] {
                                         return service.startAnalysis(url, confirmed.sequence->id,
                                                                      service.captureCloudAuthorization(), false);
                                     }).value();
    EXPECT_EQ(h.speechRequests(), 6u);
    EXPECT_EQ(h.cleanupRequests(), 1u);
    ASSERT_TRUE(analysed.project.state.currentAICleanCutID.has_value());
    const EditingReviewSnapshot editing = service.editingReview(url);
    ASSERT_FALSE(editing.cuts.empty());
    const EditingCutSnapshot ai = editing.cuts.front();
    EXPECT_EQ(ai.id, *analysed.project.state.currentAICleanCutID);
    std::map<std::string, std::string> textOf;
    for (const auto& row : editing.review.rows) {
        if (row.utteranceID) textOf[*row.utteranceID] = row.text;
    }
    std::vector<std::string> kept;
    for (const auto& [utterance, inclusion] : ai.utteranceStates) {
        if (inclusion == UtteranceInclusion::included) kept.push_back(textOf[utterance.rawValue]);
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"So today we talk about recording.", "Thanks for watching and see you soon.",
                                              "Welcome to the workshop."}));
    EXPECT_EQ(service.analysisUsage(url).size(), 1u);
    EXPECT_TRUE(service.cleanupReview(url, ai.id).has_value());

    // An edit, its undo (the plan as it was) and its redo.
    const EditSessionID session = service.beginEditSession(url);
    std::optional<UtteranceID> welcome;
    for (const auto& [utterance, text] : textOf) {
        if (text == "Welcome to the workshop.") welcome = UtteranceID(utterance);
    }
    const EditingCutSnapshot removed = service.editUtterance(url, ai, std::nullopt, *welcome, false, session);
    const EditingCutSnapshot undone = service.reverseEdit(url, removed, removed.id, session, false);
    EXPECT_EQ(undone.planHash, ai.planHash);
    const EditingCutSnapshot redone = service.reverseEdit(url, undone, undone.id, session, true);
    EXPECT_EQ(redone.planHash, removed.planHash);

    // The preview gate: prepared, validated, watched to the end, approved.
    const CutPreviewSnapshot prepared = service.previewCut(url, redone.id, true);
    const std::string generation = h.graph->mediaInspector->generation();
    service.validatePreparedPreview(url, prepared, generation);
    CutPreviewCoverage coverage(prepared);
    for (int64_t position = 0; position < prepared.cut.durationUS;) {
        position = std::min(position + 100'000, prepared.cut.durationUS);
        coverage.observe(position, 100'000, true);
    }
    service.completePreview(url, coverage.completion(), generation);
    service.approve(url, redone);

    // The export: an MP4 of the plan's duration whose digest is recorded.
    const auto destination = h.folder / "workshop.mp4";
    const ExportID id = service.requestExport(url, redone, Location::file(destination));
    const LocalExportRecord record = Task<LocalExportRecord>::start([&] { return service.runExport(url, id); }).value();
    ASSERT_EQ(record.status, LocalExportRecord::Status::completed);
    std::string probed;
    ASSERT_EQ(test::runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                   test::shellQuoted(destination),
                               &probed),
              0);
    EXPECT_LE(std::llabs(std::llround(std::stod(probed) * 1e6) - redone.durationUS), 1000) << probed;
    std::string sum;
    ASSERT_EQ(test::runCommand("sha256sum " + test::shellQuoted(destination), &sum), 0);
    EXPECT_EQ(record.output->fingerprint, sum.substr(0, 64));

    // Opened again, the export is found; the backup opens as the same project.
    const DesktopSnapshot reopened = service.open(url);
    ASSERT_TRUE(reopened.recovery.has_value());
    ASSERT_EQ(reopened.recovery->exports.size(), 1u);
    EXPECT_EQ(reopened.recovery->exports[0].availability, ExportRecoveryStatus::Availability::available);
    const auto copy = h.folder / "Workshop backup.morvane";
    service.backup(url, copy);
    EXPECT_EQ(service.open(copy).project.id, created.project.id);
    EXPECT_FALSE(service.isAnalysisRunning());
}

} // namespace
} // namespace morvane
