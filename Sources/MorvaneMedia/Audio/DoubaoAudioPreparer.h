#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Transcription/TranscriptionClients.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Why a clip's audio cannot go to the Doubao speech service at all.
class DoubaoAudioPreparationError final : public Error {
public:
    enum class Case { durationLimit, sizeLimit };

    explicit DoubaoAudioPreparationError(Case kase) : kase(kase) {}

    std::string typeName() const override { return "DoubaoAudioPreparationError"; }
    std::string caseName() const override;
    std::optional<std::string> userMessage() const override;
    bool operator==(const DoubaoAudioPreparationError&) const = default;

    Case kase;
};

// Turns one clip's cached audio into the single 16-bit PCM WAV the Doubao
// client uploads: at the clip's own rate and channel count when that WAV
// stays under the upload budget, else at 16 kHz mono; a clip that does not
// fit even then is refused before anything is decoded.
//
// The answer is always one chunk starting at 0 with the input's clip id and
// duration and content type "audio/wav". The decoded audio is laid out on
// the clip's timeline by its presentation times, so a late start or a short
// gap stays silent, and audio that does not match the stated duration within
// a tenth of a second is refused as TranscriptionFailure::invalidOutput.
//
// Each call works in a private folder of its own in the temporary directory,
// removed when the call ends, so calls may overlap.
class DoubaoAudioPreparer final : public TranscriptionAudioPreparationClient {
public:
    // The budget is exclusive: a WAV is accepted only when strictly smaller.
    // Throws std::invalid_argument above 4,294,967,295, which the WAV's
    // 32-bit size fields could not state.
    explicit DoubaoAudioPreparer(int64_t maximumUploadBytes);

    std::vector<TranscriptionAudioChunk> prepare(const TranscriptionAudio& audio) override;

    int64_t maximumUploadBytes() const { return maximumUploadBytes_; }

    // The WAV a conversion writes for a source of this rate and channel count
    // lasting durationUS. Throws TranscriptionFailure::invalidOutput for a
    // source outside 8,000...48,000 Hz or with other than 1 or 2 channels,
    // and DoubaoAudioPreparationError::sizeLimit when even 16 kHz mono does
    // not fit the budget.
    struct OutputFormat {
        double sampleRate = 0;
        int channels = 0;
        int64_t frames = 0;
        int64_t dataSize = 0;
        bool operator==(const OutputFormat&) const = default;
    };
    OutputFormat outputFormat(double sourceRate, int64_t sourceChannels, int64_t durationUS) const;

    // Lays decoded 16-bit interleaved PCM into the zeroed sample area of the
    // WAV by each block's presentation time, refusing audio that does not
    // line up with the clip's timeline.
    class SamplePlacement {
    public:
        SamplePlacement(uint8_t* area, int64_t dataSize, const OutputFormat& format, int64_t durationUS);

        // A block at its presentation time. Throws TranscriptionFailure::
        // invalidOutput for a time that is not finite, negative or past the
        // duration, a block overlapping what is already placed or starting
        // past the end, a length that is not whole frames, or more than a
        // tenth of a second hanging over the end (less is dropped). A start
        // within one frame of where the previous block ended counts as
        // contiguous: resampled timestamps round to either side.
        void place(double presentationSeconds, const uint8_t* bytes, int64_t length);
        // A block that continues the previous one.
        void append(const uint8_t* bytes, int64_t length);
        // Throws TranscriptionFailure::invalidOutput when the audio ended
        // more than a tenth of a second short.
        void finish() const;

        int64_t cursor() const { return cursor_; }

    private:
        void copy(int64_t offset, const uint8_t* bytes, int64_t length);

        uint8_t* area_;
        int64_t dataSize_;
        double sampleRate_;
        int64_t bytesPerFrame_;
        int64_t tolerance_;
        double durationSeconds_;
        int64_t cursor_ = 0;
    };

private:
    std::vector<TranscriptionAudioChunk> convert(const TranscriptionAudio& audio) const;

    int64_t maximumUploadBytes_;
};

} // namespace morvane
