/*
 * Takes reference pictures from a media file at the given times: the file's largest video track
 * becomes a one-range composition, a TimelineDecoder reads it, one frame is picked per time,
 * scaled to fit 320 pixels on its longer display side, turned upright, then kept both as JPEG
 * bytes and as a 16 × 16 grey thumbnail. images checks its input, does all decoding inside a
 * cancellable blocking run, and turns an FFmpeg exit caused by cancellation into
 * CancellationError; image is images for a single time.
 */
#include "MorvaneMedia/Reference/ReferenceMediaAnalyzer.h"

#include "MorvaneCore/Reference/ReferenceVisualResolver.h"
#include "MorvaneMedia/Audio/AVFoundationMediaSelection.h"
#include "MorvaneMedia/Composition/TimelineDecoder.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace morvane {

namespace {

// Every rejected input or unusable file ends here, as ReferenceError's invalidFeatures case.
[[noreturn]] void invalidFeatures() { throw ReferenceError(ReferenceError::Case::invalidFeatures); }

// Bound on the longer display side; smaller pictures keep their size, since the scale never goes
// above 1.
constexpr int largestSide = 320;
constexpr int thumbnailSide = 16;
// The mjpeg quantiser that stands for JPEG quality 0.6; nothing compares the
// bytes, only that they are a JPEG of the picture.
constexpr int jpegQuantiser = 5;

// An RGB24 picture, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Quarter turns counter-clockwise that the display matrix asks for; other
// angles are snapped to the nearest quarter.
int quarterTurns(const std::array<int32_t, 9>& matrix) {
    // A matrix with no usable rotation gives a non-finite angle, treated as no turn.
    double angle = av_display_rotation_get(matrix.data());
    if (!std::isfinite(angle)) return 0;
    // Rounds to the nearest quarter and folds into 0–3: −90° gives lround(−1) % 4 = −1, then 3;
    // 135° gives lround(1.5) = 2.
    int turns = static_cast<int>(std::lround(angle / 90.0)) % 4;
    return turns < 0 ? turns + 4 : turns;
}

// Moves each RGB pixel to its turned place; odd turns swap width and height.
Picture rotated(const Picture& picture, int turns) {
    if (turns == 0) return picture;
    Picture result;
    result.width = turns % 2 ? picture.height : picture.width;
    result.height = turns % 2 ? picture.width : picture.height;
    result.rgb.resize(picture.rgb.size());
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            int tx = x, ty = y;
            // Counter-clockwise quarter turns, as av_display_rotation_get measures them.
            if (turns == 1) { tx = y; ty = picture.width - 1 - x; }
            if (turns == 2) { tx = picture.width - 1 - x; ty = picture.height - 1 - y; }
            if (turns == 3) { tx = picture.height - 1 - y; ty = x; }
            std::copy_n(&picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3], 3,
                        &result.rgb[(static_cast<size_t>(ty) * result.width + tx) * 3]);
        }
    }
    return result;
}

// The frame scaled to fit 320 × 320 in its display shape, in RGB.
Picture picture(const AVFrame* frame, const CutComposition& composition) {
    const int turns = quarterTurns(composition.displayMatrix);
    // Only the width is stretched by the pixel aspect: 720 × 576 at 16:15 shows as 768 × 576,
    // scale 320 / 768 gives 320 × 240.
    const double displayWidth = static_cast<double>(frame->width) * composition.pixelAspectNumerator /
                                composition.pixelAspectDenominator;
    const double displayHeight = frame->height;
    const double longest = std::max(displayWidth, displayHeight);
    const double scale = std::min(1.0, largestSide / longest);
    Picture result;
    // Clamping keeps each side between 1 and 320 pixels after rounding.
    result.width = std::clamp(static_cast<int>(std::lround(displayWidth * scale)), 1, largestSide);
    result.height = std::clamp(static_cast<int>(std::lround(displayHeight * scale)), 1, largestSide);
    // Scales in coded orientation straight to the display shape; the turn is applied afterwards,
    // so the final sides swap for odd turns.
    SwsContextPtr scaler(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                        result.width, result.height, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr,
                                        nullptr));
    if (!scaler) throw FFmpegError(AVERROR(EINVAL));
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // Tells the scaler whether the source is full or limited range and asks for full-range output,
    // so RGB spans 0–255.
    if (sws_getColorspaceDetails(scaler.get(), &inverse, &sourceRange, &table, &targetRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        sws_setColorspaceDetails(scaler.get(), inverse, frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0, table, 1,
                                 brightness, contrast, saturation);
    }
    result.rgb.resize(static_cast<size_t>(result.width) * result.height * 3);
    uint8_t* planes[1] = {result.rgb.data()};
    int strides[1] = {result.width * 3};
    checkFFmpeg(sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides));
    return rotated(result, turns);
}

// Area average of Rec. 709 luma into 16 × 16, rounded to bytes, over 255.
std::vector<float> thumbnail(const Picture& picture) {
    std::vector<double> luma(static_cast<size_t>(picture.width) * picture.height);
    for (size_t k = 0; k < luma.size(); ++k) {
        const uint8_t* p = &picture.rgb[k * 3];
        luma[k] = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
    std::vector<float> pixels(thumbnailSide * thumbnailSide);
    const double cellWidth = static_cast<double>(picture.width) / thumbnailSide;
    const double cellHeight = static_cast<double>(picture.height) / thumbnailSide;
    for (int ty = 0; ty < thumbnailSide; ++ty) {
        const double y0 = ty * cellHeight, y1 = (ty + 1) * cellHeight;
        for (int tx = 0; tx < thumbnailSide; ++tx) {
            const double x0 = tx * cellWidth, x1 = (tx + 1) * cellWidth;
            double sum = 0, area = 0;
            for (int y = static_cast<int>(y0); y < picture.height && y < y1; ++y) {
                const double h = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                for (int x = static_cast<int>(x0); x < picture.width && x < x1; ++x) {
                    const double w = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
                    sum += luma[static_cast<size_t>(y) * picture.width + x] * w * h;
                    area += w * h;
                }
            }
            // Guards the division; the grey is rounded to a byte value before scaling to 0–1.
            const double grey = area > 0 ? std::clamp(std::round(sum / area), 0.0, 255.0) : 0.0;
            pixels[static_cast<size_t>(ty) * thumbnailSide + tx] = static_cast<float>(grey) / 255.0f;
        }
    }
    return pixels;
}

// Encodes one picture as a single MJPEG packet at a fixed quantiser; the time base is set for the
// encoder to open, and has no bearing on one picture.
std::string jpeg(const Picture& picture) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) invalidFeatures();
    CodecContextPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder) throw std::bad_alloc();
    encoder->width = picture.width;
    encoder->height = picture.height;
    // Full-range 4:2:0, matching the full-range colour the scaler produced.
    encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoder->color_range = AVCOL_RANGE_JPEG;
    encoder->time_base = AVRational{1, 25};
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    // Fixed-quality mode; the same quality is also set on the frame below.
    encoder->global_quality = jpegQuantiser * FF_QP2LAMBDA;
    checkFFmpeg(avcodec_open2(encoder.get(), codec, nullptr));

    FramePtr frame = makeFrame();
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->width = picture.width;
    frame->height = picture.height;
    frame->quality = encoder->global_quality;
    checkFFmpeg(av_frame_get_buffer(frame.get(), 0));
    SwsContextPtr converter(sws_getContext(picture.width, picture.height, AV_PIX_FMT_RGB24, picture.width,
                                           picture.height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr,
                                           nullptr));
    if (!converter) throw FFmpegError(AVERROR(EINVAL));
    const uint8_t* planes[1] = {picture.rgb.data()};
    const int strides[1] = {picture.width * 3};
    checkFFmpeg(sws_scale(converter.get(), planes, strides, 0, picture.height, frame->data, frame->linesize));

    // Sending the frame and then null flushes the encoder; the loop drains packets until end of
    // stream, and no bytes at all is a rejection.
    checkFFmpeg(avcodec_send_frame(encoder.get(), frame.get()));
    checkFFmpeg(avcodec_send_frame(encoder.get(), nullptr));
    std::string bytes;
    PacketPtr packet = makePacket();
    while (true) {
        const int status = avcodec_receive_packet(encoder.get(), packet.get());
        if (status == AVERROR_EOF) break;
        checkFFmpeg(status);
        bytes.append(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
        av_packet_unref(packet.get());
    }
    if (bytes.empty()) invalidFeatures();
    return bytes;
}

// The file's largest video track as a one-range composition over its own
// timeline, so composition times are the file's times.
CutComposition largestVideo(const std::filesystem::path& path, std::stop_token stop, int64_t& videoEndUS) {
    MediaInput input = openMediaInput(path, stop);
    checkFFmpeg(avformat_find_stream_info(input.get(), nullptr));
    const AVStream* chosen = nullptr;
    int64_t chosenArea = 0;
    // Picks the track with the largest coded area; a zero-area track is never chosen.
    for (const AVStream* stream : AVFoundationMediaSelection::videoTracks(input.get())) {
        const int64_t area = static_cast<int64_t>(stream->codecpar->width) * stream->codecpar->height;
        if (area > chosenArea) {
            chosen = stream;
            chosenArea = area;
        }
    }
    if (!chosen) invalidFeatures();
    int equal = 0;
    // A tie for the largest area is rejected: exactly one track may have it.
    for (const AVStream* stream : AVFoundationMediaSelection::videoTracks(input.get())) {
        equal += static_cast<int64_t>(stream->codecpar->width) * stream->codecpar->height == chosenArea;
    }
    if (equal != 1) invalidFeatures();

    const int64_t durationUS = AVFoundationMediaSelection::durationUS(input.get());
    if (durationUS <= 0) invalidFeatures();
    CutComposition composition;
    const SourceClipID clipID("reference");
    // One clip and one segment from 0 over the whole duration, so composition time equals file
    // time.
    composition.clips.push_back({clipID, path, chosen->index, std::nullopt, durationUS});
    composition.segments.push_back({clipID, 0, durationUS, 0});
    composition.durationUS = durationUS;
    composition.displayMatrix = AVFoundationMediaSelection::displayMatrix(chosen);
    composition.codedWidth = chosen->codecpar->width;
    composition.codedHeight = chosen->codecpar->height;
    // A sample aspect is used only when both parts are positive; otherwise the composition keeps
    // its own default.
    const AVRational aspect = av_guess_sample_aspect_ratio(input.get(), const_cast<AVStream*>(chosen), nullptr);
    if (aspect.num > 0 && aspect.den > 0) {
        composition.pixelAspectNumerator = aspect.num;
        composition.pixelAspectDenominator = aspect.den;
    }
    videoEndUS = durationUS;
    return composition;
}

} // namespace

// Compares thumbnail pixels only, never the JPEG bytes.
double ReferenceImage::distance(const ReferenceImage& other) const {
    return ReferenceVisualResolver::distance(pixels, other.pixels);
}

std::vector<ReferenceImage> ReferenceMediaAnalyzer::images(const Location& location, const std::vector<int64_t>& atUS,
                                                           std::stop_token stop) const {
    // Needs an absolute file path and 1 to 64 times, none negative, before any file is opened.
    if (!location.isFileURL() || location.path.empty() || location.path.front() != '/') invalidFeatures();
    if (atUS.empty() || atUS.size() > 64) invalidFeatures();
    for (int64_t time : atUS) {
        if (time < 0) invalidFeatures();
    }
    silenceFFmpegLogging();
    const std::filesystem::path path = location.filePath();
    // The stop token goes both to the blocking run and to the file and decoder, so either side can
    // end the reads.
    return AVFoundationMediaInspector::runBlocking(stop, [&](BlockingOperationCancellation& cancellation) {
        try {
            cancellation.checkCancellation();
            int64_t videoEndUS = 0;
            CutComposition composition = largestVideo(path, stop, videoEndUS);
            for (int64_t time : atUS) {
                // One time at or past the end rejects the whole call.
                if (time >= videoEndUS) invalidFeatures();
            }
            auto decoder = std::make_shared<TimelineDecoder>(std::move(composition), stop);
            ReaderRegistration registration(cancellation, decoder);
            std::vector<ReferenceImage> result;
            for (int64_t time : atUS) {
                cancellation.checkCancellation();
                // 1/30 s, compared exactly as |p − t| × 30 ≤ 1 s.
                const auto within = [&](int64_t presentation) {
                    const ReferenceWideInt gap = static_cast<ReferenceWideInt>(presentation) - time;
                    return (gap < 0 ? -gap : gap) * 30 <= 1'000'000;
                };
                // Starts one window early so frames just before the time are seen; clamped at 0.
                decoder->seek(std::max<int64_t>(0, time - 33'334));
                std::optional<TimelineDecoder::VideoFrame> nearest;
                std::optional<TimelineDecoder::VideoFrame> shown;
                // Time 1,000,000 with frames at 950,000, 983,000, 1,016,000 and 1,050,000: the
                // first is outside and earlier, kept as shown; 983,000 is within, nearest;
                // 1,016,000 is nearer (16,000 < 17,000) and replaces it; 1,050,000 is later and
                // outside, ending the scan. An equal gap keeps the earlier frame.
                while (auto frame = decoder->nextVideoFrame()) {
                    if (frame->presentationUS > time && !within(frame->presentationUS)) break;
                    if (within(frame->presentationUS)) {
                        const auto gap = [&](int64_t p) { return p > time ? p - time : time - p; };
                        if (!nearest || gap(frame->presentationUS) < gap(nearest->presentationUS)) {
                            nearest = std::move(frame);
                            continue;
                        }
                    } else if (frame->presentationUS <= time) {
                        shown = std::move(frame);
                    }
                }
                // The nearest frame within 1/30 s wins; otherwise the last one before the time;
                // neither is a rejection.
                auto& chosen = nearest ? nearest : shown;
                if (!chosen) invalidFeatures();
                const Picture full = picture(chosen->frame.get(), decoder->composition());
                // The time kept is the chosen frame's own, not the one asked for.
                result.push_back({jpeg(full), thumbnail(full), chosen->presentationUS});
            }
            return result;
        } catch (const FFmpegError& error) {
            // AVERROR_EXIT counts as cancellation only when the run was really cancelled; every
            // other error propagates as it is.
            if (error.code == AVERROR_EXIT && cancellation.isCancelled()) throw CancellationError();
            throw;
        }
    });
}

ReferenceImage ReferenceMediaAnalyzer::image(const Location& location, int64_t atUS, std::stop_token stop) const {
    // A single time always yields exactly one picture, or images throws.
    return images(location, {atUS}, stop).front();
}

} // namespace morvane
