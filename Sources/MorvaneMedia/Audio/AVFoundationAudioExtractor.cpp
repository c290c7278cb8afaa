#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "MorvaneMedia/Audio/AACStreamWriter.h"
#include "MorvaneMedia/Audio/AVFoundationMediaSelection.h"
#include "MorvaneMedia/Audio/AudioWorkDirectory.h"
#include "MorvaneMedia/Audio/DecodedAudioReader.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace morvane {

namespace {

constexpr int highestEncodedRate = 48'000;
constexpr int64_t bitRatePerChannel = 64'000;
// Silence is handed to the encoder in steps of this many frames.
constexpr int silenceBlockFrames = 4'096;

[[noreturn]] void noUsableAudio() { throw TranscriptionFailure(TranscriptionFailure::Case::noUsableAudio); }
[[noreturn]] void invalidOutput() { throw TranscriptionFailure(TranscriptionFailure::Case::invalidOutput); }

// Extractions take turns across the whole process, as exports do: encoding
// is heavy, and the callers (a transcription run, a clean-up retry) gain
// nothing from running two at once. A caller waiting for its turn can still
// be cancelled.
class ExtractionTurns {
public:
    class Turn {
    public:
        explicit Turn(ExtractionTurns& turns) : turns_(turns) {}
        ~Turn() { turns_.release(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        ExtractionTurns& turns_;
    };

    // Waits for the turn; throws CancellationError when stopped first.
    void acquire(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        if (!available_.wait(lock, stop, [this] { return !busy_; })) throw CancellationError();
        busy_ = true;
    }

private:
    void release() {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        available_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable_any available_;
    bool busy_ = false;
};

ExtractionTurns& extractionTurns() {
    static ExtractionTurns turns;
    return turns;
}

// The clip's audio as an AAC file in an MPEG-4 audio container.
class AACFileWriter {
public:
    AACFileWriter(const std::filesystem::path& path, int sampleRate, int channels, std::stop_token stop)
        : output_(openMediaOutput(path, "ipod", std::move(stop))),
          stream_(output_.get(), sampleRate, channels, bitRatePerChannel * channels) {
        checkFFmpeg(avformat_write_header(output_.get(), nullptr));
    }

    void write(const float* const* planes, int64_t frames) { stream_.write(planes, frames); }

    void finish() {
        stream_.finish();
        checkFFmpeg(av_write_trailer(output_.get()));
    }

private:
    MediaOutput output_;
    AACStreamWriter stream_;
};

// Decodes the chosen track and encodes it onto a timeline of exactly
// `timelineFrames` frames: each decoded block at its presentation time,
// silence wherever no audio lands, anything past the end dropped. Returns
// the encoded file's bytes.
std::vector<uint8_t> encodeClipAudio(const std::filesystem::path& source, const SourceClipMetadata& inspected,
                                     const std::stop_token& stop, BlockingOperationCancellation& cancellation) {
    const AudioWorkDirectory work("morvane-extraction-");
    const std::filesystem::path outputPath = work.path() / (newUUIDString(UUIDCase::upper) + ".m4a");

    MediaInput input = openMediaInput(source, stop);
    const ReaderRegistration inputRegistration(cancellation, input.reader());
    checkFFmpeg(avformat_find_stream_info(input.get(), nullptr));
    AVStream* track = AVFoundationMediaSelection::audioTrack(input.get(), lastPathComponent(source));
    if (!track) noUsableAudio();
    // A recording inspected without audio has nothing to lay out, even when
    // a track turns up now.
    if (!inspected.audioFormat) noUsableAudio();

    const AudioFormat format = AVFoundationAudioExtractor::encodedFormat(*inspected.audioFormat);
    const int rate = static_cast<int>(format.sampleRateHZ);
    const int channels = static_cast<int>(format.channelCount);
    const int64_t timelineFrames =
        std::llround(static_cast<double>(inspected.durationUS) * static_cast<double>(rate) / 1'000'000.0);

    std::optional<DecodedAudioReader> reader;
    try {
        reader.emplace(input, track, AV_SAMPLE_FMT_FLTP, rate, channels);
    } catch (const FFmpegError& error) {
        // A track we have no decoder for (spatial audio without its fallback)
        // is audio we cannot use.
        if (error.code == AVERROR_DECODER_NOT_FOUND) noUsableAudio();
        throw;
    }

    cancellation.checkCancellation();
    if (!avcodec_find_encoder(AV_CODEC_ID_AAC)) noUsableAudio();
    AACFileWriter writer(outputPath, rate, channels, stop);

    std::vector<const float*> planes(static_cast<size_t>(channels));
    int64_t cursor = 0;
    bool anyAudio = false;
    DecodedAudioReader::Block block;
    while (cursor < timelineFrames) {
        cancellation.checkCancellation();
        if (!reader->next(block)) break;
        anyAudio = true;
        int64_t start = cursor;
        if (block.presentationSeconds) {
            start = std::llround(static_cast<double>(rate) * *block.presentationSeconds);
            // Resampled times round to either side of the previous block's end.
            if (std::llabs(start - cursor) <= 1) start = cursor;
        }
        if (start > cursor) {
            const int64_t gapEnd = std::min(start, timelineFrames);
            writer.write(nullptr, gapEnd - cursor);
            cursor = gapEnd;
        }
        // Audio that overlaps what is already placed is dropped, as the later
        // of two overlapping segments cannot replace the earlier.
        const int64_t skip = std::max<int64_t>(0, cursor - start);
        if (skip >= block.frames) continue;
        const int64_t take = std::min<int64_t>(block.frames - skip, timelineFrames - cursor);
        for (int channel = 0; channel < channels; ++channel) {
            planes[size_t(channel)] = reinterpret_cast<const float*>(block.planes[channel]) + skip;
        }
        writer.write(planes.data(), take);
        cursor += take;
    }
    if (!anyAudio) noUsableAudio();
    while (cursor < timelineFrames) {
        cancellation.checkCancellation();
        const int64_t take = std::min<int64_t>(silenceBlockFrames, timelineFrames - cursor);
        writer.write(nullptr, take);
        cursor += take;
    }
    writer.finish();

    const std::string bytes = readWholeFile(outputPath);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

} // namespace

AudioFormat AVFoundationAudioExtractor::encodedFormat(const AudioFormat& source) {
    AudioFormat format;
    format.channelCount = std::min<int64_t>(source.channelCount, 2);
    const int64_t wanted = std::min<int64_t>(source.sampleRateHZ, highestEncodedRate);
    int64_t chosen = highestEncodedRate;
    if (const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC); codec && codec->supported_samplerates) {
        for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate) {
            if (*rate >= wanted && *rate < chosen) chosen = *rate;
        }
    } else {
        chosen = wanted;
    }
    format.sampleRateHZ = chosen;
    return format;
}

TranscriptionAudio AVFoundationAudioExtractor::extractAudio(const SequenceMember& member) {
    if (!member.isIncluded || !member.location.localPathHint) noUsableAudio();
    const std::filesystem::path path = *member.location.localPathHint;
    const Location location = Location::file(path);
    const std::stop_token stop = TaskContext::stopToken();

    AVFoundationMediaInspector freshInspector;
    MediaInspectionClient& inspector = inspector_ ? *inspector_ : freshInspector;

    const SourceClip& source = member.source;
    const SourceClipImport first = inspector.inspect(location, stop);
    if (first.fingerprint != source.fingerprint || first.fingerprintAlgorithm != source.fingerprintAlgorithm ||
        !source.metadata.isConsistent(first.metadata)) {
        invalidOutput();
    }
    if (stop.stop_requested()) throw CancellationError();

    std::vector<uint8_t> bytes;
    {
        extractionTurns().acquire(stop);
        const ExtractionTurns::Turn turn(extractionTurns());
        bytes = AVFoundationMediaInspector::runBlocking(stop, [&](BlockingOperationCancellation& cancellation) {
            try {
                return encodeClipAudio(path, first.metadata, stop, cancellation);
            } catch (const FFmpegError&) {
                // An interrupted read or write is how a stop shows up inside FFmpeg.
                if (cancellation.isCancelled() || stop.stop_requested()) throw CancellationError();
                throw;
            }
        });
    }
    if (stop.stop_requested()) throw CancellationError();

    const SourceClipImport second = inspector.inspect(location, stop);
    if (second.fingerprint != first.fingerprint || second.metadata != first.metadata) invalidOutput();

    TranscriptionAudio audio;
    audio.clipID = source.id;
    audio.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    audio.contentType = "audio/mp4";
    // The recorded duration, not one measured on the encoded file.
    audio.durationUS = source.metadata.durationUS;
    return audio;
}

} // namespace morvane
