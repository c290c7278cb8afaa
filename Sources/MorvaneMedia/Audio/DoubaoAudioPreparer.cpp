/*
 * Builds the one 16-bit PCM WAV the Doubao client uploads for a clip. `prepare` checks the
 * duration, sends an accepted WAV that is already under budget unchanged, and hands other accepted
 * types to `convert`. `convert` runs inside a cancellable blocking operation: it writes the bytes
 * to a private work folder and opens them with FFmpeg. It takes the format from `outputFormat`
 * before decoding and decodes to S16 at that rate and channel count. `SamplePlacement` lays the
 * blocks into a zeroed buffer by time, and the header is written into the buffer's first 44 bytes
 * at the end. FFmpeg failures become a cancellation when a stop was asked for, and
 * `TranscriptionFailure::invalidOutput` otherwise.
 */
#include "MorvaneMedia/Audio/DoubaoAudioPreparer.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "MorvaneMedia/Audio/AudioWorkDirectory.h"
#include "MorvaneMedia/Audio/DecodedAudioReader.h"
#include "MorvaneMedia/Audio/WaveFileHeader.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace morvane {

namespace {

// Inclusive upper bound that `prepare` checks before anything else.
constexpr int64_t maximumDurationUS = 7'200'000'000; // two hours
// The largest value a 32-bit unsigned field can hold, so any accepted budget can be stated in the
// WAV header's size fields.
constexpr int64_t largestBudget = 4'294'967'295;
// The format used when the clip's own rate and channel count would not fit the budget.
constexpr double fallbackRate = 16'000;
constexpr int fallbackChannels = 1;

// The content types `prepare` will convert; any other type that is not passed through is refused
// as `invalidOutput`.
constexpr std::array<std::string_view, 4> acceptedContentTypes = {"audio/wav", "audio/mp4", "audio/m4a",
                                                                   "audio/x-m4a"};

[[noreturn]] void invalidOutput() { throw TranscriptionFailure(TranscriptionFailure::Case::invalidOutput); }

// Whatever FFmpeg cannot read as audio is not audio we can send; a read
// ended by a stop is a cancellation.
[[noreturn]] void readFailure(const BlockingOperationCancellation& cancellation, const std::stop_token& stop) {
    // Either signal counts: the cancellation flag of the blocking operation or the task's stop
    // token.
    if (cancellation.isCancelled() || stop.stop_requested()) throw CancellationError();
    invalidOutput();
}

} // namespace

std::string DoubaoAudioPreparationError::caseName() const {
    return kase == Case::durationLimit ? "durationLimit" : "sizeLimit";
}

std::optional<std::string> DoubaoAudioPreparationError::userMessage() const {
    if (kase == Case::durationLimit) {
        return "Doubao requires an audio clip with a positive duration of at most two hours.";
    }
    return "This clip exceeds Doubao\u2019s audio size limit even at 16 kHz mono. Use a shorter source clip.";
}

// Only the upper bound is checked here; the budget is compared exclusively in `prepare` and
// `outputFormat`.
DoubaoAudioPreparer::DoubaoAudioPreparer(int64_t maximumUploadBytes) : maximumUploadBytes_(maximumUploadBytes) {
    if (maximumUploadBytes > largestBudget) {
        throw std::invalid_argument("The upload budget must fit the 32-bit sizes of a WAV header.");
    }
}

DoubaoAudioPreparer::OutputFormat DoubaoAudioPreparer::outputFormat(double sourceRate, int64_t sourceChannels,
                                                                    int64_t durationUS) const {
    // Source limits come before the size check, so an out-of-range source is `invalidOutput` even
    // when it would fit.
    if (!std::isfinite(sourceRate) || sourceRate < 8'000 || sourceRate > 48'000) invalidOutput();
    if (sourceChannels != 1 && sourceChannels != 2) invalidOutput();

    // Decided from the stated duration before anything is decoded, so a clip
    // that cannot fit is refused at once.
    const double duration = static_cast<double>(durationUS);
    // Size of the WAV at the source format: frames rounded up, times channels, times 2 bytes, plus
    // the 44-byte header. For example, 60 s at 48,000 Hz stereo gives 2,880,000 × 2 × 2 + 44 =
    // 11,520,044 bytes.
    const double estimate =
        std::ceil(sourceRate * duration / 1'000'000.0) * static_cast<double>(sourceChannels) * 2.0 + 44.0;
    OutputFormat format;
    // Strictly below, because the budget is exclusive. Otherwise the same 60 s at 16 kHz mono
    // needs 960,000 × 2 + 44 = 1,920,044 bytes.
    if (estimate < static_cast<double>(maximumUploadBytes_)) {
        format.sampleRate = sourceRate;
        format.channels = static_cast<int>(sourceChannels);
    } else {
        format.sampleRate = fallbackRate;
        format.channels = fallbackChannels;
    }
    // Frames and data size are recomputed at the chosen rate. On the source path this repeats the
    // estimate, so in practice the check below refuses a fallback that still does not fit.
    format.frames = static_cast<int64_t>(std::ceil(format.sampleRate * duration / 1'000'000.0));
    format.dataSize = format.frames * format.channels * 2;
    if (format.dataSize + 44 >= maximumUploadBytes_) {
        throw DoubaoAudioPreparationError(DoubaoAudioPreparationError::Case::sizeLimit);
    }
    return format;
}

std::vector<TranscriptionAudioChunk> DoubaoAudioPreparer::prepare(const TranscriptionAudio& audio) {
    // Zero, negative and anything beyond two hours are refused before any bytes are looked at.
    if (audio.durationUS < 1 || audio.durationUS > maximumDurationUS) {
        throw DoubaoAudioPreparationError(DoubaoAudioPreparationError::Case::durationLimit);
    }
    // A WAV under budget goes out unchanged, without checking its format. A WAV at or over budget
    // falls through and is converted.
    if (audio.contentType == "audio/wav" && static_cast<int64_t>(audio.byteView().size()) < maximumUploadBytes_) {
        return {TranscriptionAudioChunk{audio, 0}};
    }
    if (std::find(acceptedContentTypes.begin(), acceptedContentTypes.end(), audio.contentType) ==
        acceptedContentTypes.end()) {
        invalidOutput();
    }
    return convert(audio);
}

std::vector<TranscriptionAudioChunk> DoubaoAudioPreparer::convert(const TranscriptionAudio& audio) const {
    // Taken on the calling task so the blocking work observes the same stop request.
    const std::stop_token stop = TaskContext::stopToken();
    return AVFoundationMediaInspector::runBlocking(stop, [&](BlockingOperationCancellation& cancellation) {
        const AudioWorkDirectory work("morvane-doubao-");
        const auto bytes = audio.byteView();
        const auto file =
            work.writeFile(audio.contentType == "audio/wav" ? "audio.wav" : "audio.m4a", bytes.data(), bytes.size());

        std::optional<MediaInput> input;
        try {
            // An error opening the file or reading its stream info ends in `readFailure`, which
            // never returns, so `input` is engaged past this block.
            input.emplace(openMediaInput(file, stop));
            checkFFmpeg(avformat_find_stream_info(input->get(), nullptr));
        } catch (const FFmpegError&) {
            readFailure(cancellation, stop);
        }
        AVStream* track = nullptr;
        int audioTracks = 0;
        // Counts every audio stream and keeps the last one; zero or several are both refused, so
        // `track` is non-null below.
        for (unsigned i = 0; i < (*input)->nb_streams; ++i) {
            if ((*input)->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            ++audioTracks;
            track = (*input)->streams[i];
        }
        if (audioTracks != 1) invalidOutput();

        // May throw `sizeLimit` or `invalidOutput` here, before a single packet is decoded.
        const OutputFormat format = outputFormat(static_cast<double>(track->codecpar->sample_rate),
                                                 track->codecpar->ch_layout.nb_channels, audio.durationUS);

        // One buffer, allocated at its final size: the header, then the
        // sample area, silent wherever no decoded audio lands.
        auto wave = std::make_shared<std::vector<uint8_t>>(waveHeaderSize + static_cast<size_t>(format.dataSize), 0);

        const ReaderRegistration registration(cancellation, input->reader());
        std::optional<DecodedAudioReader> reader;
        try {
            // S16 is FFmpeg's interleaved format, so each block's `planes[0]` holds all channels
            // frame by frame.
            reader.emplace(*input, track, AV_SAMPLE_FMT_S16, static_cast<int>(format.sampleRate), format.channels);
        } catch (const FFmpegError&) {
            readFailure(cancellation, stop);
        }

        SamplePlacement placement(wave->data() + waveHeaderSize, format.dataSize, format, audio.durationUS);
        // For example, 4 bytes for stereo and 2 for mono.
        const int64_t bytesPerFrame = int64_t(format.channels) * 2;
        bool anyBlock = false;
        for (;;) {
            // Checked once per block so a cancellation stops a long decode between blocks.
            cancellation.checkCancellation();
            DecodedAudioReader::Block block;
            bool more = false;
            try {
                more = reader->next(block);
            } catch (const FFmpegError&) {
                readFailure(cancellation, stop);
            }
            if (!more) break;
            anyBlock = true;
            const int64_t length = int64_t(block.frames) * bytesPerFrame;
            // Timed blocks land at their timestamp; a block without one continues where the
            // previous block ended.
            if (block.presentationSeconds) {
                placement.place(*block.presentationSeconds, block.planes[0], length);
            } else {
                placement.append(block.planes[0], length);
            }
        }
        // A stream that decodes to nothing is refused; a short one is refused by `finish` when it
        // misses by more than the tolerance.
        if (!anyBlock) invalidOutput();
        placement.finish();

        // The header goes into the 44 bytes reserved at the buffer's start. The casts hold because
        // `dataSize` + 44 is below a budget of at most 4,294,967,295.
        const auto header = pcm16WaveHeader(static_cast<uint32_t>(format.sampleRate),
                                            static_cast<uint16_t>(format.channels),
                                            static_cast<uint32_t>(format.dataSize));
        std::copy(header.begin(), header.end(), wave->begin());

        TranscriptionAudio prepared;
        prepared.clipID = audio.clipID;
        prepared.bytes = std::move(wave);
        prepared.contentType = "audio/wav";
        prepared.durationUS = audio.durationUS;
        return std::vector<TranscriptionAudioChunk>{TranscriptionAudioChunk{std::move(prepared), 0}};
    });
}

// The tolerance is a tenth of a second of whole frames in bytes. For example, at 16,000 Hz mono it
// is 1,600 × 2 = 3,200 bytes, and at 44,100 Hz stereo it is 4,410 × 4 = 17,640 bytes.
DoubaoAudioPreparer::SamplePlacement::SamplePlacement(uint8_t* area, int64_t dataSize, const OutputFormat& format,
                                                      int64_t durationUS)
    : area_(area),
      dataSize_(dataSize),
      sampleRate_(format.sampleRate),
      bytesPerFrame_(int64_t(format.channels) * 2),
      tolerance_(static_cast<int64_t>(std::floor(format.sampleRate / 10.0)) * format.channels * 2),
      durationSeconds_(static_cast<double>(durationUS) / 1'000'000.0) {}

void DoubaoAudioPreparer::SamplePlacement::place(double presentationSeconds, const uint8_t* bytes, int64_t length) {
    if (!std::isfinite(presentationSeconds) || presentationSeconds < 0 || presentationSeconds > durationSeconds_) {
        invalidOutput();
    }
    // The byte offset is the rounded frame index times the frame size; 0.5 s at 16 kHz mono gives
    // 8,000 frames, which is byte 16,000. Any gap before it stays zero, which is silence.
    int64_t offset = std::llround(sampleRate_ * presentationSeconds) * bytesPerFrame_;
    if (std::llabs(offset - cursor_) <= bytesPerFrame_) offset = cursor_;
    // After snapping, an offset behind the cursor means overlap. One past `dataSize_` means the
    // block starts beyond the area.
    if (offset < cursor_ || offset > dataSize_ || length % bytesPerFrame_ != 0) invalidOutput();
    copy(offset, bytes, length);
}

// No time check: the block starts at the cursor.
void DoubaoAudioPreparer::SamplePlacement::append(const uint8_t* bytes, int64_t length) {
    if (length % bytesPerFrame_ != 0) invalidOutput();
    copy(cursor_, bytes, length);
}

void DoubaoAudioPreparer::SamplePlacement::copy(int64_t offset, const uint8_t* bytes, int64_t length) {
    // Copies only what fits. An overhang within the tolerance is dropped; a larger one is refused.
    // The cursor moves to the end of what was copied.
    const int64_t copyLength = std::min(length, dataSize_ - offset);
    if (length - copyLength > tolerance_) invalidOutput();
    if (copyLength > 0) std::memcpy(area_ + offset, bytes, static_cast<size_t>(copyLength));
    cursor_ = offset + copyLength;
}

void DoubaoAudioPreparer::SamplePlacement::finish() const {
    // A tail missing by up to the tolerance stays silent; more is refused.
    if (dataSize_ - cursor_ > tolerance_) invalidOutput();
}

} // namespace morvane
