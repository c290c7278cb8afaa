#pragma once

#include "MorvaneCloud/Access/CloudAccess.h"
#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Editing/CutPreview.h"
#include "MorvaneCore/Editing/EditHistory.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditingReview.h"
#include "MorvaneCore/Export/LocalExportRecord.h"
#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Retake/ProjectPackageStore+Retake.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisUsage.h"
#include "MorvaneCore/RoughCut/TextCleanupApplication.h"
#include "MorvaneCore/RoughCut/TextCleanupClient.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/StoryCut/StoryCut.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupEditing.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupReview.h"
#include "MorvaneCore/Transcription/ProjectTranscriptionCoordinator.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"
#include "MorvaneCore/Transcription/TranscriptionClients.h"
#include "MorvaneCore/Transcription/TranscriptionProgress.h"
#include "MorvaneMac/Service/DesktopSnapshot.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "MorvaneMedia/Inspection/ReusableMediaInspector.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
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
    // Called by the transcription coordinator from any thread.
    using ProgressSink = ProjectTranscriptionCoordinator::ProgressSink;

    // A piece of source media to play and the file that holds it.
    struct PlaybackRange {
        Location file;
        SourceMediaRange range;
        bool operator==(const PlaybackRange&) const = default;
    };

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

    // Tickets: absent without a CloudAccess. Text work (which also allows
    // Doubao work), and Doubao work alone.
    std::optional<CloudAccess::ValidationTicket> captureCloudAuthorization() const;
    std::optional<CloudAccess::ValidationTicket> captureTranscriptionAuthorization() const;

    // Plain reads: one store step each, no guard, no source refresh.
    std::string transcriptionEvidence(const std::filesystem::path& url, const TranscriptVersionID& transcript);
    std::string possibleRetakesReport(const std::filesystem::path& url);
    std::vector<AnalysisStageUsage> analysisUsage(const std::filesystem::path& url);
    // The applied text clean-up behind a cut; absent when its run kept none.
    std::optional<TextCleanupApplication> cleanupReview(const std::filesystem::path& url, const CutVariantID& cut);
    // The stored progress of the run last in job order; absent without runs.
    std::optional<TranscriptionProgress> latestTranscriptionProgress(const std::filesystem::path& url);
    // Every run in job order; one run that cannot be read fails it whole.
    std::vector<TranscriptionRunSnapshot> cloudRunStatus(const std::filesystem::path& url);
    StoryCutSnapshot storyReview(const std::filesystem::path& url, const CutVariantID& cut);
    std::vector<RetakeTrimSnapshot> retakeTrims(const std::filesystem::path& url, const EditingCutSnapshot& cut);
    EditedCutDetails editedCutDetails(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                      const EditSessionID& session);
    EditSessionID beginEditSession(const std::filesystem::path& url);
    void ignoreAlternatives(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                            const PossibleAlternativesID& suggestion);
    void endEditSession(const std::filesystem::path& url, const EditSessionID& session);
    EditHistoryAvailability editHistory(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                        const EditSessionID& session);

    // Transcription and analysis (guarded).
    //
    // Transcribes the sequence (reusing, retrying or starting a run) and,
    // unless `transcriptionOnly`, makes an AI Rough Cut of the transcript,
    // all under one operation ticket: `authorization`, or one captured now.
    DesktopSnapshot startAnalysis(const std::filesystem::path& url, const SequenceRevisionID& sequenceID,
                                  std::optional<CloudAccess::ValidationTicket> authorization, bool transcriptionOnly,
                                  ProgressSink progress = {});
    // Asks the provider again to clean up after every run whose clean-up is
    // pending or failed.
    void retryCloudCleanup(const std::filesystem::path& url);
    // Re-reads the saved Doubao answers of the current transcript under the
    // timing policy the preference chooses; no network.
    DesktopSnapshot applySavedDoubaoTiming(const std::filesystem::path& url);
    // True exactly when a text-cleanup client was injected.
    bool reanalysisAvailable() const { return textCleanupClient_ != nullptr; }
    // A new AI Rough Cut from the current transcript and its corrections;
    // nothing is transcribed. `review` is the caller's and is not used.
    CleanCutSnapshot reanalyze(const std::filesystem::path& url, const TranscriptReviewSnapshot& review,
                               std::optional<CloudAccess::ValidationTicket> authorization);
    // Guarded: an AI Rough Cut from a saved answer without any request: the
    // folder's "input.json" (the request's input) and "raw-response.json"
    // (the provider's answer). The input must still match the current
    // transcript and its corrections.
    CleanCutSnapshot importSavedCleanup(const std::filesystem::path& url, const std::filesystem::path& directory);

    // Project operations.
    // Guarded: opens (migrating when needed), fails runs an earlier launch
    // left unfinished and refreshes every source; carries a recovery report.
    DesktopSnapshot open(const std::filesystem::path& url);
    DesktopSnapshot create(const std::filesystem::path& url);
    void backup(const std::filesystem::path& url, const std::filesystem::path& destination);
    DesktopSnapshot importMedia(const std::vector<Location>& files, const MorvaneProject& project,
                                const std::optional<SequenceRevisionID>& revision);
    DesktopSnapshot revise(const MorvaneProject& project, const RecordingSequence& sequence,
                           const std::vector<SourceClipID>& order, const std::set<SourceClipID>& excluded);
    DesktopSnapshot confirm(const MorvaneProject& project, const SequenceRevisionID& revision);
    DesktopSnapshot relink(const SourceClipID& clipID, const Location& file, const MorvaneProject& project);

    // Review and editing: each refreshes the sources first (reusing what
    // the inspector knows of unchanged files), so an edit is checked against
    // the clips as they are on disk now.
    TranscriptReviewSnapshot review(const std::filesystem::path& url);
    EditingReviewSnapshot editingReview(const std::filesystem::path& url);
    // No text restores the recognised text.
    void correctTranscript(const std::filesystem::path& url, const TranscriptReviewSnapshot& review,
                           const UtteranceID& utterance, const std::optional<std::string>& text);
    EditingCutSnapshot editGroup(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                 const std::optional<CutVariantID>& pointer, const TakeGroupEdit& edit,
                                 const EditSessionID& session);
    EditingCutSnapshot editUtterance(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                     const std::optional<CutVariantID>& currentCreatorID,
                                     const UtteranceID& utteranceID, bool included, const EditSessionID& session);
    EditingCutSnapshot restoreStory(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                    const std::optional<CutVariantID>& currentCreatorID, const StorySectionID& section,
                                    const EditSessionID& session, bool included);
    EditingCutSnapshot editContext(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                   const std::optional<CutVariantID>& currentCreatorID, const std::string& rowID,
                                   bool included, const EditSessionID& session);
    EditingCutSnapshot reverseEdit(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                   const std::optional<CutVariantID>& currentCreatorID, const EditSessionID& session,
                                   bool redo);
    // Moves (or, with equal ends, restores) one applied retake removal.
    EditingCutSnapshot adjustRetakeTrim(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                        const std::optional<CutVariantID>& currentCreatorID,
                                        const std::string& recommendationID, int64_t startUS, int64_t endUS,
                                        const EditSessionID& session, std::optional<double> reviewElapsedSeconds);
    // Snaps a line's new start and end (absent: the transcript's) to the
    // media. Unlike the other edits it inspects every clip file again first.
    EditingCutSnapshot adjustBoundaries(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                        const std::optional<CutVariantID>& currentCreatorID,
                                        const UtteranceID& utteranceID, std::optional<int64_t> startUS,
                                        std::optional<int64_t> endUS, const EditSessionID& session);
    EditingCutSnapshot removeEnclosedGaps(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                          const std::optional<CutVariantID>& currentCreatorID,
                                          const EditSessionID& session);
    EditingCutSnapshot shortenPause(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                    const std::optional<CutVariantID>& currentCreatorID, const std::string& rowID,
                                    int64_t retainingUS, const EditSessionID& session);

    // Playback: the stored ranges with the files that hold them; all or
    // nothing.
    // One candidate of a repeated passage.
    std::vector<PlaybackRange> passagePlayback(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                               const std::string& group, const std::string& candidate);
    // What the cut keeps of one transcript row.
    std::vector<PlaybackRange> retainedPlayback(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                                const std::string& rowID);
    // A whole transcript row.
    std::vector<PlaybackRange> reviewPlayback(const std::filesystem::path& url, const TranscriptVersionID& transcript,
                                              const std::string& rowID);

    // Preview, approval and export. The source generation is the media
    // inspector's generation() read when the preview was prepared: a preview
    // watched on media that changed since is never recorded as complete.
    CutPreviewSnapshot previewCut(const std::filesystem::path& url, const CutVariantID& id, bool refresh);
    void validatePreparedPreview(const std::filesystem::path& url, const CutPreviewSnapshot& snapshot,
                                 const std::string& sourceGeneration);
    void completePreview(const std::filesystem::path& url, const CompletedCutPreview& completion,
                         const std::optional<std::string>& sourceGeneration);
    void approve(const std::filesystem::path& url, const EditingCutSnapshot& cut);
    ExportID requestExport(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                           const Location& destination);
    LocalExportRecord runExport(const std::filesystem::path& url, const ExportID& id);

private:
    // Holds `analysisRunning` for one guarded operation.
    class AnalysisGuard;

    DesktopSnapshot currentSnapshot(const std::filesystem::path& url, bool inspectRecovery);
    // Reuse lets the inspector answer for files unchanged since it last read
    // them; otherwise every member's file is inspected again.
    void refreshSources(const std::filesystem::path& url, bool reuse);
    void recoverInterruptedCloudRuns(const std::filesystem::path& url);
    std::vector<TranscriptionRunSnapshot> runSnapshots(const std::filesystem::path& url);
    // An absent saved configuration never allows reuse.
    static bool canReuseTranscript(const std::optional<TranscriptionConfiguration>& saved,
                                   const TranscriptionConfiguration& requested);
    CleanCutSnapshot performReanalysis(const std::filesystem::path& url);
    DesktopSnapshot performAnalysis(const std::filesystem::path& url, const SequenceRevisionID& sequenceID,
                                    bool transcriptionOnly, const ProgressSink& progress);
    // The files of the ranges, from the members' path hints; any range
    // without one fails the whole list with TranscriptReviewError
    // sourceUnavailable.
    static std::vector<PlaybackRange> playbackRanges(const RecordingSequence& sequence,
                                                     const std::vector<SourceMediaRange>& ranges);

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
