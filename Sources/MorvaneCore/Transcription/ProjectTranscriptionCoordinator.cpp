/*
 * Drives one transcription run from request to seal against a provider. It claims the run,
 * prepares each included clip's audio, sends the audio and saves what comes back. Every package
 * access goes through ProjectStoreIO::run, while audio extraction and provider calls stay on the
 * caller's task. A progress tracker stores each record in the package before the owner hears of
 * it. A failure after the claim marks the run failed or cancelled, and if the provider was already
 * prepared it is asked to delete temporary artifacts. retry requests a new run that may reuse the
 * failed run's cached audio and saved clips.
 */
#include "MorvaneCore/Transcription/ProjectTranscriptionCoordinator.h"

#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "MorvaneCore/Transcription/TranscriptionFailureReason.h"
#include "MorvaneCore/Transcription/TranscriptionProgressTracker.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

namespace {

using Failure = TranscriptionFailure::Case;
using Phase = TranscriptionProgress::Phase;
using Kind = TranscriptionStageKind;
using Status = TranscriptionStageStatus;

// The stage progress of the provider's work stays below 1 until the seal,
// which alone marks the stage finished.
constexpr double kProgressCap = 0.99;

[[noreturn]] void fail(Failure kase) { throw TranscriptionFailure(kase); }

// Only these two content types are sent to the provider; any other stops the run with
// invalidOutput.
bool isAcceptedContentType(const std::string& type) { return type == "audio/mp4" || type == "audio/wav"; }

// Sums clip durations over all members, or only over those in only when it is not null.
int64_t durationOf(const std::vector<SequenceMember>& members, const std::set<SourceClipID>* only) {
    int64_t total = 0;
    for (const auto& member : members) {
        if (!only || only->contains(member.source.id)) total += member.source.metadata.durationUS;
    }
    return total;
}

// The divisor is held at least 1, so a zero total yields 0 instead of dividing by zero, and the
// result never passes 0.99. For example, 30 of 60 seconds gives 0.5, and 60 of 60 gives 0.99.
double cappedShare(int64_t doneUS, int64_t totalUS) {
    return std::min(static_cast<double>(doneUS) / static_cast<double>(std::max<int64_t>(totalUS, 1)), kProgressCap);
}

// Union of completed clip ids over all saved outputs; duplicates collapse.
std::set<SourceClipID> completedClipsOf(const std::vector<TranscriptionOutput>& outputs) {
    std::set<SourceClipID> clips;
    for (const auto& output : outputs) clips.insert(output.completedClipIDs.begin(), output.completedClipIDs.end());
    return clips;
}

} // namespace

TranscriptionRunSnapshot ProjectTranscriptionCoordinator::start(const std::filesystem::path& packageURL,
                                                                const SequenceRevisionID& sequenceID) const {
    // The request commits before execute, so the run exists even if execute fails its first check.
    const TranscriptionRunID run = ProjectStoreIO::run(
        [&] { return requestTranscription(store, packageURL, sequenceID, configuration); });
    return execute(packageURL, run, std::nullopt);
}

TranscriptionRunSnapshot ProjectTranscriptionCoordinator::execute(
    const std::filesystem::path& packageURL, const TranscriptionRunID& run,
    const std::optional<TranscriptionRunID>& reusingAudioFrom) const {
    // Before the claim an error leaves the run as it was.
    const TranscriptionRunSnapshot snapshot =
        ProjectStoreIO::run([&] { return transcription(store, packageURL, run); });
    // A coordinator executes only runs requested with its own configuration.
    if (snapshot.configuration != configuration) fail(Failure::providerMismatch);
    if (reusingAudioFrom) {
        const TranscriptionRunSnapshot earlier =
            ProjectStoreIO::run([&] { return transcription(store, packageURL, *reusingAudioFrom); });
        // Audio may be reused only from a failed run of the same sequence revision and
        // configuration.
        if (earlier.sequenceID != snapshot.sequenceID || earlier.state != TranscriptionRunState::failed) {
            fail(Failure::invalidState);
        }
        if (earlier.configuration != configuration) fail(Failure::providerMismatch);
    }
    // A stale revision is recorded by the claim itself; nothing more is
    // written here.
    ProjectStoreIO::run([&] { claimTranscription(store, packageURL, run); });

    // Both are declared outside the try for the failure path. cleanupNeeded turns true only after
    // prepareProvider succeeds.
    std::unique_ptr<TranscriptionProgressTracker> tracker;
    bool cleanupNeeded = false;
    try {
        std::vector<SequenceMember> members;
        for (auto& member :
             ProjectStoreIO::run([&] { return sequence(store, packageURL, snapshot.sequenceID); }).members) {
            if (member.isIncluded) members.push_back(std::move(member));
        }
        const int64_t n = static_cast<int64_t>(members.size());

        // Every record goes to the package first; the owner hears only of
        // records that were stored.
        tracker = std::make_unique<TranscriptionProgressTracker>(
            run, members,
            [store = store, packageURL, run, owner = progress](const TranscriptionProgress& record) {
                ProjectStoreIO::run([&] { saveTranscriptionProgress(store, record, packageURL, run); });
                // The owner callback may be empty, in which case records are only stored.
                if (owner) owner(record);
            },
            store.clock());

        // Only a progressive provider gets per-clip saves. When reusing, reuseTranscriptionClips
        // is applied from the earlier run to this one first.
        auto* progressive = dynamic_cast<ProgressiveTranscriptionClient*>(provider.get());
        if (progressive && reusingAudioFrom) {
            ProjectStoreIO::run([&] { reuseTranscriptionClips(store, packageURL, *reusingAudioFrom, run); });
        }
        // Clips already saved for this run, including any just reused, skip audio preparation and
        // are marked reused in the tracker.
        const std::set<SourceClipID> saved =
            completedClipsOf(ProjectStoreIO::run([&] { return savedTranscriptionClips(store, packageURL, run); }));
        tracker->markReused(saved);

        auto stageProgress = [&](Kind kind, Status status, double fraction) {
            ProjectStoreIO::run([&] { transcriptionProgress(store, packageURL, run, kind, status, fraction); });
        };
        stageProgress(Kind::audioExtraction, Status::running, 0);

        std::vector<TranscriptionAudio> audio;
        for (int64_t i = 0; i < n; ++i) {
            const SequenceMember& member = members[static_cast<size_t>(i)];
            const SourceClipID& clip = member.source.id;
            // The fraction after this clip; with 4 members, index 1 reports 0.5.
            const double done = static_cast<double>(i + 1) / static_cast<double>(n);
            TaskContext::checkCancellation();
            tracker->updatePreparation(i, clip, true, std::nullopt);

            if (saved.contains(clip)) {
                stageProgress(Kind::audioExtraction, Status::running, done);
                tracker->updatePreparation(i + 1, std::nullopt, true, std::nullopt);
                continue;
            }

            std::optional<TranscriptionAudio> obtained;
            std::optional<TranscriptionClipFailure> clipFailure;
            try {
                // When reusing, the earlier run's cached audio is tried first, and extraction runs
                // only if none was found.
                if (reusingAudioFrom) {
                    obtained = ProjectStoreIO::run(
                        [&] { return cachedAudio(store, packageURL, *reusingAudioFrom, member); });
                }
                if (!obtained) obtained = extractor->extractAudio(member);
            } catch (const CancellationError&) {
                throw CancellationError();
            } catch (...) {
                // One clip's missing audio is that clip's failure, not the
                // run's: the others are still worth transcribing.
                obtained.reset();
                clipFailure = TranscriptionFailureReason::classify(std::current_exception(),
                                                                   member.location.localPathHint);
            }

            if (obtained) {
                // Audio that does not belong to this clip exactly would put
                // words at the wrong times; the run stops rather than seal it.
                if (obtained->clipID != clip) fail(Failure::invalidOutput);
                // Empty bytes, or a duration other than the clip's metadata duration, also stop
                // the run.
                if (obtained->byteView().empty()) fail(Failure::invalidOutput);
                if (obtained->durationUS != member.source.metadata.durationUS) fail(Failure::invalidOutput);
                if (!isAcceptedContentType(obtained->contentType)) fail(Failure::invalidOutput);

                ProjectStoreIO::run([&] { cacheAudio(store, *obtained, packageURL, run); });
                // The provider gets the copy the package holds, so a retry
                // sends exactly what this run sent.
                std::optional<TranscriptionAudio> cached =
                    ProjectStoreIO::run([&] { return cachedAudio(store, packageURL, run, member); });
                if (!cached) fail(Failure::invalidOutput);
                audio.push_back(std::move(*cached));
            }

            // A failed clip still advances preparation with its reason, and the run goes on
            // without that clip's audio.
            if (clipFailure) {
                tracker->updatePreparation(i + 1, clip, false, clipFailure);
            } else {
                tracker->updatePreparation(i + 1, std::nullopt, true, std::nullopt);
            }
            stageProgress(Kind::audioExtraction, Status::running, done);
        }

        // At least one clip, prepared now or saved before, must be available to send.
        if (audio.empty() && saved.empty()) fail(Failure::noUsableAudio);
        stageProgress(Kind::audioExtraction, Status::succeeded, 1);

        const std::string fingerprint =
            ProjectStoreIO::run([&] { return transcriptionInputFingerprint(store, packageURL, run, audio); });
        // After the fingerprint and pending clean-up are stored, a failure must also clean up the
        // provider.
        ProjectStoreIO::run([&] { prepareProvider(store, packageURL, run, fingerprint); });
        cleanupNeeded = true;
        stageProgress(Kind::transcription, Status::running, 0);
        TaskContext::checkCancellation();
        tracker->beginRequests();

        // The set the seal must cover: saved clips plus each clip whose audio was prepared. Clips
        // whose preparation failed are absent.
        std::set<SourceClipID> audioIDs = saved;
        for (const auto& entry : audio) audioIDs.insert(entry.clipID);
        const TranscriptionRequest request{run, configuration, audio};

        TranscriptionOutput output;
        // A plain provider returns all clips in one output, and that output is sealed as returned.
        if (!progressive) {
            output = provider->transcribe(request, [&](double fraction) {
                // An out-of-range fraction is refused by the store with
                // invalidOutput, which goes back into the provider.
                stageProgress(Kind::transcription, Status::running, fraction);
            });
            TaskContext::checkCancellation();
            tracker->saved(output.completedClipIDs);
            tracker->setPhase(Phase::saving);
        } else {
            // Progress starts from the duration already saved, so reused clips count at once. For
            // example, with clips of 20 s and 40 s where the 20 s clip is saved, it starts at 1/3.
            const int64_t totalUS = durationOf(members, nullptr);
            stageProgress(Kind::transcription, Status::running, cappedShare(durationOf(members, &saved), totalUS));

            // With every clip already saved there is nothing to send, and the output is rebuilt
            // from the saved clips alone.
            if (!audio.empty()) {
                std::map<SourceClipID, const TranscriptionAudio*> sent;
                for (const auto& entry : audio) sent.emplace(entry.clipID, &entry);

                auto completedClip = [&](const TranscriptionOutput& clipOutput) {
                    // Each callback must complete exactly one clip, and it must be one that was
                    // sent.
                    if (clipOutput.completedClipIDs.size() != 1) fail(Failure::invalidOutput);
                    const auto found = sent.find(*clipOutput.completedClipIDs.begin());
                    if (found == sent.end()) fail(Failure::invalidOutput);
                    // Save, re-read and progress in one queue operation: the
                    // provider calls this from its own threads, and the
                    // progress must count what is stored, not what this
                    // thread believes.
                    ProjectStoreIO::run([&] {
                        saveTranscriptionClip(store, clipOutput, *found->second, packageURL, run);
                        const std::set<SourceClipID> done =
                            completedClipsOf(savedTranscriptionClips(store, packageURL, run));
                        transcriptionProgress(store, packageURL, run, Kind::transcription, Status::running,
                                              cappedShare(durationOf(members, &done), totalUS));
                    });
                    tracker->saved(clipOutput.completedClipIDs);
                };
                TranscriptionProgressTracker& activityTracker = *tracker;
                // The task-local reporter stays bound while transcribeClips runs, so clip activity
                // reported during that call reaches the tracker.
                const TaskLocal<TranscriptionActivity::Report>::Binding reporter(
                    TranscriptionActivity::report,
                    [&activityTracker](const SourceClipID& clip, TranscriptionClipActivity activity) {
                        activityTracker.activity(clip, activity);
                    });
                progressive->transcribeClips(request, completedClip);
            }

            output = combinedTranscriptionClips(
                ProjectStoreIO::run([&] { return savedTranscriptionClips(store, packageURL, run); }));
            // The stored clips must match the expected set exactly, so a clip that was sent but
            // never saved fails the run.
            if (output.completedClipIDs != audioIDs) fail(Failure::invalidOutput);
            TaskContext::checkCancellation();
            tracker->setPhase(Phase::saving);
        }

        ProjectStoreIO::run([&] { sealTranscription(store, output, packageURL, run, audioIDs); });
    } catch (...) {
        // The original error is kept. If recording the failure itself throws, that error is
        // rethrown instead.
        const std::exception_ptr error = std::current_exception();
        if (tracker) {
            try {
                tracker->setPhase(Phase::failed);
            } catch (...) {
                // The run's own failure is what the caller must hear of.
            }
        }
        // Cancellation is recorded as cancelled, and every other error as transcription_failed.
        const std::string code = isCancellation(error) ? "cancelled" : "transcription_failed";
        std::exception_ptr recordError;
        try {
            ProjectStoreIO::run([&] { failTranscription(store, packageURL, run, code); });
        } catch (...) {
            recordError = std::current_exception();
        }
        // Provider clean-up happens only once the provider was prepared, and its errors are
        // swallowed.
        if (cleanupNeeded) {
            try {
                cleanupProvider(packageURL, run);
            } catch (...) {
                // A clean-up that could not be recorded stays pending and is
                // repeated by the next retryCleanup or retry.
            }
        }
        std::rethrow_exception(recordError ? recordError : error);
    }

    // The run is sealed: nothing from here on may turn it into a failure.
    try {
        tracker->setPhase(Phase::complete);
    } catch (...) {
        // The seal stands; the stored run reads as complete anyway.
    }
    // Clean-up still owed by the sealed run is attempted before the final snapshot is read.
    retryCleanup(packageURL, run);
    return ProjectStoreIO::run([&] { return transcription(store, packageURL, run); });
}

void ProjectTranscriptionCoordinator::cleanupProvider(const std::filesystem::path& packageURL,
                                                      const TranscriptionRunID& run) const {
    // Detached: a clean-up that follows a cancellation must still reach the
    // provider, and must not act under the caller's task-local values.
    Task<bool> cleanup = Task<bool>::detached([provider = provider, run] {
        try {
            provider->deleteTemporaryArtifacts(run);
            return true;
        } catch (...) {
            return false;
        }
    });
    // Task::value waits for the body whatever the caller's cancellation.
    const bool succeeded = cleanup.value();
    // Only the outcome is stored; a failed delete is recorded as failed for a later retryCleanup.
    ProjectStoreIO::run([&] { recordCleanup(store, packageURL, run, succeeded); });
}

void ProjectTranscriptionCoordinator::retryCleanup(const std::filesystem::path& packageURL,
                                                   const TranscriptionRunID& run) const {
    const TranscriptionRunSnapshot snapshot =
        ProjectStoreIO::run([&] { return transcription(store, packageURL, run); });
    // Only finished runs with this coordinator's configuration are cleaned. Clean-up that already
    // succeeded is not repeated.
    if (snapshot.configuration != configuration) fail(Failure::providerMismatch);
    if (snapshot.state != TranscriptionRunState::sealed && snapshot.state != TranscriptionRunState::failed) {
        fail(Failure::invalidState);
    }
    if (snapshot.cleanupStatus == TranscriptionCleanupStatus::pending ||
        snapshot.cleanupStatus == TranscriptionCleanupStatus::failed) {
        cleanupProvider(packageURL, run);
    }
}

TranscriptionRunSnapshot ProjectTranscriptionCoordinator::retry(const std::filesystem::path& packageURL,
                                                                const TranscriptionRunID& run) const {
    const TranscriptionRunSnapshot earlier =
        ProjectStoreIO::run([&] { return transcription(store, packageURL, run); });
    // Only a failed run with the same configuration can be retried. Its clean-up is settled first,
    // then a new run on the same revision is executed, reusing the failed run's audio.
    if (earlier.state != TranscriptionRunState::failed || earlier.configuration != configuration) {
        fail(Failure::invalidState);
    }
    retryCleanup(packageURL, run);
    const TranscriptionRunID next = ProjectStoreIO::run(
        [&] { return requestTranscription(store, packageURL, earlier.sequenceID, configuration); });
    return execute(packageURL, next, run);
}

} // namespace morvane
