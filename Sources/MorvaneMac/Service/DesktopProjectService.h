#pragma once

#include "MorvaneCloud/Access/CloudAccess.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/RoughCut/TextCleanupClient.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Transcription/TranscriptionClients.h"
#include "MorvaneMac/Service/DesktopSnapshot.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "MorvaneMedia/Inspection/ReusableMediaInspector.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace morvane {

// The one road from the application's windows to a project package. It holds
// no notion of an open project: every operation names the package it works
// on.
//
// Operations block the calling thread (a window's Task, never the interface
// thread) and read cancellation from the calling task's TaskContext. Tasks
// may call at once: every store step goes through ProjectStoreIO::run, whose
// one queue serialises them, and the only state that changes is
// `analysisRunning`, which keeps transcription, analysis and the other long
// project operations from overlapping. A guarded operation takes the flag
// before its first blocking step and gives it back on every way out; a second
// one arriving meanwhile is refused, not queued.
//
// Failures of the store, the coordinators, the inspector and the cloud reach
// the caller unchanged; nothing is wrapped or retried.
class DesktopProjectService {
public:
    using CloudAuthorization = std::function<void()>;

    inline static constexpr const char* requireTimingReviewKey = "doubaoRequireTimingReview";

    DesktopProjectService(std::shared_ptr<ProjectTranscriptionClient> transcriptionClient,
                          std::optional<TranscriptionConfiguration> transcriptionConfiguration,
                          std::shared_ptr<ProjectAudioExtractionClient> audioExtractor,
                          CloudAuthorization cloudAuthorization, std::shared_ptr<CloudAccess> cloudAccess,
                          std::shared_ptr<ReusableMediaInspector> mediaInspector,
                          std::shared_ptr<TextCleanupClient> textCleanupClient,
                          std::shared_ptr<UserDefaults> defaults, ProjectPackageStore store = ProjectPackageStore());
    DesktopProjectService(const DesktopProjectService&) = delete;
    DesktopProjectService& operator=(const DesktopProjectService&) = delete;

    // The configuration the next transcription uses: for the Doubao provider
    // the one of the timing policy "doubaoRequireTimingReview" chooses, read
    // now; otherwise the injected one.
    std::optional<TranscriptionConfiguration> transcriptionConfiguration() const;
    const std::optional<TranscriptionConfiguration>& configuredTranscription() const { return configuredTranscription_; }
    const std::shared_ptr<ReusableMediaInspector>& mediaInspector() const { return mediaInspector_; }
    bool isAnalysisRunning() const { return analysisRunning_.load(); }

    // Project operations.
    DesktopSnapshot open(const std::filesystem::path& url);
    DesktopSnapshot create(const std::filesystem::path& url);
    void backup(const std::filesystem::path& url, const std::filesystem::path& destination);
    DesktopSnapshot importMedia(const std::vector<Location>& files, const MorvaneProject& project,
                                const std::optional<SequenceRevisionID>& revision);
    DesktopSnapshot revise(const MorvaneProject& project, const RecordingSequence& sequence,
                           const std::vector<SourceClipID>& order, const std::set<SourceClipID>& excluded);
    DesktopSnapshot confirm(const MorvaneProject& project, const SequenceRevisionID& revision);
    DesktopSnapshot relink(const SourceClipID& clipID, const Location& file, const MorvaneProject& project);

private:
    // Holds `analysisRunning` for one guarded operation.
    class AnalysisGuard;

    DesktopSnapshot currentSnapshot(const std::filesystem::path& url, bool inspectRecovery);
    // Reuse lets the inspector answer for files unchanged since it last read
    // them; otherwise every member's file is inspected again.
    void refreshSources(const std::filesystem::path& url, bool reuse);
    void recoverInterruptedCloudRuns(const std::filesystem::path& url);

    const ProjectPackageStore store_;
    const std::shared_ptr<ReusableMediaInspector> mediaInspector_;
    const std::shared_ptr<TextCleanupClient> textCleanupClient_;
    const std::shared_ptr<ProjectAudioExtractionClient> audioExtractor_;
    const std::shared_ptr<ProjectTranscriptionClient> transcriptionClient_;
    const std::optional<TranscriptionConfiguration> configuredTranscription_;
    const CloudAuthorization cloudAuthorization_;
    const std::shared_ptr<CloudAccess> cloudAccess_;
    const std::shared_ptr<UserDefaults> defaults_;
    std::atomic<bool> analysisRunning_{false};
};

} // namespace morvane
