/*
 * Turns one clip's audio into pieces that each fit under an upload budget. prepare() checks the
 * budget, duration and content type, and returns the audio as it is when it is already small
 * enough. Otherwise, inside a blocking worker, it copies the bytes into a private work folder and
 * uses compress() to re-encode them as compact 16 kHz mono AAC. If even that reaches the budget,
 * it re-encodes them as a 16 kHz PCM timeline WAV, and split() reads that back window by window,
 * ending each window at quietBoundary() and packing it with wav(). Both compress() and split()
 * check lengths against the clip's stated duration.
 */
#include "MorvaneMedia/Audio/AVFoundationTranscriptionAudioPreparer.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "MorvaneMedia/Audio/AACStreamWriter.h"
#include "MorvaneMedia/Audio/AudioWorkDirectory.h"
#include "MorvaneMedia/Audio/DecodedAudioReader.h"
#include "MorvaneMedia/Audio/WaveFileHeader.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace morvane {

namespace {

// The one output rate of every re-encode and chunk: every frame count and microsecond conversion
// in this file assumes 16,000 mono samples per second.
constexpr int workingRate = 16'000;
// The AAC bit rate for the compact attempt, in bits per second.
constexpr int64_t compactBitRate = 32'000;
// One millisecond, the allowed difference between the stated duration and both the input's and the
// written file's durations.
constexpr int64_t durationToleranceUS = 1'000;
// Bytes of the budget kept back before split() sizes a chunk: a budget of 131,072 gives at most
// (131,072 − 8,192) / 2 = 61,440 samples per chunk, which leaves room for the WAV header.
constexpr int64_t headerReserve = 8'192;
// 9,600,000 samples at 16 kHz is 600 seconds, the ten-minute cap on a chunk.
constexpr int64_t longestChunkFrames = 9'600'000;
// Also the size of the silence buffer and the most samples read by one pread.
constexpr int64_t readStepFrames = 4'096;
// How far the timeline WAV's sample count may differ from framesFor(durationUS); a missing tail of
// up to this many samples is filled with zeros.
constexpr int64_t lengthToleranceFrames = 16;
// quietBoundary() looks back at most 160,000 samples (ten seconds) for 4,800 quiet samples in a
// row (0.3 seconds), where a sample is quiet when its magnitude is at most 99.
constexpr int64_t quietSearchFrames = 160'000;
constexpr int64_t quietRunFrames = 4'800;
constexpr int quietLevel = 99;

// Only "audio/wav" input is written as input.wav; the other types are treated as M4A.
constexpr std::array<std::string_view, 4> acceptedContentTypes = {"audio/mp4", "audio/m4a", "audio/x-m4a",
                                                                  "audio/wav"};

[[noreturn]] void invalidOutput() { throw TranscriptionFailure(TranscriptionFailure::Case::invalidOutput); }

// ceil(durationUS × 16,000 / 1,000,000) without overflow for any duration.
int64_t framesFor(int64_t durationUS) {
    // For example, 1 µs gives 1 frame and 1,000,000 µs gives exactly 16,000.
    return av_rescale_rnd(durationUS, workingRate, 1'000'000, AV_ROUND_UP);
}

// Rounds down: frame 9,600,001 is 600,000,062.5 µs, which gives 600,000,062.
int64_t microsecondsAt(int64_t frame) { return av_rescale_rnd(frame, 1'000'000, workingRate, AV_ROUND_DOWN); }

// Turns an errno value into a filesystem_error in the generic category.
[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path, int code) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

// A file of 16 kHz mono 16-bit samples behind a WAV header, written as the
// samples come; the header's sizes are filled in when it is closed.
class TimelineWaveWriter {
public:
    // O_EXCL makes this fail if the file already exists. The header first states zero data bytes,
    // so the samples begin right after it and finish() can rewrite it later.
    explicit TimelineWaveWriter(const std::filesystem::path& path) : path_(path) {
        descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor_ < 0) throwFileError("Cannot write the timeline audio", path, errno);
        const auto header = pcm16WaveHeader(workingRate, 1, 0);
        writeAll(header.data(), header.size());
    }
    // Closes the descriptor only when finish() has not already taken it, for example after a write
    // threw.
    ~TimelineWaveWriter() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }

    // The audio is mono, so each sample is one frame of two bytes.
    void write(const int16_t* samples, int64_t count) {
        writeAll(samples, size_t(count) * sizeof(int16_t));
        frames_ += count;
    }

    // Keeps frames × 2 + 36 within 32 bits, because the header stores these sizes as uint32.
    void finish() {
        if (frames_ * 2 > int64_t(UINT32_MAX) - 36) invalidOutput();
        const auto header = pcm16WaveHeader(workingRate, 1, uint32_t(frames_ * 2));
        // pwrite rewrites the header at offset 0 without moving the file position.
        if (::pwrite(descriptor_, header.data(), header.size(), 0) != ssize_t(header.size())) {
            throwFileError("Cannot write the timeline audio", path_, errno);
        }
        // The descriptor is cleared before close, so the destructor does not close it a second
        // time even when close fails.
        const int descriptor = descriptor_;
        descriptor_ = -1;
        if (::close(descriptor) != 0) throwFileError("Cannot write the timeline audio", path_, errno);
    }

    int64_t frames() const { return frames_; }

private:
    // Loops until every byte is written, because write may take only part of the buffer, and
    // retries when a signal interrupts it.
    void writeAll(const void* bytes, size_t size) {
        const auto* at = static_cast<const uint8_t*>(bytes);
        while (size > 0) {
            const ssize_t written = ::write(descriptor_, at, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                throwFileError("Cannot write the timeline audio", path_, errno);
            }
            at += written;
            size -= size_t(written);
        }
    }

    std::filesystem::path path_;
    int descriptor_ = -1;
    int64_t frames_ = 0;
};

// The output's duration as an opened file states it.
int64_t writtenDurationUS(const std::filesystem::path& file, const std::stop_token& stop) {
    MediaInput input = openMediaInput(file, stop);
    checkFFmpeg(avformat_find_stream_info(input.get(), nullptr));
    // -1 stands for a container that states no duration; the caller compares it like any other
    // value.
    return input->duration == AV_NOPTS_VALUE ? -1 : input->duration;
}

// Re-encodes the input's one audio track at 16 kHz mono, as AAC in an M4A
// file or as 16-bit PCM in a WAV file, laid out from time zero and ending at
// the stated duration; the input and the written file must both last that
// long within a millisecond.
void compress(const std::filesystem::path& input, const std::filesystem::path& output, int64_t durationUS,
              BlockingOperationCancellation& cancellation, const std::stop_token& stop, bool pcm) {
    MediaInput source = openMediaInput(input, stop);
    // Ties the cancellation to the source's reader for the rest of this call, so a stop can
    // interrupt a blocked read.
    const ReaderRegistration registration(cancellation, source.reader());
    checkFFmpeg(avformat_find_stream_info(source.get(), nullptr));
    AVStream* track = nullptr;
    int tracks = 0;
    // Counts the audio tracks and keeps the last one; anything other than exactly one is refused.
    for (unsigned i = 0; i < source->nb_streams; ++i) {
        if (source->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        ++tracks;
        track = source->streams[i];
    }
    if (tracks != 1) invalidOutput();
    // The input must state a duration within 1 ms of the one given.
    if (source->duration == AV_NOPTS_VALUE || std::llabs(source->duration - durationUS) > durationToleranceUS) {
        invalidOutput();
    }

    const int64_t frames = framesFor(durationUS);
    // Decodes to interleaved 16-bit samples for WAV and to planar float for AAC, both at 16 kHz
    // mono.
    DecodedAudioReader reader(source, track, pcm ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP, workingRate, 1);
    std::optional<TimelineWaveWriter> wave;
    std::optional<MediaOutput> m4a;
    std::optional<AACStreamWriter> aac;
    if (pcm) {
        wave.emplace(output);
    } else {
        // FFmpeg's "ipod" muxer writes the M4A container.
        m4a.emplace(openMediaOutput(output, "ipod", stop));
        aac.emplace(m4a->get(), workingRate, 1, compactBitRate);
        checkFFmpeg(avformat_write_header(m4a->get(), nullptr));
    }
    // Sized for readStepFrames floats, which also covers as many 16-bit samples. Zero bytes are
    // silence in both formats.
    const std::vector<uint8_t> silence(size_t(readStepFrames) * sizeof(float), 0);
    // Sends samples to whichever writer is open; for AAC the single mono plane is passed as a
    // one-entry plane array.
    const auto put = [&](const uint8_t* samples, int64_t count) {
        if (wave) {
            wave->write(reinterpret_cast<const int16_t*>(samples), count);
        } else {
            const float* plane = reinterpret_cast<const float*>(samples);
            aac->write(&plane, count);
        }
    };

    // Blocks go where their times say; a late start becomes silence and
    // anything past the end (a decoder's padding) is dropped.
    int64_t cursor = 0;
    DecodedAudioReader::Block block;
    while (cursor < frames) {
        cancellation.checkCancellation();
        if (!reader.next(block)) break;
        // A block without a time (the resampler's flush) continues at the cursor.
        int64_t start = block.presentationSample.value_or(cursor);
        // Snaps a one-sample rounding difference to the cursor, so it leaves no one-sample gap or
        // overlap.
        if (std::llabs(start - cursor) <= 1) start = cursor;
        // Fills a gap before the block with silence in steps of at most readStepFrames, and never
        // past the end.
        while (cursor < std::min(start, frames)) {
            const int64_t count = std::min({readStepFrames, start - cursor, frames - cursor});
            put(silence.data(), count);
            cursor += count;
        }
        // Overlapping samples are dropped: a 50-frame block starting at 100 with the cursor at 120
        // gives skip 20 and take 30.
        const int64_t skip = std::max<int64_t>(0, cursor - start);
        // The block lies wholly before the cursor, so all of it is dropped.
        if (skip >= block.frames) continue;
        const int64_t take = std::min<int64_t>(block.frames - skip, frames - cursor);
        const size_t bytesPerSample = pcm ? sizeof(int16_t) : sizeof(float);
        put(block.planes[0] + size_t(skip) * bytesPerSample, take);
        cursor += take;
    }
    // A stop during the last block is reported before the output is closed.
    cancellation.checkCancellation();
    if (!reader.isFinished() && cursor < frames) invalidOutput();

    int64_t writtenUS = 0;
    if (wave) {
        wave->finish();
        // The WAV's duration follows from its frame count, rounded to the nearest microsecond.
        writtenUS = av_rescale(wave->frames(), 1'000'000, workingRate);
    } else {
        aac->finish();
        checkFFmpeg(av_write_trailer(m4a->get()));
        // The output is released before writtenDurationUS() opens the file again to read the
        // duration it states.
        m4a.reset();
        writtenUS = writtenDurationUS(output, stop);
    }
    // A file that the decoder left short, or that the encoder made longer, is refused here.
    if (std::llabs(writtenUS - durationUS) > durationToleranceUS) invalidOutput();
}

// Reads up to `count` samples from `descriptor` at sample `frame` of the data.
int64_t readSamples(int descriptor, const std::filesystem::path& path, int64_t frame, int16_t* into, int64_t count) {
    // Retries when a signal interrupts the read. The offset skips the header, at two bytes per
    // sample, and the result counts whole samples, so 0 means the end of the file.
    for (;;) {
        const ssize_t read = ::pread(descriptor, into, size_t(count) * sizeof(int16_t),
                                     off_t(waveHeaderSize) + off_t(frame) * 2);
        if (read >= 0) return int64_t(read) / 2;
        if (errno != EINTR) throwFileError("Cannot read the timeline audio", path, errno);
    }
}

} // namespace

// Scans backward from the last sample. A loud sample resets the run, so the first run to reach
// 4,800 is the latest one, and the cut goes 2,400 samples into it. For example, with count
// 9,600,000 and samples 9,500,000 to 9,504,799 quiet and every later one loud, the run reaches
// 4,800 at 9,500,000, which returns 9,502,400. A count below 19,200 makes the window too short, so
// the result is count.
int64_t AVFoundationTranscriptionAudioPreparer::quietBoundary(std::span<const int16_t> samples, int64_t count) {
    // A count larger than the span is clamped to the span's size.
    count = std::min<int64_t>(count, int64_t(samples.size()));
    const int64_t window = std::min<int64_t>(count / 4, quietSearchFrames);
    int64_t run = 0;
    for (int64_t index = count - 1; index >= count - window; --index) {
        if (std::abs(int(samples[size_t(index)])) <= quietLevel) {
            if (++run == quietRunFrames) return index + quietRunFrames / 2;
        } else {
            run = 0;
        }
    }
    return count;
}

std::vector<uint8_t> AVFoundationTranscriptionAudioPreparer::wav(std::span<const int16_t> samples) {
    // The header's 32-bit sizes must hold the data plus 36 bytes.
    if (samples.size() * 2 > size_t(UINT32_MAX) - 36) invalidOutput();
    const auto header = pcm16WaveHeader(workingRate, 1, uint32_t(samples.size() * 2));
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.reserve(header.size() + samples.size() * 2);
    // Writes each sample little-endian: −2 is 0xFFFE, written as FE then FF.
    for (const int16_t sample : samples) {
        const auto value = static_cast<uint16_t>(sample);
        bytes.push_back(uint8_t(value & 0xFF));
        bytes.push_back(uint8_t(value >> 8));
    }
    return bytes;
}

std::vector<TranscriptionAudioChunk> AVFoundationTranscriptionAudioPreparer::split(
    const std::filesystem::path& timeline, const TranscriptionAudio& audio, int64_t budget,
    BlockingOperationCancellation& cancellation) {
    // The Closer closes the descriptor on every return and every throw below.
    const int descriptor = ::open(timeline.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throwFileError("Cannot read the timeline audio", timeline, errno);
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};

    // Only our own WAV layout is read: the 44-byte header of 16 kHz mono
    // 16-bit PCM, the samples right after it.
    std::array<uint8_t, waveHeaderSize> header{};
    if (::pread(descriptor, header.data(), header.size(), 0) != ssize_t(header.size())) invalidOutput();
    // Rebuilding the header from its own data size (bytes 40–43, little-endian) and comparing
    // every byte refuses any other rate, channel count, sample format or layout.
    if (header != pcm16WaveHeader(workingRate, 1, uint32_t(header[40] | header[41] << 8 | header[42] << 16 |
                                                           uint32_t(header[43]) << 24))) {
        invalidOutput();
    }
    const int64_t dataBytes = int64_t(header[40] | header[41] << 8 | header[42] << 16 | uint32_t(header[43]) << 24);
    const int64_t length = dataBytes / 2;
    const int64_t expected = framesFor(audio.durationUS);
    // The file must hold within 16 samples of what the clip's duration gives.
    if (std::llabs(length - expected) > lengthToleranceFrames) invalidOutput();

    // A budget of 24,000,000 gives (24,000,000 − 8,192) / 2 = 11,995,904, which the ten-minute cap
    // lowers to 9,600,000.
    const int64_t longest = std::min((budget - headerReserve) / 2, longestChunkFrames);
    if (longest < 1) invalidOutput();
    // One buffer is reused for every window.
    std::vector<int16_t> chunk(size_t(longest), 0);

    std::vector<TranscriptionAudioChunk> chunks;
    int64_t start = 0;
    // Chunks cover exactly the expected length: extra samples in the file are ignored and a short
    // tail is zero-filled.
    while (start < expected) {
        cancellation.checkCancellation();
        const int64_t window = std::min(expected - start, longest);
        int64_t filled = 0;
        while (filled < window) {
            cancellation.checkCancellation();
            const int64_t left = length - (start + filled);
            if (left <= 0) {
                // The file may end a few samples early; those are silence.
                if (window - filled > lengthToleranceFrames) invalidOutput();
                chunk[size_t(filled++)] = 0;
                continue;
            }
            const int64_t want = std::min({window - filled, left, readStepFrames});
            const int64_t read = readSamples(descriptor, timeline, start + filled, chunk.data() + filled, want);
            // The file ended before its header's data size said it would.
            if (read == 0) invalidOutput();
            filled += read;
        }
        const bool last = start + window >= expected;
        // Every chunk but the last ends at a quiet point, and the next chunk starts there. That
        // point lies at least three quarters of the way into the window, so start always moves
        // forward.
        const int64_t cut = last ? filled : quietBoundary(std::span<const int16_t>(chunk.data(), size_t(filled)), filled);
        std::vector<uint8_t> bytes = wav(std::span<const int16_t>(chunk.data(), size_t(cut)));
        // The header reserve normally keeps a chunk under budget; this check refuses any chunk
        // that still reaches it.
        if (int64_t(bytes.size()) >= budget) invalidOutput();

        const int64_t end = start + cut;
        const int64_t startUS = microsecondsAt(start);
        // The last chunk ends at the clip's exact duration. Inner boundaries are rounded down the
        // same way for the chunks on both sides, so their durations add up to audio.durationUS.
        const int64_t endUS = end == expected ? audio.durationUS : microsecondsAt(end);
        TranscriptionAudio piece;
        piece.clipID = audio.clipID;
        piece.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        piece.contentType = "audio/wav";
        piece.durationUS = endUS - startUS;
        chunks.push_back(TranscriptionAudioChunk{std::move(piece), startUS});
        start = end;
    }
    return chunks;
}

std::vector<TranscriptionAudioChunk> AVFoundationTranscriptionAudioPreparer::prepare(const TranscriptionAudio& audio) {
    const auto bytes = audio.byteView();
    // The budget's range is checked here rather than in the constructor.
    if (maximumUploadBytes_ < smallestBudget || maximumUploadBytes_ > largestBudget || audio.durationUS < 1 ||
        bytes.empty() ||
        std::find(acceptedContentTypes.begin(), acceptedContentTypes.end(), audio.contentType) ==
            acceptedContentTypes.end()) {
        invalidOutput();
    }
    TaskContext::checkCancellation();
    // Audio already under budget is returned unchanged as one chunk starting at 0.
    if (int64_t(bytes.size()) < maximumUploadBytes_) return {TranscriptionAudioChunk{audio, 0}};

    const std::stop_token stop = TaskContext::stopToken();
    const int64_t budget = maximumUploadBytes_;
    // The work runs through runBlocking with the task's stop token, and the vector it returns is
    // what prepare() returns.
    return AVFoundationMediaInspector::runBlocking(stop, [&](BlockingOperationCancellation& cancellation) {
        try {
            // The work folder and every file in it are removed when this block returns or throws.
            const AudioWorkDirectory work("morvane-audio-");
            const auto input =
                work.writeFile(audio.contentType == "audio/wav" ? "input.wav" : "input.m4a", bytes.data(), bytes.size());
            const auto compact = work.path() / "compact.m4a";
            compress(input, compact, audio.durationUS, cancellation, stop, false);
            const std::string compacted = readWholeFile(compact);
            // The budget is exclusive, so the compacted file must be strictly smaller.
            if (int64_t(compacted.size()) < budget) {
                TranscriptionAudio piece;
                piece.clipID = audio.clipID;
                piece.bytes = std::make_shared<const std::vector<uint8_t>>(compacted.begin(), compacted.end());
                piece.contentType = "audio/mp4";
                piece.durationUS = audio.durationUS;
                return std::vector<TranscriptionAudioChunk>{TranscriptionAudioChunk{std::move(piece), 0}};
            }
            const auto timeline = work.path() / "timeline.wav";
            // Decodes the same input a second time, now as 16-bit PCM, for split() to cut.
            compress(input, timeline, audio.durationUS, cancellation, stop, true);
            return split(timeline, audio, budget, cancellation);
        } catch (const FFmpegError&) {
            // An interrupted read is how a stop shows up inside FFmpeg.
            if (cancellation.isCancelled() || stop.stop_requested()) throw CancellationError();
            throw;
        }
    });
}

} // namespace morvane
