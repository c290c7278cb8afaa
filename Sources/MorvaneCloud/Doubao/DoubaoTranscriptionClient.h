#pragma once

#include "MorvaneCloud/Doubao/DoubaoOutput.h"
#include "MorvaneCloud/HTTP/OpenAIConnection.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Transcription/TranscriptionClients.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace morvane {

// The Doubao speech service as the transcript model's provider: one WAV and
// one request per clip, at most two clips in flight, each answer decoded
// under the timing policy its configuration names and kept as evidence.
// Holds no mutable state; copies share the connection and the preparer.
class DoubaoTranscriptionClient final : public ProgressiveTranscriptionClient {
public:
    // Limits of one request, checked on the prepared audio before sending.
    static constexpr int64_t maximumDurationUS = 7200000000;
    static constexpr int64_t maximumWAVBytes = 99999999;

    static constexpr const char* audioPreparationVersion = "native-pcm-or-size-limited-16khz-mono-v2";
    static constexpr const char* schedulerVersion = "bounded-checkpoint-v1";

    // The limit is stored as 1 below 2 and as 2 otherwise.
    DoubaoTranscriptionClient(std::shared_ptr<OpenAIConnection> connection,
                              std::shared_ptr<TranscriptionAudioPreparationClient> preparation,
                              int maximumConcurrentRequests);

    DoubaoTranscriptionClient withConcurrency(int maximumConcurrentRequests) const;

    const std::shared_ptr<OpenAIConnection>& connection() const { return connection_; }
    int maximumConcurrentRequests() const { return maximumConcurrentRequests_; }

    // The trusted-timing configuration.
    static const TranscriptionConfiguration& configuration();
    // Seconds to wait for the answer: two minutes plus half the clip, at most
    // one hour.
    static double responseWait(int64_t durationUS);
    // The request body written once around the Base64 text of the WAV.
    static std::string requestBody(std::span<const uint8_t> wav);

    TranscriptionOutput transcribe(const TranscriptionRequest& request, const ProgressHandler& progress) override;
    // The client keeps nothing to delete.
    void deleteTemporaryArtifacts(const TranscriptionRunID&) override {}
    void transcribeClips(const TranscriptionRequest& request, const CompletedClipHandler& completedClip) override;

    // Re-reads the answers stored with the project's current transcript under
    // `policy` and seals them as a new run, without any upload. Backs the
    // package up beside itself first when it holds an AI clean cut or a
    // creator cut. Runs as one job on the store queue. Returns the run that
    // carries the policy (the current one when it already does).
    static TranscriptionRunSnapshot applyTimingPolicy(DoubaoTimingPolicy policy, const std::filesystem::path& url,
                                                      const ProjectPackageStore& store = ProjectPackageStore());

private:
    TranscriptionOutput transcribeClip(const TranscriptionAudio& audio, const CloudAccess::ValidationTicket& ticket,
                                       DoubaoTimingPolicy policy) const;

    std::shared_ptr<OpenAIConnection> connection_;
    std::shared_ptr<TranscriptionAudioPreparationClient> preparation_;
    int maximumConcurrentRequests_;
};

} // namespace morvane
