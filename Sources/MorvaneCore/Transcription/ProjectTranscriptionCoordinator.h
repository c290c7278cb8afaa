#pragma once

#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Transcription/TranscriptionClients.h"
#include "MorvaneCore/Transcription/TranscriptionModels.h"
#include "MorvaneCore/Transcription/TranscriptionProgress.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace morvane {

// Runs one transcription of a confirmed recording sequence from request to
// sealed transcript: claims the run, gathers one audio file per included clip
// (a saved per-clip result, the cached audio of a failed earlier run, or a
// fresh extraction), caches it in the package, hands it to the provider,
// checkpoints every clip the provider finishes and has the store seal the
// transcript. A run that fails after its claim is recorded as failed
// ("cancelled" or "transcription_failed"), and once the provider was prepared
// the provider is asked to clean up.
//
// Every operation blocks the calling thread; run it off the interface thread,
// inside a Task when it must be cancellable: cancellation is read from the
// calling task's context (TaskContext), checked before each clip, before the
// provider is called and after it returns, and observed by the clients. Every
// store operation runs on the store queue, one short transaction per call, so
// the queue is never held while audio is extracted or the provider works.
//
// It keeps nothing between calls; copies may run at once.
class ProjectTranscriptionCoordinator {
public:
    // The owner's view of the run's progress. Called from any thread, only
    // with records already stored in the package; records can arrive out of
    // order (each carries the time it was built).
    using ProgressSink = std::function<void(const TranscriptionProgress&)>;

    ProjectTranscriptionCoordinator(ProjectPackageStore store, std::shared_ptr<ProjectAudioExtractionClient> extractor,
                                    std::shared_ptr<ProjectTranscriptionClient> provider,
                                    TranscriptionConfiguration configuration, ProgressSink progress = {})
        : store(std::move(store)),
          extractor(std::move(extractor)),
          provider(std::move(provider)),
          configuration(std::move(configuration)),
          progress(std::move(progress)) {}

    // Requests a run of the confirmed sequence revision and executes it. The
    // request's errors (confirmationRequired, staleSequence, ...) reach the
    // caller with nothing else done. Returns the finished run.
    TranscriptionRunSnapshot start(const std::filesystem::path& packageURL, const SequenceRevisionID& sequenceID) const;

    // Asks the provider again to clean up after a sealed or failed run whose
    // clean-up is pending or failed, and records the outcome; a run whose
    // clean-up was never needed or already succeeded is left alone. Throws
    // providerMismatch for a run of another configuration, invalidState for a
    // run that is not finished, and the store's errors; never the provider's.
    void retryCleanup(const std::filesystem::path& packageURL, const TranscriptionRunID& run) const;

    // Starts a new run for a failed run of this configuration, on the same
    // sequence revision, reusing the failed run's cached audio and (for a
    // progressive provider) its per-clip results, so finished clips are
    // neither extracted nor sent again. The failed run is cleaned up first
    // and stays failed. Throws invalidState for a run that is not failed or
    // has another configuration. Returns the new, finished run.
    TranscriptionRunSnapshot retry(const std::filesystem::path& packageURL, const TranscriptionRunID& run) const;

    ProjectPackageStore store;
    std::shared_ptr<ProjectAudioExtractionClient> extractor;
    std::shared_ptr<ProjectTranscriptionClient> provider;
    TranscriptionConfiguration configuration;
    ProgressSink progress;

private:
    TranscriptionRunSnapshot execute(const std::filesystem::path& packageURL, const TranscriptionRunID& run,
                                     const std::optional<TranscriptionRunID>& reusingAudioFrom) const;

    // Runs the provider's clean-up in a detached task (it sees none of the
    // caller's task-local values and survives the caller's cancellation),
    // waits for it and records whether it worked. Throws only the store's
    // error.
    void cleanupProvider(const std::filesystem::path& packageURL, const TranscriptionRunID& run) const;
};

} // namespace morvane
