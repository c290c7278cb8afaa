/*
 * Turns negative FFmpeg status codes into FFmpegError exceptions that carry av_strerror's text,
 * and replaces FFmpeg's logger with one that discards every entry.
 */
#include "MorvaneMedia/Layer/FFmpegError.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>

namespace morvane {

std::string ffmpegErrorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    std::string text(buffer);
    // The zero-filled buffer stays empty when av_strerror writes nothing.
    if (text.empty()) text = "Unknown media error";
    return text;
}

FFmpegError::FFmpegError(int code) : code(code), description(ffmpegErrorText(code)) {}

int checkFFmpeg(int result) {
    if (result < 0) throw FFmpegError(result);
    return result;
}

namespace {
void dropLogEntry(void*, int, const char*, va_list) {}
} // namespace

void silenceFFmpegLogging() {
    static std::once_flag once;
    // call_once installs the callback exactly once, even when several threads make the first call
    // together.
    std::call_once(once, [] { av_log_set_callback(dropLogEntry); });
}

} // namespace morvane
