#pragma once

// Opening media files with FFmpeg, safely.
//
// A path comes from a project package or a file dialog, so it must never
// decide which protocol or demuxer FFmpeg uses: FFmpeg parses names as URLs
// ("concat:a|b", "subfile:...", "http://...") and some demuxers follow
// references inside the file (playlists, concat lists). So every file is
// opened as "file:" plus its absolute path, with only the file protocol
// allowed, and only the demuxers of ordinary recordings and audio files may
// read it. Anything else is refused before a demuxer parses it.
//
// Blocking FFmpeg calls on an opened file can be interrupted from another
// thread: through the stop token given at opening, or through cancelReading()
// (which a BlockingOperationCancellation calls for a registered reader).
// An interrupted call fails with AVERROR_EXIT. FFmpeg only looks at the
// interrupt when it does I/O, and a demuxer serves many packets from one
// buffered read, so read packets through MediaInput::readPacket, which also
// looks before every packet.

#include "MorvaneMedia/Layer/BlockingOperationCancellation.h"
#include "MorvaneMedia/Layer/FFmpegObjects.h"

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace morvane {

namespace detail {
struct MediaInterrupt;
} // namespace detail

// The container formats a recording or an audio file may have (demuxer
// names): QuickTime/MP4/M4A/3GP, Matroska/WebM, AVI, MPEG-TS, WAV, MP3,
// ADTS AAC, FLAC and Ogg.
bool isAllowedInputFormat(std::string_view demuxerName);

// The text FFmpeg's open refuses a file with when its container is not one
// of the allowed formats.
inline constexpr std::string_view unsupportedContainerMessage = "Unsupported media container.";

// An opened input file: the demuxer's context, its I/O and its interrupt
// state, released together. Move-only.
class MediaInput {
public:
    MediaInput(MediaInput&&) noexcept;
    MediaInput& operator=(MediaInput&&) noexcept;
    ~MediaInput();

    AVFormatContext* get() const noexcept { return context_; }
    AVFormatContext* operator->() const noexcept { return context_; }

    // av_read_frame, except that it gives AVERROR_EXIT without reading once
    // the input is interrupted.
    int readPacket(AVPacket* packet) const;

    // What a BlockingOperationCancellation registers: cancelling it
    // interrupts this input's blocking calls. It stays valid (and harmless)
    // after the input has been closed.
    std::shared_ptr<CancellableReader> reader() const;
    // Interrupts pending and later blocking calls on this input.
    void cancelReading() noexcept;
    // True once reads are being interrupted (cancelReading or the stop token).
    bool isInterrupted() const noexcept;

private:
    friend MediaInput openMediaInput(const std::filesystem::path&, std::stop_token);
    MediaInput() = default;
    void close() noexcept;

    std::shared_ptr<detail::MediaInterrupt> interrupt_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* context_ = nullptr;
};

// Opens a local file for demuxing (stream information is not read yet: call
// avformat_find_stream_info when it is needed). A relative path is taken
// from the current directory. Throws FFmpegError with FFmpeg's text when the
// file cannot be opened or is not media, and FFmpegError with the message
// `unsupportedContainerMessage` for a container outside the allowed list.
MediaInput openMediaInput(const std::filesystem::path& path, std::stop_token stop = {});

// An output file being written: the muxer's context and its file I/O.
// Releasing it closes the file without writing a trailer. Move-only.
class MediaOutput {
public:
    MediaOutput(MediaOutput&&) noexcept;
    MediaOutput& operator=(MediaOutput&&) noexcept;
    ~MediaOutput();

    AVFormatContext* get() const noexcept { return context_; }
    AVFormatContext* operator->() const noexcept { return context_; }

    std::shared_ptr<CancellableReader> reader() const;
    void cancelReading() noexcept;

private:
    friend MediaOutput openMediaOutput(const std::filesystem::path&, const char*, std::stop_token);
    MediaOutput() = default;
    void close() noexcept;

    std::shared_ptr<detail::MediaInterrupt> interrupt_;
    AVFormatContext* context_ = nullptr;
};

// Creates (or truncates) a local file for muxing with the named muxer
// ("mp4", "ipod", "wav", ...), again through the file protocol only.
// Throws FFmpegError.
MediaOutput openMediaOutput(const std::filesystem::path& path, const char* formatName, std::stop_token stop = {});

// How many threads a decoder may use. libavcodec's own default is one;
// whole-timeline decoding (preview, rendering) wants as many as FFmpeg picks.
enum class DecoderThreads { single, automatic };

// A decoder for a stream of an opened input, with the stream's parameters
// and time base, opened and ready. Throws FFmpegError (AVERROR_DECODER_NOT_FOUND
// when FFmpeg has no decoder for the codec).
CodecContextPtr openDecoder(const AVStream* stream, DecoderThreads threads = DecoderThreads::single);

// "file:" plus the absolute, lexically normal form of the path: the only URL
// form the layer hands to FFmpeg.
std::string fileProtocolURL(const std::filesystem::path& path);

} // namespace morvane
