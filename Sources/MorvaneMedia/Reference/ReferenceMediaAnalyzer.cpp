/*
 * Derives the audio features and file hash that reference reconstruction compares. audioFeatures
 * checks the location and opens the file through FFmpeg. It decodes the chosen audio track as
 * float samples at sampleRate into one buffer sized from the container's duration. It then cuts
 * that buffer into frameLength-sample windows every hopSamples, and FrameAnalyzer turns each
 * window into bandCount mean-removed log band powers. fingerprint opens the file itself and hashes
 * it only when it is a regular file; both calls run their work through runAnalysis.
 */
#include "MorvaneMedia/Reference/ReferenceMediaAnalyzer.h"

#include "MorvaneMedia/Audio/AVFoundationMediaSelection.h"
#include "MorvaneMedia/Audio/DecodedAudioReader.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/FileFingerprint.h"
#include "MorvaneMedia/Layer/MediaInput.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {

namespace {

[[noreturn]] void invalidFeatures() { throw ReferenceError(ReferenceError::Case::invalidFeatures); }

// Only an absolute local path: FFmpeg would read other names as URLs, and a
// relative one depends on whatever the current directory is.
std::filesystem::path localPath(const Location& location) {
    if (!location.isFileURL() || location.path.empty() || location.path.front() != '/') invalidFeatures();
    return location.filePath();
}

// Runs blocking work under `stop`; an FFmpeg call interrupted by the stop
// comes out as the cancellation it is.
template <class Work>
auto runAnalysis(std::stop_token stop, Work&& work) {
    // Only an AVERROR_EXIT seen while the cancellation reports a stop becomes CancellationError;
    // an AVERROR_EXIT without a stop, and every other FFmpegError, is rethrown as it is.
    return AVFoundationMediaInspector::runBlocking(stop, [&](BlockingOperationCancellation& cancellation) {
        try {
            return work(cancellation);
        } catch (const FFmpegError& error) {
            if (error.code == AVERROR_EXIT && cancellation.isCancelled()) throw CancellationError();
            throw;
        }
    });
}

// av_tx_uninit takes the address of the pointer, so the deleter hands it the address of its own
// copy.
struct TransformDeleter {
    void operator()(AVTXContext* context) const noexcept { av_tx_uninit(&context); }
};

struct AlignedDeleter {
    void operator()(void* memory) const noexcept { av_free(memory); }
};

// The log band powers of 1,024 samples, less their mean; zeros when silent.
class FrameAnalyzer {
public:
    // Sets up one forward complex FFT of frameLength points (inverse flag 0) and a Hann window
    // whose denominator is 1023, so the first and last coefficients are 0 and those near k = 511
    // are close to 1. A failed setup throws invalidFeatures, and a null buffer throws
    // std::bad_alloc after the members already built release what they own.
    FrameAnalyzer() {
        AVTXContext* context = nullptr;
        const float scale = 1.0f;
        if (av_tx_init(&context, &transform_, AV_TX_FLOAT_FFT, 0, ReferenceMediaAnalyzer::frameLength, &scale, 0) <
                0 ||
            !context) {
            invalidFeatures();
        }
        context_.reset(context);
        const auto bytes = sizeof(AVComplexFloat) * ReferenceMediaAnalyzer::frameLength;
        input_.reset(static_cast<AVComplexFloat*>(av_malloc(bytes)));
        output_.reset(static_cast<AVComplexFloat*>(av_malloc(bytes)));
        if (!input_ || !output_) throw std::bad_alloc();
        for (int k = 0; k < ReferenceMediaAnalyzer::frameLength; ++k) {
            window_[static_cast<size_t>(k)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / 1023.0));
        }
    }

    // x must hold frameLength samples. The mean square gates silence: below 1e-7 (an RMS of about
    // 3.2e-4) every band stays 0 and no transform runs.
    void analyze(const float* x, std::vector<float>& bands) {
        constexpr int n = ReferenceMediaAnalyzer::frameLength;
        bands.assign(ReferenceMediaAnalyzer::bandCount, 0.0f);
        float energy = 0;
        for (int k = 0; k < n; ++k) energy += x[k] * x[k];
        energy *= 1.0f / 1024.0f;
        if (energy < 1e-7f) return;
        for (int k = 0; k < n; ++k) input_.get()[k] = AVComplexFloat{x[k] * window_[static_cast<size_t>(k)], 0.0f};
        // The last argument is the byte stride between output elements; the imaginary parts are 0,
        // so only the real windowed signal is transformed.
        transform_(context_.get(), output_.get(), input_.get(), sizeof(AVComplexFloat));
        const auto& edges = ReferenceMediaAnalyzer::bandEdges();
        float mean = 0;
        for (int b = 0; b < ReferenceMediaAnalyzer::bandCount; ++b) {
            const int lo = edges[static_cast<size_t>(b)];
            const int hi = edges[static_cast<size_t>(b) + 1];
            float power = 0;
            // At 16,000 Hz and 1,024 points each bin spans 15.625 Hz, so edges 8 to 400 cover 125
            // Hz up to 6,250 Hz, all in the lower, unmirrored half of the spectrum.
            for (int i = lo; i < hi; ++i) {
                const AVComplexFloat bin = output_.get()[i];
                power += bin.re * bin.re + bin.im * bin.im;
            }
            // Averaging per bin keeps wide high bands from outweighing narrow low ones.
            power /= static_cast<float>(hi - lo);
            // -18.420681 is ln(1e-8), so the floor meets the log curve exactly at the threshold.
            bands[static_cast<size_t>(b)] = power > 1e-8f ? std::log(power) : -18.420681f;
        }
        for (float value : bands) mean += value;
        mean /= 24.0f;
        // Scaling the input by g adds 2·ln g to every band's log power, which this subtraction
        // cancels, except in bands held at the floor.
        for (float& value : bands) value -= mean;
    }

private:
    // Both buffers and the plan are reused by every analyze call on the same object.
    std::unique_ptr<AVTXContext, TransformDeleter> context_;
    av_tx_fn transform_ = nullptr;
    std::unique_ptr<AVComplexFloat, AlignedDeleter> input_;
    std::unique_ptr<AVComplexFloat, AlignedDeleter> output_;
    std::array<float, ReferenceMediaAnalyzer::frameLength> window_{};
};

} // namespace

// Built once on first use: edge b is 8·50^(b/24) truncated toward zero, so b = 0 gives 8, b = 12
// gives 56 (8·√50 ≈ 56.57) and b = 24 gives 400.
const std::array<int, ReferenceMediaAnalyzer::bandCount + 1>& ReferenceMediaAnalyzer::bandEdges() {
    static const auto edges = [] {
        std::array<int, bandCount + 1> result{};
        for (int b = 0; b <= bandCount; ++b) {
            result[static_cast<size_t>(b)] = static_cast<int>(8.0 * std::pow(50.0, static_cast<double>(b) / 24.0));
        }
        // The formula's upper edges never fall on their lower ones.
        for (int b = 0; b < bandCount; ++b) {
            // Forcing each edge above the previous gives every band at least one bin, so the
            // per-bin average never divides by zero.
            result[static_cast<size_t>(b) + 1] =
                std::max(result[static_cast<size_t>(b)] + 1, result[static_cast<size_t>(b) + 1]);
        }
        return result;
    }();
    return edges;
}

ReferenceFeatures ReferenceMediaAnalyzer::audioFeatures(const Location& location, const std::string& id,
                                                        std::stop_token stop) const {
    const auto path = localPath(location);
    silenceFFmpegLogging();
    return runAnalysis(stop, [&](BlockingOperationCancellation& cancellation) {
        cancellation.checkCancellation();
        MediaInput input = openMediaInput(path, stop);
        ReaderRegistration registration(cancellation, input.reader());
        checkFFmpeg(avformat_find_stream_info(input.get(), nullptr));

        const int64_t durationUS = AVFoundationMediaSelection::durationUS(input.get());
        const double seconds = static_cast<double>(durationUS) / 1e6;
        // The negated comparison also rejects NaN. The six-hour cap bounds the sample buffer:
        // 21,600 s at 16,000 Hz is 345,600,000 floats, about 1.38 GB.
        if (!(seconds > 0) || !std::isfinite(seconds) || seconds > longestDurationSeconds) invalidFeatures();

        AVStream* track = AVFoundationMediaSelection::audioTrack(input.get(), location.lastPathComponent());
        if (!track) {
            // With no audio track the result still has one all-zero frame per 50 ms begun: 2.01 s
            // gives ceil(40.2) = 41 frames, the count the decoding path reaches too.
            const auto frames = static_cast<size_t>(std::ceil(seconds * 20.0));
            return ReferenceFeatures(id, static_cast<int64_t>(seconds * 1e6), hopUS,
                                     std::vector<std::vector<float>>(frames, std::vector<float>(bandCount, 0.0f)));
        }

        // The buffer follows the container's duration, not the decoded length: audio outside it is
        // dropped and stretches that no block covers stay 0.
        const auto sampleCount = static_cast<int64_t>(std::ceil(seconds * sampleRate));
        std::vector<float> samples(static_cast<size_t>(sampleCount), 0.0f);
        DecodedAudioReader reader(input, track, AV_SAMPLE_FMT_FLT, sampleRate, 1);
        DecodedAudioReader::Block block;
        int64_t next = 0;
        while (true) {
            cancellation.checkCancellation();
            if (!reader.next(block)) break;
            // A flushed block has no time of its own: it continues the last.
            const int64_t start = block.presentationSample.value_or(next);
            const auto* values = reinterpret_cast<const float*>(block.planes[0]);
            // Copies only the part of the block inside [0, sampleCount). For a block starting at
            // -100 with 1,024 frames, first is 100 and values from index 100 onward land at sample
            // 0.
            if (start < sampleCount && start > -static_cast<int64_t>(block.frames)) {
                const int64_t first = std::max<int64_t>(0, -start);
                const int64_t last = std::min<int64_t>(block.frames, sampleCount - start);
                std::memcpy(samples.data() + start + first, values + first,
                            static_cast<size_t>(last - first) * sizeof(float));
            }
            // Saturates instead of overflowing when a block's time is near the int64_t limit.
            next = start < INT64_MAX - block.frames ? start + block.frames : INT64_MAX;
        }
        if (!reader.isFinished()) invalidFeatures();

        FrameAnalyzer analyzer;
        std::vector<std::vector<float>> frames;
        frames.reserve(static_cast<size_t>((sampleCount + hopSamples - 1) / hopSamples));
        std::vector<float> window(frameLength);
        // Neighbouring frames overlap by 224 samples, and near the end the window is zero-padded:
        // with sampleCount 32,160 the last frame starts at 32,000 and holds 160 samples, then 864
        // zeros.
        for (int64_t start = 0; start < sampleCount; start += hopSamples) {
            cancellation.checkCancellation();
            const int64_t available = std::min<int64_t>(frameLength, sampleCount - start);
            std::copy(samples.begin() + start, samples.begin() + start + available, window.begin());
            std::fill(window.begin() + available, window.end(), 0.0f);
            frames.emplace_back();
            analyzer.analyze(window.data(), frames.back());
        }
        return ReferenceFeatures(id, std::llround(seconds * 1e6), hopUS, frames);
    });
}

std::string ReferenceMediaAnalyzer::fingerprint(const Location& location, std::stop_token stop) const {
    const auto path = localPath(location);
    return runAnalysis(stop, [&](BlockingOperationCancellation& cancellation) {
        cancellation.checkCancellation();
        // Non-blocking, so a FIFO under the name cannot hang the open; only
        // a regular file is read.
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) throw std::system_error(errno, std::generic_category());
        // Closes the descriptor on every exit, including a throw from fstat or from hashing.
        struct Closer {
            int descriptor;
            ~Closer() { ::close(descriptor); }
        } closer{descriptor};
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) throw std::system_error(errno, std::generic_category());
        if (!S_ISREG(status.st_mode)) invalidFeatures();
        return sha256OfDescriptor(descriptor, cancellation);
    });
}

} // namespace morvane
