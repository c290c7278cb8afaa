#pragma once

#include "MorvaneCore/Transcription/TranscriptionClients.h"
#include "MorvaneMedia/Layer/BlockingOperationCancellation.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace morvane {

// A second way to prepare a clip's audio for upload: compact it to 16 kHz
// mono AAC at 32 kbit/s, and when even that does not fit the upload budget,
// cut it into 16 kHz mono 16-bit WAV chunks of at most ten minutes, each cut
// at a quiet moment near its end, each stating where it starts on the clip's
// timeline. Library code: the application uses DoubaoAudioPreparer.
//
// Refusals are TranscriptionFailure::invalidOutput; errors of the file
// system and of FFmpeg pass through unchanged; a stop of the calling task
// (its TaskContext) ends the work with CancellationError. Each call works in
// its own private folder ("morvane-audio-" and a fresh upper-case UUID) in
// the temporary directory, removed when the call ends.
class AVFoundationTranscriptionAudioPreparer final : public TranscriptionAudioPreparationClient {
public:
    static constexpr int64_t smallestBudget = 131'072;
    static constexpr int64_t largestBudget = 24'000'000;

    // The budget is exclusive (an upload must be strictly smaller) and must
    // lie within smallestBudget...largestBudget, which prepare() checks.
    explicit AVFoundationTranscriptionAudioPreparer(int64_t maximumUploadBytes)
        : maximumUploadBytes_(maximumUploadBytes) {}

    std::vector<TranscriptionAudioChunk> prepare(const TranscriptionAudio& audio) override;

    int64_t maximumUploadBytes() const { return maximumUploadBytes_; }

    // The steps of the conversion, exposed for tests.

    // Cuts a 16 kHz mono 16-bit timeline WAV of `audio` into chunks.
    static std::vector<TranscriptionAudioChunk> split(const std::filesystem::path& timeline,
                                                      const TranscriptionAudio& audio, int64_t budget,
                                                      BlockingOperationCancellation& cancellation);
    // Where to end a chunk of `count` samples: the middle of the last run of
    // 4,800 quiet samples (magnitude 99 or less) within its final quarter (at
    // most 160,000 samples), else `count`.
    static int64_t quietBoundary(std::span<const int16_t> samples, int64_t count);
    // The 44-byte-header WAV of 16 kHz mono 16-bit samples.
    static std::vector<uint8_t> wav(std::span<const int16_t> samples);

private:
    int64_t maximumUploadBytes_;
};

} // namespace morvane
