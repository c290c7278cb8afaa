/*
 * Transcribes each clip of a request with the Doubao speech service and merges the results into
 * one output. transcribeClips resolves the timing policy, captures one Doubao ticket, checks the
 * clip list and hands each clip to the bounded scheduler. transcribeClip prepares one WAV, uploads
 * it as a hand-built JSON body and decodes the answer into utterances plus one evidence record.
 * transcribe collects the per-clip outputs and puts them back in request order. The client holds
 * no mutable state, so copies can share the connection and the preparer.
 */
#include "MorvaneCloud/Doubao/DoubaoTranscriptionClient.h"

#include "MorvaneCloud/Doubao/BoundedTranscriptionScheduler.h"
#include "MorvaneCloud/Doubao/DoubaoError.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Foundation/Base64.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string_view>

namespace morvane {

namespace {

using nlohmann::json;

// The body is written by plain concatenation around the Base64 text, so the audio is appended
// straight into one string instead of being held inside a JSON value; the prefix ends inside the
// open "data" string.
constexpr std::string_view bodyPrefix = R"({"user":{"uid":"morvane"},"audio":{"format":"wav","data":")";
constexpr std::string_view bodySuffix =
    R"("},"request":{"model_name":"bigmodel","show_utterances":true,"enable_punc":true,)"
    R"("enable_ddc":false,"enable_itn":false,"enable_speaker_info":false}})";

// Must list the same options as bodySuffix: the evidence records these as the options that were
// sent, so any change to one has to be made to the other.
json requestOptions() {
    return json{{"model_name", "bigmodel"},  {"show_utterances", true}, {"enable_punc", true},
                {"enable_ddc", false},       {"enable_itn", false},     {"enable_speaker_info", false}};
}

// For example 0, 1 or any negative value gives 1, and 2 or 5 gives 2.
int clampedLimit(int limit) { return limit < 2 ? 1 : 2; }

// Elapsed wall time in fractional seconds, on the monotonic clock so clock changes cannot skew it.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Does nothing when no reporter is set.
void report(const SourceClipID& clip, TranscriptionClipActivity activity) {
    if (const auto reporter = TranscriptionActivity::report.get()) reporter(clip, activity);
}

// The one chunk the request limits allow, or TranscriptionFailure invalidOutput.
const TranscriptionAudioChunk& requireSendable(const std::vector<TranscriptionAudioChunk>& chunks,
                                               const TranscriptionAudio& audio) {
    // Every refusal, whatever the reason, is the same invalidOutput failure.
    const auto refuse = [] { return TranscriptionFailure(TranscriptionFailure::Case::invalidOutput); };
    if (chunks.size() != 1) throw refuse();
    const TranscriptionAudioChunk& chunk = chunks.front();
    const auto bytes = static_cast<int64_t>(chunk.audio.byteView().size());
    // The chunk must cover the whole clip from time 0, last between 1 µs and 7,200,000,000 µs (two
    // hours), be a WAV, and hold 1 to 99,999,999 bytes.
    if (chunk.sourceStartUS != 0 || chunk.audio.clipID != audio.clipID || chunk.audio.durationUS != audio.durationUS ||
        chunk.audio.durationUS < 1 || chunk.audio.durationUS > DoubaoTranscriptionClient::maximumDurationUS ||
        chunk.audio.contentType != "audio/wav" || bytes < 1 || bytes > DoubaoTranscriptionClient::maximumWAVBytes) {
        throw refuse();
    }
    return chunk;
}

// The evidence record of one accepted answer, as compact JSON text.
std::string evidenceRecord(const TranscriptionAudio& chunk, const std::string& audioSHA256, const std::string& requestID,
                           DoubaoTimingPolicy policy, const CloudHTTPResponse& response, double requestSeconds,
                           double preparationSeconds, int limit, bool noSpeech) {
    const auto wav = chunk.byteView();
    json parsed;
    // An answer that is not JSON is stored as null under "response"; the text itself is still kept
    // under "raw_response_utf8".
    try {
        parsed = parseJSON(response.data);
    } catch (const JSONReadError&) {
        parsed = nullptr;
    }
    json notes = json::array();
    // The no-speech note is the only review note an evidence record can carry.
    if (noSpeech) notes.push_back(rawValue(TranscriptionReviewNoteCode::noSpeechDetected));
    json record = {
        {"clip_id", chunk.clipID.rawValue},
        {"request_id", requestID},
        {"configuration", configuration(policy).version},
        {"resource_id", OpenAIConnection::doubaoResourceID},
        {"timing_policy", rawValue(policy)},
        {"audio_sha256", audioSHA256},
        {"audio_duration_us", chunk.durationUS},
        {"source_start_us", 0},
        {"audio_bytes", static_cast<int64_t>(wav.size())},
        {"audio_preparation", DoubaoTranscriptionClient::audioPreparationVersion},
        {"provider_status", response.apiStatus.value_or("missing")},
        {"http_status", response.status},
        {"request_wall_seconds", requestSeconds},
        {"preparation_wall_seconds", preparationSeconds},
        {"maximum_concurrent_requests", limit},
        {"scheduler_version", DoubaoTranscriptionClient::schedulerVersion},
        {"outcome", noSpeech ? "no_speech_detected" : "transcribed"},
        {"review_notes", std::move(notes)},
        {"acoustically_verified", false},
        {"request_options", requestOptions()},
        {"response", std::move(parsed)},
        {"raw_response_utf8", TextComparison::wellFormedUTF8(response.data)},
    };
    // The record is compact text, so each evidence entry is one string.
    return takeJSON(record);
}

} // namespace

// The limit is clamped here, so every later use sees only 1 or 2.
DoubaoTranscriptionClient::DoubaoTranscriptionClient(std::shared_ptr<OpenAIConnection> connection,
                                                     std::shared_ptr<TranscriptionAudioPreparationClient> preparation,
                                                     int maximumConcurrentRequests)
    : connection_(std::move(connection)),
      preparation_(std::move(preparation)),
      maximumConcurrentRequests_(clampedLimit(maximumConcurrentRequests)) {}

// The new client shares the same connection and preparer; only the limit differs, and it is
// clamped again.
DoubaoTranscriptionClient DoubaoTranscriptionClient::withConcurrency(int maximumConcurrentRequests) const {
    return DoubaoTranscriptionClient(connection_, preparation_, maximumConcurrentRequests);
}

const TranscriptionConfiguration& DoubaoTranscriptionClient::configuration() {
    return morvane::configuration(DoubaoTimingPolicy::trustProvider);
}

// A 60 s clip (60,000,000 µs) waits 120 + 30 = 150 s; a negative duration counts as 0 and gives
// 120 s; clips from 6960 s up reach the 3600 s cap.
double DoubaoTranscriptionClient::responseWait(int64_t durationUS) {
    return std::min(120 + 0.5 * static_cast<double>(std::max<int64_t>(durationUS, 0)) / 1000000, 3600.0);
}

std::string DoubaoTranscriptionClient::requestBody(std::span<const uint8_t> wav) {
    std::string body;
    // Room for the prefix, the padded Base64 text (⌈n/3⌉·4 characters, e.g. 16 for 10 bytes) and
    // the suffix, so the body is written without regrowth.
    body.reserve(bodyPrefix.size() + (wav.size() + 2) / 3 * 4 + bodySuffix.size());
    body += bodyPrefix;
    appendBase64(body, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
    body += bodySuffix;
    return body;
}

void DoubaoTranscriptionClient::transcribeClips(const TranscriptionRequest& request,
                                                const CompletedClipHandler& completedClip) {
    std::optional<DoubaoTimingPolicy> policy;
    // The policy is found by matching the request's configuration; a configuration that no Doubao
    // policy produces fails with providerMismatch before any credential or network step.
    for (const auto candidate : allDoubaoTimingPolicies) {
        if (morvane::configuration(candidate) == request.configuration) {
            policy = candidate;
            break;
        }
    }
    if (!policy) throw TranscriptionFailure(TranscriptionFailure::Case::providerMismatch);

    CloudAccess& access = connection_->access();
    // The ticket is captured before the credential check, and every clip's request is checked
    // against this one ticket.
    const CloudAccess::ValidationTicket ticket = access.captureDoubaoOperationTicket();
    if (!access.hasDoubaoCredential()) throw DoubaoError::credentialRequired();

    // Duplicate clip IDs and an empty request both fail with invalidOutput before anything is
    // prepared or sent.
    std::set<SourceClipID> seen;
    for (const auto& audio : request.audio) {
        if (!seen.insert(audio.clipID).second) throw TranscriptionFailure(TranscriptionFailure::Case::invalidOutput);
    }
    if (request.audio.empty()) throw TranscriptionFailure(TranscriptionFailure::Case::invalidOutput);

    // The lambda captures the ticket and the policy by reference, so they must outlive every clip
    // the scheduler runs.
    BoundedTranscriptionScheduler::run(
        request.audio, maximumConcurrentRequests_,
        [&](const TranscriptionAudio& audio) { return transcribeClip(audio, ticket, *policy); }, completedClip);
}

TranscriptionOutput DoubaoTranscriptionClient::transcribe(const TranscriptionRequest& request,
                                                          const ProgressHandler& progress) {
    // Checkpoints run one at a time on this thread, in completion order.
    std::vector<TranscriptionOutput> clips;
    transcribeClips(request, [&](const TranscriptionOutput& output) {
        clips.push_back(output);
        // With three clips, progress reports 1/3, 2/3 and then 1, whatever order the clips finish
        // in.
        progress(static_cast<double>(clips.size()) / static_cast<double>(request.audio.size()));
    });

    TranscriptionOutput merged;
    // The merge follows request order, not completion order; a clip with no collected output is
    // skipped.
    for (const auto& audio : request.audio) {
        const auto found = std::find_if(clips.begin(), clips.end(), [&](const TranscriptionOutput& output) {
            return output.completedClipIDs.contains(audio.clipID);
        });
        if (found == clips.end()) continue;
        merged.completedClipIDs.insert(found->completedClipIDs.begin(), found->completedClipIDs.end());
        merged.utterances.insert(merged.utterances.end(), found->utterances.begin(), found->utterances.end());
        merged.providerEvidence.insert(merged.providerEvidence.end(), found->providerEvidence.begin(),
                                       found->providerEvidence.end());
        merged.clipReviewNotes.insert(merged.clipReviewNotes.end(), found->clipReviewNotes.begin(),
                                      found->clipReviewNotes.end());
    }
    return merged;
}

TranscriptionOutput DoubaoTranscriptionClient::transcribeClip(const TranscriptionAudio& audio,
                                                              const CloudAccess::ValidationTicket& ticket,
                                                              DoubaoTimingPolicy policy) const {
    try {
        report(audio.clipID, TranscriptionClipActivity::preparing);
        // The ticket is checked before preparation, so a changed credential stops the clip before
        // any audio work.
        connection_->access().checkRequestTicket(ticket, false, true);

        const auto preparationStart = std::chrono::steady_clock::now();
        const std::vector<TranscriptionAudioChunk> chunks = preparation_->prepare(audio);
        const double preparationSeconds = secondsSince(preparationStart);
        // The reference points into `chunks`, which stays alive until the end of the try block.
        const TranscriptionAudio& chunk = requireSendable(chunks, audio).audio;
        // Cancellation is checked between preparation and upload, so a stopped task never sends.
        TaskContext::checkCancellation();

        // The hash of the WAV is only needed for the evidence: it is computed
        // beside the encoding and the upload rather than before them.
        Task<std::string> audioSHA256 = Task<std::string>::child([wav = chunk.byteView()] {
            return sha256Hex(std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
        });
        // The same ID goes with the request and into the evidence.
        const std::string requestID = newUUIDString(UUIDCase::upper);
        auto body = std::make_shared<const std::string>(requestBody(chunk.byteView()));
        report(audio.clipID, TranscriptionClipActivity::requesting);

        const auto requestStart = std::chrono::steady_clock::now();
        const CloudHTTPResponse response = [&] {
            try {
                // The connection receives the shared body and a wait sized to the prepared clip's
                // duration.
                return connection_->sendDoubao(body, ticket, requestID, responseWait(chunk.durationUS));
            } catch (...) {
                // A stop of the task aborts the request in flight, which the
                // connection reports as the transfer's own cancellation; the
                // clip ends by cancellation all the same, so the run is
                // recorded as cancelled rather than failed.
                TaskContext::checkCancellation();
                throw;
            }
        }();
        const double requestSeconds = secondsSince(requestStart);
        // The body is the largest thing a clip holds; let it go before decoding.
        body.reset();
        report(audio.clipID, TranscriptionClipActivity::validating);

        TranscriptionOutput output;
        output.completedClipIDs.insert(audio.clipID);
        bool noSpeech = true;
        // Only this provider status takes the no-speech path; any other status, including a
        // missing one, goes through the decoder.
        if (response.apiStatus != "20000003") {
            output.utterances = DoubaoOutput::decode(response.data, chunk, policy);
            // A decoded answer with no utterances also counts as no speech.
            noSpeech = output.utterances.empty();
        } else {
            DoubaoOutput::validateNoSpeech(response.data);
        }
        if (noSpeech) {
            output.clipReviewNotes.push_back(
                TranscriptionClipReviewNote{audio.clipID, rawValue(TranscriptionReviewNoteCode::noSpeechDetected)});
        }
        // The hash task is awaited here, after the answer has been validated.
        output.providerEvidence.push_back(evidenceRecord(chunk, audioSHA256.value(), requestID, policy, response,
                                                         requestSeconds, preparationSeconds,
                                                         maximumConcurrentRequests_, noSpeech));
        return output;
    } catch (...) {
        // A failing report is swallowed so the clip's own exception is the one rethrown.
        try {
            report(audio.clipID, TranscriptionClipActivity::failed);
        } catch (...) {
        }
        throw;
    }
}

} // namespace morvane
