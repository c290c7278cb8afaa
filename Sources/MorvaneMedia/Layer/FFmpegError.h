#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Transcription/TranscriptionFailureReason.h"

#include <string>
#include <utility>
#include <vector>

namespace morvane {

// A failure reported by an FFmpeg call. Its message is FFmpeg's own text for
// the code; its id carries only the code, never a file name.
// Counts as a media error when a clip's failure is classified, as the
// platform media framework's own errors do.
class FFmpegError final : public Error, public DomainCodedError {
public:
    explicit FFmpegError(int code);
    // A refusal of the media layer itself, worded by it.
    FFmpegError(int code, std::string description) : code(code), description(std::move(description)) {}

    std::string typeName() const override { return "FFmpegError"; }
    std::vector<std::string> numericPayload() const override { return {std::to_string(code)}; }
    std::optional<std::string> userMessage() const override { return description; }
    std::string errorDomain() const override { return TranscriptionFailureReason::mediaErrorDomain; }
    int64_t errorCode() const override { return code; }
    // FFmpeg reports a system failure as the negated errno.
    std::optional<std::error_code> underlyingSystemError() const override {
        if (code < 0 && code > -4096) return std::error_code(-code, std::generic_category());
        return std::nullopt;
    }

    int code;
    std::string description;
};

// FFmpeg's text for an error code (av_strerror), never empty.
std::string ffmpegErrorText(int code);

// Throws FFmpegError when `result` is a negative FFmpeg status; returns it
// otherwise.
int checkFFmpeg(int result);

// FFmpeg's default logger prints file names and paths, which must never reach
// a log. Every entry point of the media layer calls this; the first call in
// the process replaces the logger with one that drops everything.
void silenceFFmpegLogging();

} // namespace morvane
