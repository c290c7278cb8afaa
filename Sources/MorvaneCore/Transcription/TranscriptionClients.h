#pragma once

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Transcription/TranscriptionModels.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The seams through which the core drives audio extraction, audio
// preparation and speech providers; the media and cloud layers implement
// them, tests fake them.
//
// Calling rules, the same for every method below:
//  - A call blocks the calling thread until its work is done. It runs in the
//    caller's task context and takes its cancellation from there: it checks
//    TaskContext::stopToken() (or TaskContext::checkCancellation()) and
//    never takes a token as a parameter. Work an implementation starts
//    inside through Task::child or a TaskGroup therefore follows the same
//    cancellation and sees the same task-local values (such as
//    TranscriptionActivity::report) without anything being passed along.
//  - Once it notices cancellation it ends by throwing CancellationError,
//    never wrapped in an error of its own: the caller records "cancelled"
//    against "failed" by that type.
//  - Every task it starts has ended before it returns or throws; the
//    callbacks it is given live only for the call.
//  - Implementations must be safe to call from any thread.

class ProjectAudioExtractionClient {
public:
    virtual ~ProjectAudioExtractionClient() = default;

    // The audio of the member's clip as one whole encoded file. The caller
    // accepts it only when the clip id is the member's, there are bytes, the
    // duration equals the clip's stored duration exactly and the content
    // type is "audio/mp4" or "audio/wav"; else TranscriptionFailure::invalidOutput.
    virtual TranscriptionAudio extractAudio(const SequenceMember& member) = 0;
};

class TranscriptionAudioPreparationClient {
public:
    virtual ~TranscriptionAudioPreparationClient() = default;

    // The pieces of one clip's audio that are uploaded, in time order, each
    // with its start on the clip's timeline. Fails with an error of its own
    // when the audio cannot be prepared within the consumer's limits.
    virtual std::vector<TranscriptionAudioChunk> prepare(const TranscriptionAudio& audio) = 0;
};

class ProjectTranscriptionClient {
public:
    // The provider's fraction of the whole request done, 0 to 1. May be
    // called from any thread; an error it throws ends the call with that error.
    using ProgressHandler = std::function<void(double fraction)>;

    virtual ~ProjectTranscriptionClient() = default;

    // Transcribes every clip of the request in one call. The output may
    // complete fewer clips than were sent; the others stay unresolved.
    virtual TranscriptionOutput transcribe(const TranscriptionRequest& request, const ProgressHandler& progress) = 0;

    // Removes whatever the provider keeps for the run. Called again for the
    // same run after an earlier call failed, so it must accept that. Runs in
    // a detached task: cancelling the run does not cancel it.
    virtual void deleteTemporaryArtifacts(const TranscriptionRunID& run) = 0;
};

// A provider that hands back each clip as soon as it is finished. Callers
// find it at run time (dynamic_cast from ProjectTranscriptionClient) and
// prefer it.
class ProgressiveTranscriptionClient : public ProjectTranscriptionClient {
public:
    // Takes one finished clip's output, whose completedClipIDs names exactly
    // that clip. May be called from several threads at once; an error it
    // throws ends the call with that error.
    using CompletedClipHandler = std::function<void(const TranscriptionOutput& output)>;

    // Calls completedClip once for every clip of the request before it
    // returns; a clip whose callback failed is not delivered, and when a
    // clip cannot be delivered the call ends with an error. A clip without
    // speech is still delivered: completed, no utterances, and a clip review
    // note "no_speech_detected".
    virtual void transcribeClips(const TranscriptionRequest& request, const CompletedClipHandler& completedClip) = 0;
};

// What one clip is doing inside a provider call; raw values are the case names.
enum class TranscriptionClipActivity { preparing, requesting, validating, failed };

std::string rawValue(TranscriptionClipActivity activity);
std::optional<TranscriptionClipActivity> transcriptionClipActivityFromRawValue(std::string_view text);

namespace TranscriptionActivity {

// Receives one clip's activity. May be called from several threads at once;
// an error it throws is the provider's to pass on.
using Report = std::function<void(const SourceClipID& clip, TranscriptionClipActivity activity)>;

// Bound by the coordinator (TaskLocal<Report>::Binding) around its call of
// transcribeClips only, and seen by every child task started inside. Empty
// when nothing is bound: a provider reads it once per report and reports
// only when it holds a function.
inline TaskLocal<Report> report;

} // namespace TranscriptionActivity

} // namespace morvane
