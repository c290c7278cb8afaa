/*
 * Opens input and output files through FFmpeg's file protocol only. Each file gets a
 * heap-allocated interrupt object that FFmpeg's interrupt callback polls and that both the stop
 * token and cancelReading() can trip. openMediaInput opens the I/O first, probes the container
 * against the allowed demuxer list, and only then hands that I/O to the demuxer. openMediaOutput
 * creates the muxer context and opens file I/O unless the muxer does its own. Both wrappers free
 * their FFmpeg objects on destruction and move assignment, and a moved-from wrapper holds null
 * pointers that close() skips.
 */
#include "MorvaneMedia/Layer/MediaInput.h"

#include "MorvaneMedia/Layer/FFmpegError.h"

#include <array>
#include <atomic>
#include <new>

namespace morvane {

namespace detail {

// Shared by the opened file and any cancellation that holds it weakly, so the flag outlives the
// file; FFmpeg receives `this` as the callback's opaque pointer.
struct MediaInterrupt final : CancellableReader {
    explicit MediaInterrupt(std::stop_token stop) : stop(std::move(stop)) {}

    void cancelReading() noexcept override { cancelled.store(true, std::memory_order_relaxed); }
    bool isInterrupted() const noexcept {
        return cancelled.load(std::memory_order_relaxed) || stop.stop_requested();
    }

    static int callback(void* opaque) {
        // A nonzero return makes FFmpeg abandon the blocking call, which then fails with
        // AVERROR_EXIT.
        return static_cast<const MediaInterrupt*>(opaque)->isInterrupted() ? 1 : 0;
    }
    AVIOInterruptCB interruptCB() { return AVIOInterruptCB{&MediaInterrupt::callback, this}; }

    std::atomic<bool> cancelled{false};
    const std::stop_token stop;
};

} // namespace detail

namespace {

// Demuxer names; FFmpeg names some demuxers by a comma-separated list
// ("mov,mp4,m4a,3gp,3g2,mj2"), which counts when any of its names is here.
constexpr std::array<std::string_view, 15> allowedDemuxers = {
    "mov", "mp4", "m4a", "3gp", "3g2", "mj2", "matroska", "webm", "avi", "mpegts", "wav", "mp3", "aac", "flac", "ogg",
};
// The same names, joined for FFmpeg's format_whitelist option, so the demuxer open enforces the
// list as well; it must match allowedDemuxers.
constexpr const char* allowedDemuxerList = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,wav,mp3,aac,flac,ogg";

} // namespace

bool isAllowedInputFormat(std::string_view demuxerName) {
    while (!demuxerName.empty()) {
        // For "mov,mp4": "mov" is tried first; with no match, the prefix up to and including the
        // comma is dropped and "mp4" is tried; at the last name find gives npos and substr takes
        // the rest.
        const size_t comma = demuxerName.find(',');
        const std::string_view name = demuxerName.substr(0, comma);
        for (std::string_view allowed : allowedDemuxers) {
            if (name == allowed) return true;
        }
        if (comma == std::string_view::npos) break;
        demuxerName.remove_prefix(comma + 1);
    }
    return false;
}

std::string fileProtocolURL(const std::filesystem::path& path) {
    return "file:" + std::filesystem::absolute(path).lexically_normal().string();
}

FramePtr makeFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    return frame;
}

PacketPtr makePacket() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    return packet;
}

// --- MediaInput --------------------------------------------------------------

MediaInput::MediaInput(MediaInput&& other) noexcept
    : interrupt_(std::move(other.interrupt_)), io_(other.io_), context_(other.context_) {
    // Nulled so the source's destructor cannot close what this object now owns.
    other.io_ = nullptr;
    other.context_ = nullptr;
}

MediaInput& MediaInput::operator=(MediaInput&& other) noexcept {
    if (this != &other) {
        close();
        interrupt_ = std::move(other.interrupt_);
        io_ = other.io_;
        context_ = other.context_;
        other.io_ = nullptr;
        other.context_ = nullptr;
    }
    return *this;
}

MediaInput::~MediaInput() { close(); }

void MediaInput::close() noexcept {
    // The demuxer does not own I/O it was handed, so it is closed after it.
    if (context_) avformat_close_input(&context_);
    if (io_) avio_closep(&io_);
}

std::shared_ptr<CancellableReader> MediaInput::reader() const { return interrupt_; }

void MediaInput::cancelReading() noexcept {
    if (interrupt_) interrupt_->cancelReading();
}

int MediaInput::readPacket(AVPacket* packet) const {
    if (isInterrupted()) return AVERROR_EXIT;
    return av_read_frame(context_, packet);
}

bool MediaInput::isInterrupted() const noexcept { return interrupt_ && interrupt_->isInterrupted(); }

MediaInput openMediaInput(const std::filesystem::path& path, std::stop_token stop) {
    silenceFFmpegLogging();
    const std::string url = fileProtocolURL(path);

    MediaInput input;
    // Allocated on the heap so the opaque pointer in the callback stays valid when the MediaInput
    // is moved.
    input.interrupt_ = std::make_shared<detail::MediaInterrupt>(std::move(stop));
    const AVIOInterruptCB interrupt = input.interrupt_->interruptCB();

    Dictionary ioOptions;
    ioOptions.set("protocol_whitelist", "file");
    // io_ belongs to the input from here on, so any later throw closes it through the input's
    // destructor.
    checkFFmpeg(avio_open2(&input.io_, url.c_str(), AVIO_FLAG_READ, &interrupt, ioOptions.address()));

    // Probe first, so a demuxer outside the list never parses the file.
    const AVInputFormat* format = nullptr;
    // Probes from offset 0 with FFmpeg's default probe size; the probed format goes to the open,
    // so the open uses it instead of probing again.
    checkFFmpeg(av_probe_input_buffer2(input.io_, &format, url.c_str(), nullptr, 0, 0));
    if (!format || !isAllowedInputFormat(format->name)) {
        throw FFmpegError(AVERROR_DEMUXER_NOT_FOUND, std::string(unsupportedContainerMessage));
    }

    AVFormatContext* context = avformat_alloc_context();
    if (!context) throw std::bad_alloc();
    // With pb set, the demuxer reads through the probed I/O instead of opening the URL a second
    // time.
    context->pb = input.io_;
    context->interrupt_callback = interrupt;
    Dictionary options;
    options.set("protocol_whitelist", "file");
    options.set("format_whitelist", allowedDemuxerList);
    // On failure FFmpeg frees the context it was handed.
    checkFFmpeg(avformat_open_input(&context, url.c_str(), format, options.address()));
    // Stored only after a successful open, because a failed open has already freed the context.
    input.context_ = context;
    return input;
}

// --- MediaOutput -------------------------------------------------------------

MediaOutput::MediaOutput(MediaOutput&& other) noexcept
    : interrupt_(std::move(other.interrupt_)), context_(other.context_) {
    other.context_ = nullptr;
}

MediaOutput& MediaOutput::operator=(MediaOutput&& other) noexcept {
    if (this != &other) {
        close();
        interrupt_ = std::move(other.interrupt_);
        context_ = other.context_;
        other.context_ = nullptr;
    }
    return *this;
}

MediaOutput::~MediaOutput() { close(); }

void MediaOutput::close() noexcept {
    if (!context_) return;
    // avformat_free_context does not close pb, so pb is closed first.
    if (context_->pb) avio_closep(&context_->pb);
    avformat_free_context(context_);
    context_ = nullptr;
}

std::shared_ptr<CancellableReader> MediaOutput::reader() const { return interrupt_; }

void MediaOutput::cancelReading() noexcept {
    if (interrupt_) interrupt_->cancelReading();
}

MediaOutput openMediaOutput(const std::filesystem::path& path, const char* formatName, std::stop_token stop) {
    silenceFFmpegLogging();
    const std::string url = fileProtocolURL(path);

    MediaOutput output;
    output.interrupt_ = std::make_shared<detail::MediaInterrupt>(std::move(stop));
    const AVIOInterruptCB interrupt = output.interrupt_->interruptCB();

    AVFormatContext* context = nullptr;
    checkFFmpeg(avformat_alloc_output_context2(&context, nullptr, formatName, url.c_str()));
    // Owned by the output at once, so each throw below frees the context through the output's
    // destructor.
    output.context_ = context;
    context->interrupt_callback = interrupt;
    // Copied with av_strdup because the context frees this string along with itself.
    context->protocol_whitelist = av_strdup("file");
    if (!context->protocol_whitelist) throw std::bad_alloc();
    // AVFMT_NOFILE muxers do their own output, so pb stays null for them, which close() allows
    // for.
    if (!(context->oformat->flags & AVFMT_NOFILE)) {
        Dictionary ioOptions;
        ioOptions.set("protocol_whitelist", "file");
        checkFFmpeg(avio_open2(&context->pb, url.c_str(), AVIO_FLAG_WRITE, &interrupt, ioOptions.address()));
    }
    return output;
}

// --- Decoders ----------------------------------------------------------------

CodecContextPtr openDecoder(const AVStream* stream, DecoderThreads threads) {
    silenceFFmpegLogging();
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) throw FFmpegError(AVERROR_DECODER_NOT_FOUND);
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) throw std::bad_alloc();
    checkFFmpeg(avcodec_parameters_to_context(context.get(), stream->codecpar));
    // Gives the decoder the time base of the stream's packet timestamps.
    context->pkt_timebase = stream->time_base;
    // A thread count of 0 lets FFmpeg choose; single keeps the context's default.
    if (threads == DecoderThreads::automatic) context->thread_count = 0;
    checkFFmpeg(avcodec_open2(context.get(), codec, nullptr));
    return context;
}

} // namespace morvane
