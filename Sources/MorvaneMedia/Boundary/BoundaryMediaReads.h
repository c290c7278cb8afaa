#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Transcription/UtteranceBoundary.h"
#include "MorvaneMedia/Layer/BlockingOperationCancellation.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"

#include <filesystem>
#include <optional>
#include <stop_token>

namespace morvane {

// A read or decode that failed midway: the cancellation that interrupted it,
// or media that cannot be read as the boundary checks need.
[[noreturn]] inline void boundaryReadFailed(const BlockingOperationCancellation& cancellation) {
    if (cancellation.isCancelled()) throw CancellationError();
    throw UtteranceBoundaryError(UtteranceBoundaryError::Case::invalidMedia);
}

// Opens the file for a boundary read, with its stream information read.
// FFmpeg's refusal to open passes unchanged and streams that cannot be read
// are invalidMedia, except that a step interrupted by the task's
// cancellation is a cancellation.
inline MediaInput openBoundaryInput(const std::filesystem::path& path, std::stop_token stop) {
    silenceFFmpegLogging();
    if (stop.stop_requested()) throw CancellationError();
    std::optional<MediaInput> input;
    try {
        input.emplace(openMediaInput(path, stop));
    } catch (const FFmpegError&) {
        if (stop.stop_requested()) throw CancellationError();
        throw;
    }
    if (avformat_find_stream_info(input->get(), nullptr) < 0) {
        if (stop.stop_requested()) throw CancellationError();
        throw UtteranceBoundaryError(UtteranceBoundaryError::Case::invalidMedia);
    }
    return std::move(*input);
}

} // namespace morvane
