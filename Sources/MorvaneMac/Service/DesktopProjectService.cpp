/*
 * Connects the desktop app to one project package. Most methods read or write through
 * ProjectStoreIO::run on the store, often after refreshing source availability, and then return
 * fresh snapshots. Opening, analysis, reanalysis, cleanup retries, reapplying saved timing and
 * importing saved cleanup are serialised by AnalysisGuard on `analysisRunning_`. When cloud access
 * exists, analysis runs inside `withOperation` with a validation ticket. Cut edits pass the cut's
 * id and revision to the store. Playback methods map stored media ranges to local files through
 * the sequence members.
 */
#include "MorvaneMac/Service/DesktopProjectService.h"

#include "MorvaneCloud/Doubao/DoubaoOutput.h"
#include "MorvaneCloud/Doubao/DoubaoTranscriptionClient.h"
#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CutPreview.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/Export/ProjectExportCoordinator.h"
#include "MorvaneCore/Export/ProjectPackageStore+Export.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/Package/ProjectPackageStore+Backup.h"
#include "MorvaneCore/Transcription/ProjectBoundaryCoordinator.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+TextCleanup.h"
#include "MorvaneCore/RoughCut/ProjectTextCleanupCoordinator.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Sequence/RecordingSequenceCoordinator.h"
#include "MorvaneCore/Sequence/SourceAvailability.h"
#include "MorvaneCore/StoryCut/ProjectPackageStore+StoryCut.h"
#include "MorvaneCore/TakeAnalysis/CreatorGroups.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptionEvidence.h"
#include "MorvaneCore/Transcription/TranscriptReviewError.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "MorvaneCloud/HTTP/URLSessionCloudHTTP.h"
#include "MorvaneCloud/TextCleanup/OpenAITextCleanupClient.h"
#include "MorvaneMac/Service/DoubaoPerformancePreferences.h"
#include "MorvaneMedia/Boundary/AVFoundationBoundaryClient.h"
#include "MorvaneMedia/Export/AVFoundationMP4Renderer.h"

#include <algorithm>

#include <utility>

namespace morvane {

// Takes the flag by compare-and-exchange, so of two guarded operations that
// arrive together exactly one runs; gives it back when the scope ends, by
// return, failure or cancellation alike.
class DesktopProjectService::AnalysisGuard {
public:
    // Throws the caller's refusal object when the flag is already set. Because the throw leaves
    // the constructor, no destructor runs, so the holder's flag is left untouched.
    template <class Refusal>
    AnalysisGuard(std::atomic<bool>& flag, Refusal refusal) : flag_(flag) {
        bool expected = false;
        if (!flag_.compare_exchange_strong(expected, true)) throw refusal;
    }
    // Clears the flag on every exit from the guarded scope, including an exception thrown from
    // inside the operation.
    ~AnalysisGuard() { flag_.store(false); }
    // Copying is deleted so that only one guard can clear a flag it took.
    AnalysisGuard(const AnalysisGuard&) = delete;
    AnalysisGuard& operator=(const AnalysisGuard&) = delete;

private:
    std::atomic<bool>& flag_;
};

// A null `defaults` is replaced by an in-memory store, so `defaults_` is never null after
// construction and preference reads need no check.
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

// For the doubao provider, the configuration is rebuilt from the timing-review preference on each
// call, so two calls can differ once the user toggles it. Other providers come back exactly as
// configured, and the result is nullopt when none was configured.
std::optional<TranscriptionConfiguration> DesktopProjectService::transcriptionConfiguration() const {
    if (configuredTranscription_ && configuredTranscription_->provider == "doubao") {
        return configuration(defaults_->boolean(requireTimingReviewKey) ? DoubaoTimingPolicy::requireReview
                                                                        : DoubaoTimingPolicy::trustProvider);
    }
    return configuredTranscription_;
}

// The sequence is read only when the project has a current sequence revision. The recovery report
// is produced only on request, as `open` does.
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

// With `reuse` true the media inspector may answer from what it remembers; with false, the files
// are checked on disk.
void DesktopProjectService::refreshSources(const std::filesystem::path& url, bool reuse) {
    RecordingSequenceCoordinator(store_, mediaInspector_).refreshSourceAvailability(url, reuse);
}

// Returns one snapshot per stored run, in the store's order. Later code treats the last entry as
// the newest.
std::vector<TranscriptionRunSnapshot> DesktopProjectService::runSnapshots(const std::filesystem::path& url) {
    return ProjectStoreIO::run([&] {
        std::vector<TranscriptionRunSnapshot> snapshots;
        for (const auto& id : transcriptionRuns(store_, url)) snapshots.push_back(transcription(store_, url, id));
        return snapshots;
    });
}

// Only runs made with the current configuration and still requested or processing are marked
// interrupted. Runs made with another configuration are left as they are.
void DesktopProjectService::recoverInterruptedCloudRuns(const std::filesystem::path& url) {
    for (const auto& run : runSnapshots(url)) {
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
// Tickets and plain reads

std::optional<CloudAccess::ValidationTicket> DesktopProjectService::captureCloudAuthorization() const {
    // Without cloud access there is no ticket to capture.
    if (!cloudAccess_) return std::nullopt;
    return cloudAccess_->captureOperationTicket();
}

std::optional<CloudAccess::ValidationTicket> DesktopProjectService::captureTranscriptionAuthorization() const {
    if (!cloudAccess_) return std::nullopt;
    return cloudAccess_->captureDoubaoOperationTicket();
}

std::string DesktopProjectService::transcriptionEvidence(const std::filesystem::path& url,
                                                         const TranscriptVersionID& transcript) {
    return ProjectStoreIO::run([&] { return morvane::transcriptionEvidence(store_, url, transcript); });
}

std::string DesktopProjectService::possibleRetakesReport(const std::filesystem::path& url) {
    return ProjectStoreIO::run([&] { return morvane::possibleRetakesReport(store_, url); });
}

std::vector<AnalysisStageUsage> DesktopProjectService::analysisUsage(const std::filesystem::path& url) {
    return ProjectStoreIO::run([&] { return morvane::analysisUsage(store_, url); });
}

std::optional<TextCleanupApplication> DesktopProjectService::cleanupReview(const std::filesystem::path& url,
                                                                           const CutVariantID& cut) {
    return ProjectStoreIO::run([&] { return textCleanupReview(store_, url, cut); });
}

// Reports the progress of the last stored run, or nullopt when the project has no runs.
std::optional<TranscriptionProgress> DesktopProjectService::latestTranscriptionProgress(
    const std::filesystem::path& url) {
    return ProjectStoreIO::run([&]() -> std::optional<TranscriptionProgress> {
        const auto runs = transcriptionRuns(store_, url);
        if (runs.empty()) return std::nullopt;
        return transcriptionProgressDetail(store_, url, runs.back());
    });
}

std::vector<TranscriptionRunSnapshot> DesktopProjectService::cloudRunStatus(const std::filesystem::path& url) {
    return runSnapshots(url);
}

StoryCutSnapshot DesktopProjectService::storyReview(const std::filesystem::path& url, const CutVariantID& cut) {
    return ProjectStoreIO::run([&] { return storyCut(store_, url, cut); });
}

std::vector<RetakeTrimSnapshot> DesktopProjectService::retakeTrims(const std::filesystem::path& url,
                                                                   const EditingCutSnapshot& cut) {
    return ProjectStoreIO::run([&] { return morvane::retakeTrims(store_, url, cut.id); });
}

EditedCutDetails DesktopProjectService::editedCutDetails(const std::filesystem::path& url,
                                                         const EditingCutSnapshot& cut,
                                                         const EditSessionID& session) {
    return ProjectStoreIO::run([&] { return morvane::editedCutDetails(store_, url, cut, session); });
}

EditSessionID DesktopProjectService::beginEditSession(const std::filesystem::path& url) {
    return ProjectStoreIO::run([&] { return morvane::beginEditSession(store_, url); });
}

void DesktopProjectService::ignoreAlternatives(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                               const PossibleAlternativesID& suggestion) {
    ProjectStoreIO::run([&] { ignorePossibleAlternatives(store_, url, cut.id, cut.revision, suggestion); });
}

void DesktopProjectService::endEditSession(const std::filesystem::path& url, const EditSessionID& session) {
    ProjectStoreIO::run([&] { morvane::endEditSession(store_, url, session); });
}

EditHistoryAvailability DesktopProjectService::editHistory(const std::filesystem::path& url,
                                                           const EditingCutSnapshot& cut,
                                                           const EditSessionID& session) {
    return ProjectStoreIO::run([&] { return morvane::editHistory(store_, url, cut.id, cut.revision, session); });
}

// ---------------------------------------------------------------------------
// Transcription and analysis

DesktopSnapshot DesktopProjectService::startAnalysis(const std::filesystem::path& url,
                                                     const SequenceRevisionID& sequenceID,
                                                     std::optional<CloudAccess::ValidationTicket> authorization,
                                                     bool transcriptionOnly, ProgressSink progress) {
    // A second analysis, or any other guarded operation, arriving while one runs is refused with
    // an invalid-state TranscriptionFailure. Without cloud access the work runs unticketed.
    AnalysisGuard guard(analysisRunning_, TranscriptionFailure(TranscriptionFailure::Case::invalidState));
    if (!cloudAccess_) return performAnalysis(url, sequenceID, transcriptionOnly, progress);
    // When the caller brought no ticket, one matching the work is captured: the Doubao-only ticket
    // for transcription alone, the general operation ticket otherwise.
    if (!authorization) {
        authorization = transcriptionOnly ? cloudAccess_->captureDoubaoOperationTicket()
                                          : cloudAccess_->captureOperationTicket();
    }
    // The ticket is bound for the whole operation and checked again before
    // the result is handed out: a result reached after consent was revoked
    // or a key changed is discarded with the check's failure.
    return cloudAccess_->withOperation(std::move(authorization),
                                       [&] { return performAnalysis(url, sequenceID, transcriptionOnly, progress); });
}

DesktopSnapshot DesktopProjectService::performAnalysis(const std::filesystem::path& url,
                                                       const SequenceRevisionID& sequenceID, bool transcriptionOnly,
                                                       const ProgressSink& progress) {
    // Authorisation first, so an analysis without permission for text work
    // fails before anything is transcribed. Inside withOperation the Doubao
    // capture checks the bound ticket.
    if (transcriptionOnly && cloudAccess_) {
        // The returned ticket is not used; the call is made only for the check it performs. When
        // transcription alone is asked for without cloud access, the else branch runs
        // `cloudAuthorization_` instead.
        cloudAccess_->captureDoubaoOperationTicket();
    } else if (cloudAuthorization_) {
        cloudAuthorization_();
    }
    const auto requested = transcriptionConfiguration();
    // Fails before any store work when no transcription client or configuration is available.
    if (!transcriptionClient_ || !requested) throw TakeAnalysisError(TakeAnalysisError::Case::invalidConfiguration);

    // Leftover unfinished runs are marked interrupted before the runs are listed, so the
    // retry-or-start choice below sees their final state. Sources are then checked on disk.
    recoverInterruptedCloudRuns(url);
    refreshSources(url, false);

    std::shared_ptr<ProjectTranscriptionClient> provider = transcriptionClient_;
    // A Doubao client is copied with the concurrency preference read now, so a changed preference
    // applies to the next analysis. `transcriptionClient_` itself is never replaced.
    if (const auto doubao = std::dynamic_pointer_cast<DoubaoTranscriptionClient>(transcriptionClient_)) {
        provider = std::make_shared<DoubaoTranscriptionClient>(
            doubao->withConcurrency(DoubaoPerformancePreferences::concurrentRequests(*defaults_)));
    }
    const ProjectTranscriptionCoordinator coordinator(store_, audioExtractor_, provider, *requested, progress);

    const auto runs = runSnapshots(url);
    const MorvaneProject project = ProjectStoreIO::run([&] { return store_.read(url); });

    // Finds the first sealed run whose transcript is the project's current one. A sealed run
    // without a transcript matches only when the project has no current transcript either.
    const auto sealedCurrent = std::find_if(runs.begin(), runs.end(), [&](const TranscriptionRunSnapshot& run) {
        if (run.state != TranscriptionRunState::sealed) return false;
        const std::optional<TranscriptVersionID> transcript =
            run.transcript ? std::optional(run.transcript->id) : std::nullopt;
        return transcript == project.state.currentTranscriptVersionID;
    });
    // The transcript is reused only for a full analysis of the project's current sequence, backed
    // by a sealed current run with an equal saved configuration. A transcription-only request
    // always transcribes again.
    const bool reuse = !transcriptionOnly && project.state.currentSequenceRevisionID == sequenceID &&
                       sealedCurrent != runs.end() && canReuseTranscript(sealedCurrent->configuration, *requested);

    if (!reuse) {
        // The newest run for this sequence and configuration is retried only when it failed. In
        // any other state, or when there is no such run, a new run is started.
        const auto newest = std::find_if(runs.rbegin(), runs.rend(), [&](const TranscriptionRunSnapshot& run) {
            return run.sequenceID == sequenceID && run.configuration == *requested;
        });
        if (newest != runs.rend() && newest->state == TranscriptionRunState::failed) {
            coordinator.retry(url, newest->id);
        } else {
            coordinator.start(url, sequenceID);
        }
        // Transcription alone stops here; text cleanup runs only for a full analysis.
        if (transcriptionOnly) return currentSnapshot(url, false);
    }

    // The cleanup client is checked only at this point, so a transcription made above is already
    // stored when this throws.
    if (!textCleanupClient_) throw TakeAnalysisError(TakeAnalysisError::Case::invalidConfiguration);
    ProjectTextCleanupCoordinator(store_, textCleanupClient_).analyze(url);
    return currentSnapshot(url, false);
}

// Refused with an invalid-state TakeAnalysisError while another guarded operation runs. The
// caller's ticket is passed as given; unlike `startAnalysis`, none is captured here when it is
// absent.
CleanCutSnapshot DesktopProjectService::reanalyze(const std::filesystem::path& url, const TranscriptReviewSnapshot&,
                                                  std::optional<CloudAccess::ValidationTicket> authorization) {
    AnalysisGuard guard(analysisRunning_, TakeAnalysisError(TakeAnalysisError::Case::invalidState));
    if (!cloudAccess_) return performReanalysis(url);
    return cloudAccess_->withOperation(std::move(authorization), [&] { return performReanalysis(url); });
}

// Authorisation is checked before the client check and before the source refresh, so a refused
// authorisation touches nothing.
CleanCutSnapshot DesktopProjectService::performReanalysis(const std::filesystem::path& url) {
    if (cloudAuthorization_) cloudAuthorization_();
    if (!textCleanupClient_) throw TakeAnalysisError(TakeAnalysisError::Case::invalidConfiguration);
    refreshSources(url, true);
    return ProjectTextCleanupCoordinator(store_, textCleanupClient_).analyze(url);
}

// A run with no saved configuration is never reusable; otherwise the configurations must be equal.
bool DesktopProjectService::canReuseTranscript(const std::optional<TranscriptionConfiguration>& saved,
                                               const TranscriptionConfiguration& requested) {
    return saved && *saved == requested;
}

// Retries cleanup for every run whose cleanup is pending or failed, in store order. It uses the
// stored client unchanged, without the concurrency copy or a progress sink. A missing client or
// configuration is reported as a provider mismatch.
void DesktopProjectService::retryCloudCleanup(const std::filesystem::path& url) {
    AnalysisGuard guard(analysisRunning_, TranscriptionFailure(TranscriptionFailure::Case::invalidState));
    const auto requested = transcriptionConfiguration();
    if (!transcriptionClient_ || !requested) throw TranscriptionFailure(TranscriptionFailure::Case::providerMismatch);
    recoverInterruptedCloudRuns(url);
    const ProjectTranscriptionCoordinator coordinator(store_, audioExtractor_, transcriptionClient_, *requested);
    for (const auto& run : runSnapshots(url)) {
        if (run.cleanupStatus == TranscriptionCleanupStatus::pending ||
            run.cleanupStatus == TranscriptionCleanupStatus::failed) {
            coordinator.retryCleanup(url, run.id);
        }
    }
}

// The timing policy is read from the preference at call time, and the guard keeps this from
// overlapping a transcription.
DesktopSnapshot DesktopProjectService::applySavedDoubaoTiming(const std::filesystem::path& url) {
    AnalysisGuard guard(analysisRunning_, TranscriptionFailure(TranscriptionFailure::Case::invalidState));
    const DoubaoTimingPolicy policy = defaults_->boolean(requireTimingReviewKey) ? DoubaoTimingPolicy::requireReview
                                                                                 : DoubaoTimingPolicy::trustProvider;
    // One job on the store queue.
    DoubaoTranscriptionClient::applyTimingPolicy(policy, url, store_);
    return currentSnapshot(url, false);
}

// ---------------------------------------------------------------------------
// Project operations

DesktopSnapshot DesktopProjectService::open(const std::filesystem::path& url) {
    // Opening is guarded, so no analysis can be running during it; this is what lets
    // `recoverInterruptedCloudRuns` treat unfinished runs as left over. Sources are refreshed only
    // when a sequence exists, and only this path asks for the recovery report.
    AnalysisGuard guard(analysisRunning_, TranscriptionFailure(TranscriptionFailure::Case::invalidState));
    const MorvaneProject project = ProjectStoreIO::run([&] { return store_.open(url); });
    recoverInterruptedCloudRuns(url);
    if (project.state.currentSequenceRevisionID) refreshSources(url, false);
    return currentSnapshot(url, true);
}

// The project name is the package's file stem; for example, ".../Talk.morvane" gives "Talk". A new
// project has neither a sequence nor a recovery report.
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
    // After import, sources are checked on disk so the returned snapshot reflects the new files.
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
    // When `relinkSource` throws, the inspector is not invalidated and keeps its remembered
    // answers.
    RecordingSequenceCoordinator(store_, mediaInspector_).relinkSource(clipID, file, project.packageURL);
    // Only a relink that succeeded drops what the inspector remembers: every
    // later reuse refresh reads the files again, and a preview prepared
    // before no longer validates.
    mediaInspector_->invalidate();
    return currentSnapshot(project.packageURL, false);
}

// ---------------------------------------------------------------------------
// Review, editing and playback

TranscriptReviewSnapshot DesktopProjectService::review(const std::filesystem::path& url) {
    // Review reads refresh sources from the inspector's memory before building the snapshot.
    refreshSources(url, true);
    return ProjectStoreIO::run([&] { return transcriptReview(store_, url); });
}

EditingReviewSnapshot DesktopProjectService::editingReview(const std::filesystem::path& url) {
    refreshSources(url, true);
    return ProjectStoreIO::run([&] { return morvane::editingReview(store_, url); });
}

void DesktopProjectService::correctTranscript(const std::filesystem::path& url, const TranscriptReviewSnapshot& review,
                                              const UtteranceID& utterance, const std::optional<std::string>& text) {
    refreshSources(url, true);
    ProjectStoreIO::run([&] {
        saveTranscriptCorrection(store_, url, review.transcriptID, review.correctionRevisionID, utterance, text);
    });
}

// Like the other cut edits below, this passes the cut's id and revision, so the store receives the
// revision the caller edited from.
EditingCutSnapshot DesktopProjectService::editGroup(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                                    const std::optional<CutVariantID>& pointer,
                                                    const TakeGroupEdit& edit, const EditSessionID& session) {
    refreshSources(url, true);
    return ProjectStoreIO::run(
        [&] { return editTakeGroup(store_, url, cut.id, cut.revision, pointer, edit, session); });
}

EditingCutSnapshot DesktopProjectService::editUtterance(const std::filesystem::path& url,
                                                        const EditingCutSnapshot& cut,
                                                        const std::optional<CutVariantID>& currentCreatorID,
                                                        const UtteranceID& utteranceID, bool included,
                                                        const EditSessionID& session) {
    refreshSources(url, true);
    return ProjectStoreIO::run([&] {
        return setUtteranceIncluded(store_, url, cut.id, cut.revision, currentCreatorID, utteranceID, included,
                                    session);
    });
}

EditingCutSnapshot DesktopProjectService::restoreStory(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                                       const std::optional<CutVariantID>& currentCreatorID,
                                                       const StorySectionID& section, const EditSessionID& session,
                                                       bool included) {
    refreshSources(url, true);
    return ProjectStoreIO::run([&] {
        return setStorySectionIncluded(store_, url, cut.id, cut.revision, currentCreatorID, section, included,
                                       session);
    });
}

EditingCutSnapshot DesktopProjectService::editContext(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                                      const std::optional<CutVariantID>& currentCreatorID,
                                                      const std::string& rowID, bool included,
                                                      const EditSessionID& session) {
    refreshSources(url, true);
    return ProjectStoreIO::run([&] {
        return setNonSpeechContextIncluded(store_, url, cut.id, cut.revision, currentCreatorID, rowID, included,
                                           session);
    });
}

EditingCutSnapshot DesktopProjectService::reverseEdit(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                                      const std::optional<CutVariantID>& currentCreatorID,
                                                      const EditSessionID& session, bool redo) {
    refreshSources(url, true);
    return ProjectStoreIO::run([&] {
        return redo ? redoEdit(store_, url, cut.id, cut.revision, currentCreatorID, session)
                    : undoEdit(store_, url, cut.id, cut.revision, currentCreatorID, session);
    });
}

EditingCutSnapshot DesktopProjectService::adjustRetakeTrim(const std::filesystem::path& url,
                                                           const EditingCutSnapshot& cut,
                                                           const std::optional<CutVariantID>& currentCreatorID,
                                                           const std::string& recommendationID, int64_t startUS,
                                                           int64_t endUS, const EditSessionID& session,
                                                           std::optional<double> reviewElapsedSeconds) {
    refreshSources(url, true);
    return ProjectStoreIO::run([&] {
        return morvane::adjustRetakeTrim(store_, url, cut.id, cut.revision, currentCreatorID, recommendationID,
                                         startUS, endUS, session, reviewElapsedSeconds);
    });
}

EditingCutSnapshot DesktopProjectService::adjustBoundaries(const std::filesystem::path& url,
                                                           const EditingCutSnapshot& cut,
                                                           const std::optional<CutVariantID>& currentCreatorID,
                                                           const UtteranceID& utteranceID,
                                                           std::optional<int64_t> startUS,
                                                           std::optional<int64_t> endUS,
                                                           const EditSessionID& session) {
    // Snapping reads the media itself, so every file is checked on disk
    // first, not answered from the inspector's memory.
    refreshSources(url, false);
    // A new boundary client is made for each adjustment, and the coordinator does its own store
    // access.
    return ProjectBoundaryCoordinator(store_, std::make_shared<AVFoundationBoundaryClient>())
        .adjust(url, cut.id, cut.revision, currentCreatorID, utteranceID, startUS, endUS, session);
}

EditingCutSnapshot DesktopProjectService::removeEnclosedGaps(const std::filesystem::path& url,
                                                             const EditingCutSnapshot& cut,
                                                             const std::optional<CutVariantID>& currentCreatorID,
                                                             const EditSessionID& session) {
    refreshSources(url, true);
    return ProjectStoreIO::run(
        [&] { return morvane::removeEnclosedGaps(store_, url, cut.id, cut.revision, currentCreatorID, session); });
}

EditingCutSnapshot DesktopProjectService::shortenPause(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                                       const std::optional<CutVariantID>& currentCreatorID,
                                                       const std::string& rowID, int64_t retainingUS,
                                                       const EditSessionID& session) {
    refreshSources(url, true);
    return ProjectStoreIO::run([&] {
        return shortenNonSpeechContext(store_, url, cut.id, cut.revision, currentCreatorID, rowID, retainingUS,
                                       session);
    });
}

// Maps each range, in order, to the local file of the sequence member with that clip id. It throws
// sourceUnavailable when the clip is not in the sequence or has no local path. An empty input
// gives an empty result.
std::vector<DesktopProjectService::PlaybackRange> DesktopProjectService::playbackRanges(
    const RecordingSequence& sequence, const std::vector<SourceMediaRange>& ranges) {
    std::vector<PlaybackRange> result;
    result.reserve(ranges.size());
    for (const auto& range : ranges) {
        const auto member = std::find_if(sequence.members.begin(), sequence.members.end(),
                                         [&](const SequenceMember& m) { return m.source.id == range.sourceClipID; });
        if (member == sequence.members.end() || !member->location.localPathHint) {
            throw TranscriptReviewError(TranscriptReviewError::Case::sourceUnavailable);
        }
        result.push_back(PlaybackRange{Location::file(*member->location.localPathHint), range});
    }
    return result;
}

std::vector<DesktopProjectService::PlaybackRange> DesktopProjectService::passagePlayback(
    const std::filesystem::path& url, const EditingCutSnapshot& cut, const std::string& group,
    const std::string& candidate) {
    refreshSources(url, true);
    return ProjectStoreIO::run([&] {
        // Fails with invalidGroup when the stored cut revision differs from the caller's, when the
        // passage is absent or when the candidate is absent. A transcript or sequence mismatch
        // fails with invalidContext. Every range must be playable before any is returned.
        const TakeGroupReviewSnapshot groups = takeGroupReview(store_, url, cut.id);
        if (groups.cut.revision != cut.revision) throw TakeGroupEditingError(TakeGroupEditingError::Case::invalidGroup);
        const auto passage = std::find_if(groups.passages.begin(), groups.passages.end(),
                                          [&](const PassageGroupSnapshot& p) { return p.id == group; });
        if (passage == groups.passages.end()) throw TakeGroupEditingError(TakeGroupEditingError::Case::invalidGroup);
        const auto chosen = std::find_if(passage->candidates.begin(), passage->candidates.end(),
                                         [&](const PassageCandidateSnapshot& c) { return c.id == candidate; });
        if (chosen == passage->candidates.end()) {
            throw TakeGroupEditingError(TakeGroupEditingError::Case::invalidGroup);
        }
        const TranscriptReviewSnapshot review = transcriptReview(store_, url);
        if (review.transcriptID != cut.transcriptID || review.sequenceID != cut.sequenceID) {
            throw CreatorCutError(CreatorCutError::Case::invalidContext);
        }
        const SourceAvailabilityReport availability(review.sequence);
        for (const auto& range : chosen->ranges) {
            if (!availability.canPlay(range)) throw TranscriptReviewError(TranscriptReviewError::Case::sourceUnavailable);
        }
        return playbackRanges(review.sequence, chosen->ranges);
    });
}

std::vector<DesktopProjectService::PlaybackRange> DesktopProjectService::retainedPlayback(
    const std::filesystem::path& url, const EditingCutSnapshot& cut, const std::string& rowID) {
    // Plays only the parts of the row the cut keeps. The stored cut must equal the caller's whole
    // cut and the transcript must match; otherwise, or when the row is missing or unplayable, the
    // call fails as a stale revision.
    const TranscriptReviewSnapshot current = review(url);
    const EditingCutSnapshot stored = ProjectStoreIO::run([&] { return editingCut(store_, url, cut.id); });
    if (!(stored == cut) || current.transcriptID != cut.transcriptID) {
        throw CreatorCutError(CreatorCutError::Case::staleRevision);
    }
    const auto row = std::find_if(current.rows.begin(), current.rows.end(),
                                  [&](const TranscriptReviewRow& r) { return r.id == rowID; });
    if (row == current.rows.end() || !row->canPlay) throw CreatorCutError(CreatorCutError::Case::staleRevision);
    return playbackRanges(current.sequence, cut.retainedRanges(row->ranges));
}

// Plays a row's full ranges. A transcript that changed since the caller's review, a missing row or
// an unplayable row each fail as sourceUnavailable.
std::vector<DesktopProjectService::PlaybackRange> DesktopProjectService::reviewPlayback(
    const std::filesystem::path& url, const TranscriptVersionID& transcript, const std::string& rowID) {
    const TranscriptReviewSnapshot current = review(url);
    if (current.transcriptID != transcript) throw TranscriptReviewError(TranscriptReviewError::Case::sourceUnavailable);
    const auto row = std::find_if(current.rows.begin(), current.rows.end(),
                                  [&](const TranscriptReviewRow& r) { return r.id == rowID; });
    if (row == current.rows.end() || !row->canPlay) {
        throw TranscriptReviewError(TranscriptReviewError::Case::sourceUnavailable);
    }
    return playbackRanges(current.sequence, row->ranges);
}

// ---------------------------------------------------------------------------
// Preview, approval and export

CutPreviewSnapshot DesktopProjectService::previewCut(const std::filesystem::path& url, const CutVariantID& id,
                                                     bool refresh) {
    // With `refresh` false the stored preview is read without checking sources.
    if (refresh) refreshSources(url, true);
    return ProjectStoreIO::run([&] { return cutPreview(store_, url, id); });
}

void DesktopProjectService::validatePreparedPreview(const std::filesystem::path& url,
                                                    const CutPreviewSnapshot& snapshot,
                                                    const std::string& sourceGeneration) {
    // The inspector's generation is read after this refreshed preview, so it is compared against
    // the caller's generation as it stands now. Cancellation is checked before the comparison.
    const CutPreviewSnapshot current = previewCut(url, snapshot.cut.id, true);
    const std::string generation = mediaInspector_->generation();
    TaskContext::checkCancellation();
    // The cut is compared whole, so an edit that happens to leave the
    // segments as they were still invalidates the prepared preview.
    if (!current.isReady() || !(current.cut == snapshot.cut) || current.segments != snapshot.segments ||
        generation != sourceGeneration) {
        throw CutPreviewError(CutPreviewError::Case::stalePlan);
    }
}

void DesktopProjectService::completePreview(const std::filesystem::path& url, const CompletedCutPreview& completion,
                                            const std::optional<std::string>& sourceGeneration) {
    // A generation check is made only when the caller supplies one; the sources are refreshed
    // either way.
    refreshSources(url, true);
    if (sourceGeneration && mediaInspector_->generation() != *sourceGeneration) {
        throw CutPreviewError(CutPreviewError::Case::stalePlan);
    }
    // Cancellation is checked last before writing, so a cancelled task records no completed
    // preview.
    TaskContext::checkCancellation();
    ProjectStoreIO::run([&] { recordCompletedPreview(store_, url, completion); });
}

// Approval and export requests check files on disk and pass the cut's plan hash along with its id
// and revision.
void DesktopProjectService::approve(const std::filesystem::path& url, const EditingCutSnapshot& cut) {
    refreshSources(url, false);
    ProjectStoreIO::run([&] { approveCut(store_, url, cut.id, cut.revision, cut.planHash); });
}

ExportID DesktopProjectService::requestExport(const std::filesystem::path& url, const EditingCutSnapshot& cut,
                                              const Location& destination) {
    refreshSources(url, false);
    return ProjectStoreIO::run(
        [&] { return morvane::requestExport(store_, url, cut.id, cut.revision, cut.planHash, destination); });
}

LocalExportRecord DesktopProjectService::runExport(const std::filesystem::path& url, const ExportID& id) {
    // Rendering runs through the export coordinator directly, with a new renderer for each export,
    // rather than inside ProjectStoreIO::run.
    return ProjectExportCoordinator(store_, std::make_shared<AVFoundationMP4Renderer>()).run(url, id);
}

CleanCutSnapshot DesktopProjectService::importSavedCleanup(const std::filesystem::path& url,
                                                           const std::filesystem::path& directory) {
    // Guarded like analysis and refused with an invalid-state TakeAnalysisError. It reads
    // "input.json" and "raw-response.json" from the chosen directory, each capped at the HTTP
    // client's default maximum response size.
    AnalysisGuard guard(analysisRunning_, TakeAnalysisError(TakeAnalysisError::Case::invalidState));
    refreshSources(url, true);
    return ProjectStoreIO::run([&] {
        // Files the creator chose: regular files only (a FIFO would block the
        // store queue), no larger than any answer the connection accepts,
        // and strict JSON with a depth limit.
        const size_t limit = URLSessionCloudHTTP::Options{}.maximumResponseBytes;
        const TakeAnalysisInput input =
            decodeTakeAnalysisInput(parseJSON(readWholeFile(directory / "input.json", limit)));
        const std::string raw = readWholeFile(directory / "raw-response.json", limit);
        // The raw response text is stored alongside the parsed response.
        const TextCleanupResponse response = OpenAITextCleanupClient::parse(raw);
        return importTextCleanup(store_, url, input, response, raw, {});
    });
}

} // namespace morvane
