/*
 * Renders a prepared cut to an MP4 file. render checks the destination, prepares the composition
 * from the plan, and encodes into a work folder beside the destination. It then inspects the
 * result against the first clip's metadata and the plan's duration, inspects every source again,
 * and publishes the file under the destination name without replacing anything. Encoding pulls
 * video frames and audio blocks from one TimelineDecoder, interleaved by time, and writes them
 * through VideoStreamWriter (libx264 for 8-bit, libx265 for deep colour) and AACStreamWriter.
 * Refusals surface as LocalExportError, and an FFmpeg failure that follows a stop surfaces as
 * CancellationError.
 */
#include "MorvaneMedia/Export/AVFoundationMP4Renderer.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Export/LocalExportError.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Sequence/MediaAttributeNames.h"
#include "MorvaneMedia/Audio/AACStreamWriter.h"
#include "MorvaneMedia/Audio/AudioWorkDirectory.h"
#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"
#include "MorvaneMedia/Composition/TimelineDecoder.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaAttributeMapping.h"
#include "MorvaneMedia/Layer/MediaInput.h"
#include "MorvaneMedia/Layer/MediaTime.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include <unistd.h>

namespace morvane {

namespace {

namespace names = MediaAttributeNames;

constexpr int64_t audioBitRate = 192'000;
constexpr int64_t minimumVideoBitRate = 2'000'000;

[[noreturn]] void refuse(LocalExportError::Case kase) { throw LocalExportError(kase); }

template <size_t Count>
bool oneOf(const std::string& value, const std::array<std::string_view, Count>& allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Colour tags the export accepts; a format carrying any other tag is refused in colorProperties.
constexpr std::array<std::string_view, 5> supportedPrimaries = {
    names::ColorPrimaries::itu709, names::ColorPrimaries::itu2020, names::ColorPrimaries::p3D65,
    names::ColorPrimaries::smpteC, names::ColorPrimaries::ebu3213};
constexpr std::array<std::string_view, 4> supportedTransfers = {
    names::TransferFunction::itu709, names::TransferFunction::hlg, names::TransferFunction::pq,
    names::TransferFunction::smpte240M};
constexpr std::array<std::string_view, 4> supportedMatrices = {
    names::YCbCrMatrix::itu709, names::YCbCrMatrix::itu2020, names::YCbCrMatrix::itu601,
    names::YCbCrMatrix::smpte240M};

// Sends frames to a video encoder and writes its packets, holding one back so
// that each packet lasts until the next one starts and the last one until
// the cut ends: the track, and with it the file, then lasts exactly as long
// as the cut (there is no frame reordering, so packets come in time order).
class VideoStreamWriter {
public:
    VideoStreamWriter(AVFormatContext* output, const CutComposition& composition, const SourceClipMetadata& reference)
        : output_(output), durationUS_(composition.durationUS) {
        const bool deep = reference.videoFormat && reference.videoFormat->needsDeepColor();
        const std::optional<AVFoundationMP4Renderer::ColorProperties> color =
            reference.videoFormat ? AVFoundationMP4Renderer::colorProperties(*reference.videoFormat) : std::nullopt;

        const int width = composition.codedWidth;
        const int height = composition.codedHeight;
        // 4:2:0 needs even sizes; x264 and x265 refuse anything else.
        if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) refuse(LocalExportError::Case::invalidOutput);
        // The pixel aspect ratio goes onto both the encoder and the stream, so the displayed width
        // is kept.
        const AVRational aspect{composition.pixelAspectNumerator, composition.pixelAspectDenominator};

        const AVCodec* codec = avcodec_find_encoder_by_name(deep ? "libx265" : "libx264");
        if (!codec) throw FFmpegError(AVERROR_ENCODER_NOT_FOUND);
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) throw std::bad_alloc();
        encoder_->width = width;
        encoder_->height = height;
        encoder_->sample_aspect_ratio = aspect;
        encoder_->pix_fmt = deep ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
        // With a microsecond time base, a presentationUS value is used directly as a pts.
        encoder_->time_base = microsecondTimeBase;
        // Rate control counts frames per second; from the time base alone
        // x265 would assume a million.
        encoder_->framerate = reference.frameRate
                                  ? AVRational{int(reference.frameRate->numerator), int(reference.frameRate->denominator)}
                                  : AVRational{30, 1};
        encoder_->max_b_frames = 0;
        // Sized on the display width: 1920×1080 with square pixels at 8-bit gives 2,073,600 × 8 =
        // 16,588,800 bit/s.
        encoder_->bit_rate = AVFoundationMP4Renderer::videoBitRate(width * av_q2d(aspect), height, deep);
        encoder_->color_range = AVCOL_RANGE_MPEG;
        if (color) {
            encoder_->color_primaries = color->primaries;
            encoder_->color_trc = color->transfer;
            encoder_->colorspace = color->matrix;
        }
        // MP4 stores codec headers once, in the sample description, so the encoder must emit them
        // out of band.
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The platform's encoder was hardware; the fastest preset that keeps
        // the quality at this bit rate stands in for it.
        av_opt_set(encoder_->priv_data, "preset", "veryfast", 0);
        if (deep) {
            av_opt_set(encoder_->priv_data, "profile", "main10", 0);
            av_opt_set(encoder_->priv_data, "x265-params", "log-level=error:bframes=0", 0);
        }
        try {
            // avcodec_open2 receives no options dictionary, so the preset and profile set above
            // are what configure the encoder.
            checkFFmpeg(avcodec_open2(encoder_.get(), codec, nullptr));
        } catch (const FFmpegError&) {
            // A size or format the encoder does not take.
            refuse(LocalExportError::Case::invalidOutput);
        }

        stream_ = avformat_new_stream(output_, nullptr);
        if (!stream_) throw std::bad_alloc();
        checkFFmpeg(avcodec_parameters_from_context(stream_->codecpar, encoder_.get()));
        stream_->time_base = microsecondTimeBase;
        stream_->sample_aspect_ratio = aspect;
        // FFmpeg's MP4 muxer tags HEVC "hev1" unless told otherwise.
        if (deep) stream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        uint8_t* matrix = av_stream_new_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9);
        if (!matrix) throw std::bad_alloc();
        // The composition's stored matrix is copied, so the file keeps the first clip's
        // orientation.
        std::memcpy(matrix, composition.displayMatrix.data(), sizeof(int32_t) * 9);
        packet_ = makePacket();
    }

    void write(AVFrame* frame, int64_t presentationUS) {
        // The frame's picture type is cleared so the encoder chooses frame types itself rather
        // than inheriting them from the decoder.
        frame->pts = presentationUS;
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        checkFFmpeg(avcodec_send_frame(encoder_.get(), frame));
        drain();
    }

    void finish() {
        checkFFmpeg(avcodec_send_frame(encoder_.get(), nullptr));
        drain();
        if (held_) {
            // The last packet runs to the cut's end; a zero or negative length means a frame was
            // placed at or past that end.
            held_->duration = durationUS_ - held_->pts;
            if (held_->duration <= 0) refuse(LocalExportError::Case::invalidOutput);
            writeHeld();
        }
    }

private:
    void drain() {
        for (;;) {
            const int status = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            checkFFmpeg(status);
            if (held_) {
                // For example, packets at 0 and 33,367 give the first one a duration of 33,367.
                held_->duration = packet_->pts - held_->pts;
                writeHeld();
            }
            // A clone is held because packet_ is reused by the next receive.
            held_ = PacketPtr(av_packet_clone(packet_.get()));
            if (!held_) throw std::bad_alloc();
            av_packet_unref(packet_.get());
        }
    }

    void writeHeld() {
        // Writing the header can change the stream's time base, so timestamps are rescaled at
        // write time.
        av_packet_rescale_ts(held_.get(), encoder_->time_base, stream_->time_base);
        held_->stream_index = stream_->index;
        checkFFmpeg(av_interleaved_write_frame(output_, held_.get()));
        held_.reset();
    }

    AVFormatContext* output_;
    int64_t durationUS_;
    CodecContextPtr encoder_;
    AVStream* stream_ = nullptr;
    PacketPtr packet_;
    PacketPtr held_;
};

// Decodes the composition and writes it as MP4 at `destination`.
void encodeBlocking(const CutComposition& composition, const SourceClipMetadata& reference,
            const std::filesystem::path& destination, BlockingOperationCancellation& cancellation,
            const std::stop_token& stop, const AVFoundationMP4Renderer::Progress& progress) {
    // The decoder is shared with the registration so that a cancellation can interrupt its
    // blocking reads for the length of this call.
    auto decoder = std::make_shared<TimelineDecoder>(composition, stop);
    const ReaderRegistration registration(cancellation, decoder);

    MediaOutput output = openMediaOutput(destination, "mp4", stop);
    VideoStreamWriter video(output.get(), composition, reference);

    // The file has sound when the first clip was recorded with sound, and
    // then only from the composition's one audio track.
    std::optional<AACStreamWriter> audio;
    int64_t audioSamples = 0;
    if (reference.audioFormat) {
        // The file's sound must be exactly the first clip's format, and the composition is its
        // only source.
        if (!composition.hasAudio() || *composition.audioFormat != *reference.audioFormat) {
            refuse(LocalExportError::Case::invalidOutput);
        }
        const int rate = int(reference.audioFormat->sampleRateHZ);
        audio.emplace(output.get(), rate, int(reference.audioFormat->channelCount), audioBitRate);
        // Whole samples within the cut, so the sound never outlasts the picture.
        audioSamples = av_rescale_rnd(composition.durationUS, rate, 1'000'000, AV_ROUND_DOWN);
    }

    Dictionary options;
    // Durations in microseconds; the default (milliseconds) would round the
    // file's duration away from the cut's.
    options.set("movie_timescale", "1000000");
    checkFFmpeg(avformat_write_header(output.get(), options.address()));

    // The rate of 1 only guards the division; with no audio, audioDone is already true.
    const int64_t rate = reference.audioFormat ? reference.audioFormat->sampleRateHZ : 1;
    bool videoDone = false;
    bool audioDone = !audio;
    int64_t audioWritten = 0;
    double reported = 0;
    while (!videoDone || !audioDone) {
        cancellation.checkCancellation();
        const int64_t audioTimeUS = av_rescale(audioWritten, 1'000'000, rate);
        std::optional<TimelineDecoder::VideoFrame> frame;
        // reported × duration is about the last frame's time, so video is pulled while it is not
        // ahead of the audio written, keeping the two streams close in time. For example, in a 10
        // s cut with a frame at 2 s: video goes next if audio has reached 2 s, otherwise audio
        // does.
        if (!videoDone && (audioDone || reported * double(composition.durationUS) <= double(audioTimeUS))) {
            frame = decoder->nextVideoFrame();
            if (!frame) {
                videoDone = true;
                continue;
            }
            video.write(frame->frame.get(), frame->presentationUS);
            const double fraction =
                std::min(1.0, double(frame->presentationUS) / double(std::max<int64_t>(1, composition.durationUS)));
            // Progress only ever increases.
            if (fraction > reported) reported = fraction;
            if (progress) progress(reported);
            continue;
        }
        const std::optional<TimelineDecoder::AudioBlock> block = decoder->nextAudioBlock();
        if (!block || audioWritten >= audioSamples) {
            audioDone = true;
            continue;
        }
        // Trims the final block to the floor count.
        const int64_t take = std::min<int64_t>(block->frames, audioSamples - audioWritten);
        audio->write(block->planes, take);
        audioWritten += take;
    }
    // Both encoders are flushed before the trailer, so the last packets and their durations reach
    // the file.
    video.finish();
    if (audio) audio->finish();
    checkFFmpeg(av_write_trailer(output.get()));
    if (progress) progress(1.0);
}

bool sameDimensions(const std::optional<Dimensions>& a, const std::optional<Dimensions>& b) { return a == b; }

// Publishes the rendered file under the destination's name without ever
// replacing what is there: a hard link, or where the file system has none
// (FAT and exFAT media) a rename that refuses to replace.
void publish(const std::filesystem::path& rendered, const std::filesystem::path& destination) {
    // link fails when the destination already exists, and that case ends in invalidDestination
    // rather than a replacement.
    if (::link(rendered.c_str(), destination.c_str()) == 0) return;
    const int error = errno;
    // Only errors meaning the file system has no hard links fall back to a rename; any other
    // outcome or failure refuses.
    if (error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS) {
        try {
            if (renameWithoutReplacing(rendered, destination) == RenameOutcome::renamed) return;
        } catch (const std::filesystem::filesystem_error&) {
        }
    }
    refuse(LocalExportError::Case::invalidDestination);
}

std::string lowercased(std::string text) {
    // Cast to unsigned char because std::tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

std::optional<AVFoundationMP4Renderer::ColorProperties>
AVFoundationMP4Renderer::colorProperties(const VideoFormat& format) {
    // With all three tags present, each must be listed and map to an FFmpeg value. With any tag
    // missing, the encoder gets no colour tags, unless the format is HDR.
    if (format.colorPrimaries && format.transferFunction && format.yCbCrMatrix) {
        if (!oneOf(*format.colorPrimaries, supportedPrimaries) || !oneOf(*format.transferFunction, supportedTransfers) ||
            !oneOf(*format.yCbCrMatrix, supportedMatrices)) {
            refuse(LocalExportError::Case::unsupportedVideoFormat);
        }
        const auto primaries = colorPrimariesValue(*format.colorPrimaries);
        const auto transfer = transferFunctionValue(*format.transferFunction);
        const auto matrix = yCbCrMatrixValue(*format.yCbCrMatrix);
        if (!primaries || !transfer || !matrix) refuse(LocalExportError::Case::unsupportedVideoFormat);
        return ColorProperties{*primaries, *transfer, *matrix};
    }
    if (format.isHDR()) refuse(LocalExportError::Case::unsupportedVideoFormat);
    return std::nullopt;
}

bool AVFoundationMP4Renderer::outputKeepsColor(const std::optional<VideoFormat>& source,
                                               const std::optional<VideoFormat>& output) {
    // A source with no format imposes nothing. Otherwise the bit depth must match deep colour (10,
    // else 8), and each tag the source sets must reappear in the output.
    if (!source) return true;
    if (!output) return false;
    if (output->bitDepth != (source->needsDeepColor() ? 10 : 8)) return false;
    const auto kept = [](const std::optional<std::string>& from, const std::optional<std::string>& to) {
        return !from || from == to;
    };
    return kept(source->colorPrimaries, output->colorPrimaries) &&
           kept(source->transferFunction, output->transferFunction) && kept(source->yCbCrMatrix, output->yCbCrMatrix);
}

int64_t AVFoundationMP4Renderer::videoBitRate(double width, double height, bool deepColor) {
    // Bits per pixel per second, with a floor of 2,000,000: 640×360 at 8-bit is 1,843,200, so the
    // floor applies. The limit of max/16 keeps the multiply by 10 from overflowing; NaN and
    // infinity are refused.
    const double pixels = std::trunc(std::fabs(width * height));
    if (!std::isfinite(pixels) || pixels > double(std::numeric_limits<int64_t>::max() / 16)) {
        refuse(LocalExportError::Case::invalidOutput);
    }
    return std::max<int64_t>(minimumVideoBitRate, int64_t(pixels) * (deepColor ? 10 : 8));
}

void AVFoundationMP4Renderer::encode(const CutComposition& composition, const SourceClipMetadata& reference,
                                     const std::filesystem::path& destination, const Progress& progress) {
    const std::stop_token stop = TaskContext::stopToken();
    AVFoundationMediaInspector::runBlocking(stop, [&](BlockingOperationCancellation& cancellation) {
        try {
            encodeBlocking(composition, reference, destination, cancellation, stop, progress);
        } catch (const FFmpegError&) {
            // An interrupted read or write is how a stop shows up inside FFmpeg.
            if (cancellation.isCancelled() || stop.stop_requested()) throw CancellationError();
            throw;
        }
    });
}

LocalExportOutput AVFoundationMP4Renderer::render(const LocalExportPlan& plan) {
    if (!plan.destination.isFileURL()) refuse(LocalExportError::Case::invalidDestination);
    // The extension and existence checks run on the absolute, normalized path.
    const std::filesystem::path destination = std::filesystem::absolute(plan.destination.filePath()).lexically_normal();
    // The extension is matched case-insensitively, and any existing entry at the path is refused.
    if (lowercased(pathExtension(destination)) != "mp4" || somethingExists(destination)) {
        refuse(LocalExportError::Case::invalidDestination);
    }
    // A missing parent folder fails here with the file system's error.
    const AudioWorkDirectory work(destination.parent_path(), ".morvane-export-");
    const std::filesystem::path rendered = work.path() / "render.mp4";

    const std::stop_token stop = TaskContext::stopToken();
    AVFoundationMediaInspector inspector;
    // On any later throw, the prepared preview's destructor gives back the access it holds.
    PreparedCutPreview prepared = AVFoundationCutPreview::prepare(plan.segments, plan.durationUS, inspector);
    // The first segment's clip is the reference for the output's size, sound, colour and video
    // settings.
    const SourceClipMetadata& reference = plan.segments.front().source.source.metadata;
    encode(prepared.composition(), reference, rendered, progress_);

    const SourceClipImport output = inspector.inspect(Location::file(rendered), stop);
    const SourceClipMetadata& written = output.metadata;
    // The written file must match the reference's dimensions and audio format, the plan's exact
    // duration, and the colour rules, and it must not be empty.
    if (!sameDimensions(written.dimensions, reference.dimensions) || written.audioFormat != reference.audioFormat ||
        written.durationUS != plan.durationUS || !outputKeepsColor(reference.videoFormat, written.videoFormat) ||
        !written.fileSizeBytes || *written.fileSizeBytes < 1) {
        refuse(LocalExportError::Case::invalidOutput);
    }

    // The sources must still be the files that were read, in the order of
    // their first use.
    std::vector<SourceClipID> checked;
    for (const CutPreviewSegment& segment : plan.segments) {
        const SequenceMember& member = segment.source;
        // Each distinct source is inspected once; a clip without a local path counts as
        // unavailable.
        if (std::find(checked.begin(), checked.end(), member.source.id) != checked.end()) continue;
        checked.push_back(member.source.id);
        if (!member.location.localPathHint) refuse(LocalExportError::Case::sourceUnavailable);
        const SourceClipImport again = inspector.inspect(Location::file(*member.location.localPathHint), stop);
        // Any change to a source's fingerprint or metadata since planning means the render may not
        // be the planned cut.
        if (again.fingerprint != member.source.fingerprint ||
            again.fingerprintAlgorithm != member.source.fingerprintAlgorithm ||
            !member.source.metadata.isConsistent(again.metadata)) {
            refuse(LocalExportError::Case::sourceUnavailable);
        }
    }
    // A stop arriving during these checks leaves nothing at the destination.
    if (stop.stop_requested()) throw CancellationError();

    // Access is given back only after publishing; the result reports the rendered file's own
    // fingerprint.
    publish(rendered, destination);
    prepared.close();
    return LocalExportOutput{output.fingerprint, *written.fileSizeBytes, plan.durationUS};
}

} // namespace morvane
