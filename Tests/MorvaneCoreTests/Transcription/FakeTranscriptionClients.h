#pragma once

// Speech providers and an audio extractor that behave as the client
// protocols promise (or break them on purpose), for driving the
// transcription coordinator.

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Concurrency/TaskGroup.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Transcription/TranscriptionClients.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

// What a provider makes of one clip: one utterance of one word in the first
// part of the clip, so it fits any clip of a second or more.
inline TranscriptionOutput spokenClip(const SourceClipID& clip, const std::string& text) {
    TranscriptionOutput output;
    output.completedClipIDs = {clip};
    output.utterances = {TranscriptionUtterance{
        clip, text, 100'000, 900'000, {TranscriptionWord{text, 100'000, 900'000, 0.9, TranscriptionWord::Kind::word}}, {}}};
    output.providerEvidence = {R"({"clip":")" + clip.rawValue + R"("})"};
    return output;
}

// Tells a waiting test that something happened; later notices are no-ops.
class Signal {
public:
    void notify() {
        std::lock_guard lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// Blocks the calling task until it is cancelled, then throws CancellationError.
inline void waitForCancellation(Signal* waiting = nullptr) {
    if (waiting) waiting->notify();
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    const std::stop_token token = TaskContext::stopToken();
    if (!token.stop_possible()) throw std::logic_error("waiting for a cancellation that cannot come");
    woken.wait(lock, token, [] { return false; });
    throw CancellationError();
}

// Shared bookkeeping of both providers.
class RecordingProvider {
public:
    std::vector<std::vector<SourceClipID>> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int cleanups() const { return cleanups_.load(); }
    // What the clean-up saw of its caller: whether it was cancelled and
    // whether an activity reporter was bound.
    bool cleanupSawCancellation() const { return cleanupSawCancellation_.load(); }
    bool cleanupSawReporter() const { return cleanupSawReporter_.load(); }

    bool failCleanup = false;

protected:
    void recordRequest(const TranscriptionRequest& request) {
        std::vector<SourceClipID> clips;
        for (const auto& audio : request.audio) clips.push_back(audio.clipID);
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(clips));
    }
    void cleanUp() {
        ++cleanups_;
        if (TaskContext::isCancelled()) cleanupSawCancellation_ = true;
        if (TranscriptionActivity::report.get()) cleanupSawReporter_ = true;
        if (failCleanup) throw std::runtime_error("temporary objects are still there");
    }

    mutable std::mutex mutex_;

private:
    std::vector<std::vector<SourceClipID>> requests_;
    std::atomic<int> cleanups_{0};
    std::atomic<bool> cleanupSawCancellation_{false};
    std::atomic<bool> cleanupSawReporter_{false};
};

// Transcribes a whole request at once, reporting the given fractions first.
class FakeWholeRequestProvider final : public ProjectTranscriptionClient, public RecordingProvider {
public:
    TranscriptionOutput transcribe(const TranscriptionRequest& request, const ProgressHandler& progress) override {
        recordRequest(request);
        if (TranscriptionActivity::report.get()) sawReporter = true;
        for (double fraction : fractions) {
            try {
                progress(fraction);
                if (afterEachFraction) afterEachFraction();
            } catch (const TranscriptionFailure& failure) {
                progressErrors.push_back(failure.kase);
                throw;
            }
        }
        TranscriptionOutput output;
        for (const auto& audio : request.audio) {
            const TranscriptionOutput clip = spokenClip(audio.clipID, "clip " + std::to_string(output.utterances.size()));
            output.completedClipIDs.insert(audio.clipID);
            output.utterances.insert(output.utterances.end(), clip.utterances.begin(), clip.utterances.end());
            output.providerEvidence.push_back(clip.providerEvidence.front());
        }
        return output;
    }
    void deleteTemporaryArtifacts(const TranscriptionRunID&) override { cleanUp(); }

    std::vector<double> fractions{0.25, 0.5, 1.0};
    // Runs after each fraction the coordinator took.
    std::function<void()> afterEachFraction;
    std::vector<TranscriptionFailure::Case> progressErrors;
    bool sawReporter = false;
};

// Hands back one clip at a time from two worker threads, taking the clips in
// the order `order` gives (positions in the request), reporting each clip's
// activity to whatever reporter is bound.
class FakeProgressiveProvider final : public ProgressiveTranscriptionClient, public RecordingProvider {
public:
    enum class Misreport { none, unsentClip, twoClips, missingClip };

    // A clip-by-clip provider is never asked for the whole request at once.
    TranscriptionOutput transcribe(const TranscriptionRequest&, const ProgressHandler&) override {
        throw std::logic_error("whole request sent to a clip-by-clip provider");
    }

    void transcribeClips(const TranscriptionRequest& request, const CompletedClipHandler& completedClip) override {
        recordRequest(request);
        std::vector<size_t> positions;
        for (size_t k = 0; k < request.audio.size(); ++k) positions.push_back(k);
        if (reverse) std::reverse(positions.begin(), positions.end());
        if (misreport == Misreport::missingClip) positions.pop_back();

        {
            std::lock_guard lock(mutex_);
            nextTurn_ = 0;
            started_ = 0;
        }
        TaskGroup<void> workers(2);
        for (size_t position : positions) {
            workers.add([&, position] {
                const SourceClipID& clip = request.audio[position].clipID;
                const auto report = TranscriptionActivity::report.get();
                if (report) report(clip, TranscriptionClipActivity::requesting);
                if (blockUntilCancelled) waitForCancellation(&blocked);
                // Clips finish one at a time in the chosen order, and only
                // once two of them are in flight, so two threads deliver.
                {
                    std::unique_lock lock(mutex_);
                    ++started_;
                    turn_.notify_all();
                    const size_t mine = indexOf(positions, position);
                    const size_t together = std::min<size_t>(2, positions.size());
                    if (!turn_.wait(lock, TaskContext::stopToken(),
                                    [&] { return nextTurn_ == mine && started_ >= together; })) {
                        throw CancellationError();
                    }
                }
                if (failAtClip && *failAtClip == clip) throw std::runtime_error("the service went away");
                if (report) report(clip, TranscriptionClipActivity::validating);
                TranscriptionOutput output = spokenClip(clip, "clip " + std::to_string(position));
                if (misreport == Misreport::unsentClip) output = spokenClip(SourceClipID("not-sent"), "stray");
                if (misreport == Misreport::twoClips && request.audio.size() > 1) {
                    output.completedClipIDs.insert(request.audio[(position + 1) % request.audio.size()].clipID);
                }
                try {
                    completedClip(output);
                } catch (...) {
                    recordCallbackError(std::current_exception());
                    advance(clip);
                    throw;
                }
                if (betweenClips) betweenClips(clip);
                advance(clip);
            });
        }
        workers.waitAll();
        if (failAfterDelivering) throw std::runtime_error("the connection dropped at the end");
    }
    void deleteTemporaryArtifacts(const TranscriptionRunID&) override { cleanUp(); }

    std::vector<SourceClipID> completionOrder() const {
        std::lock_guard lock(mutex_);
        return completed_;
    }
    size_t workerThreads() const {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }
    std::vector<TranscriptionFailure::Case> callbackErrors() const {
        std::lock_guard lock(mutex_);
        return callbackErrors_;
    }

    bool reverse = true;
    Misreport misreport = Misreport::none;
    bool blockUntilCancelled = false;
    Signal blocked;
    std::optional<SourceClipID> failAtClip;
    // Fails once every clip was delivered.
    bool failAfterDelivering = false;
    // Runs after each delivered clip, before the next may be delivered.
    std::function<void(const SourceClipID&)> betweenClips;

private:
    static size_t indexOf(const std::vector<size_t>& positions, size_t position) {
        return static_cast<size_t>(std::find(positions.begin(), positions.end(), position) - positions.begin());
    }
    void advance(const SourceClipID& clip) {
        std::lock_guard lock(mutex_);
        completed_.push_back(clip);
        threads_.insert(std::this_thread::get_id());
        ++nextTurn_;
        turn_.notify_all();
    }
    void recordCallbackError(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const TranscriptionFailure& failure) {
            std::lock_guard lock(mutex_);
            callbackErrors_.push_back(failure.kase);
        } catch (...) {
        }
    }

    std::condition_variable_any turn_;
    size_t nextTurn_ = 0;
    size_t started_ = 0;
    std::vector<SourceClipID> completed_;
    std::set<std::thread::id> threads_;
    std::vector<TranscriptionFailure::Case> callbackErrors_;
};

// Counts the clips it is asked for and passes them to another extractor.
class CountingExtractor final : public ProjectAudioExtractionClient {
public:
    explicit CountingExtractor(std::shared_ptr<ProjectAudioExtractionClient> inner) : inner_(std::move(inner)) {}
    TranscriptionAudio extractAudio(const SequenceMember& member) override {
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(member.source.id);
        }
        return inner_->extractAudio(member);
    }
    std::vector<SourceClipID> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::shared_ptr<ProjectAudioExtractionClient> inner_;
    mutable std::mutex mutex_;
    std::vector<SourceClipID> asked_;
};

// Returns a few bytes of "audio/wav" lasting exactly as long as the clip,
// unless told to spoil one clip's audio, fail or wait for cancellation.
class FakeAudioExtractor final : public ProjectAudioExtractionClient {
public:
    TranscriptionAudio extractAudio(const SequenceMember& member) override {
        const SourceClipID& clip = member.source.id;
        TranscriptionAudio audio{clip, std::make_shared<const std::vector<uint8_t>>(16, uint8_t{7}), "audio/wav",
                                 member.source.metadata.durationUS};
        if (blockAt && *blockAt == clip) waitForCancellation(&blocked);
        if (failAt.contains(clip)) throw std::runtime_error("decoder gave up");
        if (spoilAt && *spoilAt == clip) spoil(audio);
        return audio;
    }

    std::set<SourceClipID> failAt;
    std::optional<SourceClipID> blockAt;
    Signal blocked;
    std::optional<SourceClipID> spoilAt;
    std::function<void(TranscriptionAudio&)> spoil;
};

} // namespace morvane::test
