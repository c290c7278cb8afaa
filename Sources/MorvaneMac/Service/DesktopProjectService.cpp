#include "MorvaneMac/Service/DesktopProjectService.h"

#include "MorvaneCloud/Doubao/DoubaoOutput.h"
#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Package/ProjectPackageStore+Backup.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Sequence/RecordingSequenceCoordinator.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"

#include <utility>

namespace morvane {

// Takes the flag by compare-and-exchange, so of two guarded operations that
// arrive together exactly one runs; gives it back when the scope ends, by
// return, failure or cancellation alike.
class DesktopProjectService::AnalysisGuard {
public:
    template <class Refusal>
    AnalysisGuard(std::atomic<bool>& flag, Refusal refusal) : flag_(flag) {
        bool expected = false;
        if (!flag_.compare_exchange_strong(expected, true)) throw refusal;
    }
    ~AnalysisGuard() { flag_.store(false); }
    AnalysisGuard(const AnalysisGuard&) = delete;
    AnalysisGuard& operator=(const AnalysisGuard&) = delete;

private:
    std::atomic<bool>& flag_;
};

DesktopProjectService::DesktopProjectService(std::shared_ptr<ProjectTranscriptionClient> transcriptionClient,
                                             std::optional<TranscriptionConfiguration> transcriptionConfiguration,
                                             std::shared_ptr<ProjectAudioExtractionClient> audioExtractor,
                                             CloudAuthorization cloudAuthorization,
                                             std::shared_ptr<CloudAccess> cloudAccess,
                                             std::shared_ptr<ReusableMediaInspector> mediaInspector,
                                             std::shared_ptr<TextCleanupClient> textCleanupClient,
                                             std::shared_ptr<UserDefaults> defaults, ProjectPackageStore store)
    : store_(std::move(store)),
      mediaInspector_(std::move(mediaInspector)),
      textCleanupClient_(std::move(textCleanupClient)),
      audioExtractor_(std::move(audioExtractor)),
      transcriptionClient_(std::move(transcriptionClient)),
      configuredTranscription_(std::move(transcriptionConfiguration)),
      cloudAuthorization_(std::move(cloudAuthorization)),
      cloudAccess_(std::move(cloudAccess)),
      defaults_(defaults ? std::move(defaults) : std::make_shared<MemoryUserDefaults>()) {}

std::optional<TranscriptionConfiguration> DesktopProjectService::transcriptionConfiguration() const {
    if (configuredTranscription_ && configuredTranscription_->provider == "doubao") {
        return configuration(defaults_->boolean(requireTimingReviewKey) ? DoubaoTimingPolicy::requireReview
                                                                        : DoubaoTimingPolicy::trustProvider);
    }
    return configuredTranscription_;
}

DesktopSnapshot DesktopProjectService::currentSnapshot(const std::filesystem::path& url, bool inspectRecovery) {
    return ProjectStoreIO::run([&] {
        DesktopSnapshot snapshot{store_.read(url), std::nullopt, std::nullopt};
        if (const auto& revision = snapshot.project.state.currentSequenceRevisionID) {
            snapshot.sequence = sequence(store_, url, *revision);
        }
        if (inspectRecovery) snapshot.recovery = recoveryReport(store_, url);
        return snapshot;
    });
}

void DesktopProjectService::refreshSources(const std::filesystem::path& url, bool reuse) {
    RecordingSequenceCoordinator(store_, mediaInspector_).refreshSourceAvailability(url, reuse);
}

void DesktopProjectService::recoverInterruptedCloudRuns(const std::filesystem::path& url) {
    const auto runs = ProjectStoreIO::run([&] {
        std::vector<TranscriptionRunSnapshot> snapshots;
        for (const auto& id : transcriptionRuns(store_, url)) snapshots.push_back(transcription(store_, url, id));
        return snapshots;
    });
    for (const auto& run : runs) {
        // Read per run: the preference may change while the loop runs.
        const auto expected = transcriptionConfiguration();
        if (!expected || !(run.configuration == *expected)) continue;
        if (run.state != TranscriptionRunState::requested && run.state != TranscriptionRunState::processing) continue;
        // Only one guarded operation runs at a time, so a run still
        // unfinished here was left over by an earlier launch.
        ProjectStoreIO::run([&] { markTranscriptionInterrupted(store_, url, run.id); });
    }
}

// ---------------------------------------------------------------------------
// Project operations

DesktopSnapshot DesktopProjectService::open(const std::filesystem::path& url) {
    AnalysisGuard guard(analysisRunning_, TranscriptionFailure(TranscriptionFailure::Case::invalidState));
    const MorvaneProject project = ProjectStoreIO::run([&] { return store_.open(url); });
    recoverInterruptedCloudRuns(url);
    if (project.state.currentSequenceRevisionID) refreshSources(url, false);
    return currentSnapshot(url, true);
}

DesktopSnapshot DesktopProjectService::create(const std::filesystem::path& url) {
    const std::string name = url.stem().string();
    MorvaneProject project = ProjectStoreIO::run([&] { return store_.create(url, name); });
    return DesktopSnapshot{std::move(project), std::nullopt, std::nullopt};
}

void DesktopProjectService::backup(const std::filesystem::path& url, const std::filesystem::path& destination) {
    ProjectStoreIO::run([&] { morvane::backup(store_, url, destination); });
}

DesktopSnapshot DesktopProjectService::importMedia(const std::vector<Location>& files, const MorvaneProject& project,
                                                   const std::optional<SequenceRevisionID>& revision) {
    RecordingSequenceCoordinator(store_, mediaInspector_).importMedia(files, project.packageURL, revision);
    refreshSources(project.packageURL, false);
    return currentSnapshot(project.packageURL, false);
}

DesktopSnapshot DesktopProjectService::revise(const MorvaneProject& project, const RecordingSequence& sequence,
                                              const std::vector<SourceClipID>& order,
                                              const std::set<SourceClipID>& excluded) {
    ProjectStoreIO::run([&] { reviseSequence(store_, project.packageURL, sequence.id, order, excluded); });
    return currentSnapshot(project.packageURL, false);
}

DesktopSnapshot DesktopProjectService::confirm(const MorvaneProject& project, const SequenceRevisionID& revision) {
    RecordingSequenceCoordinator(store_, mediaInspector_).confirmSequence(project.packageURL, revision);
    return currentSnapshot(project.packageURL, false);
}

DesktopSnapshot DesktopProjectService::relink(const SourceClipID& clipID, const Location& file,
                                              const MorvaneProject& project) {
    RecordingSequenceCoordinator(store_, mediaInspector_).relinkSource(clipID, file, project.packageURL);
    // Only a relink that succeeded drops what the inspector remembers: every
    // later reuse refresh reads the files again, and a preview prepared
    // before no longer validates.
    mediaInspector_->invalidate();
    return currentSnapshot(project.packageURL, false);
}

} // namespace morvane
