#pragma once

#include "MorvaneCore/Foundation/Location.h"
#include "MorvaneCore/Reference/ReferenceReconstruction.h"

#include <array>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace morvane {

// Turns media files into what reference reconstruction compares: 24 log
// bands of the sound every 50 ms, the file's SHA-256, and small pictures of
// video frames. Holds no state; every call opens and releases its own file.
//
// Every operation takes a local file (an absolute path; any other location
// is ReferenceError invalidFeatures), runs its blocking work on the calling
// thread and checks `stop` between units of work: before each decoded audio
// block and feature frame, each 1 MiB of hashing and each picture; a stop
// ends the call with CancellationError and nothing partial.
class ReferenceMediaAnalyzer {
public:
    static constexpr int sampleRate = 16'000;
    static constexpr int frameLength = 1'024;
    static constexpr int hopSamples = 800;
    static constexpr int64_t hopUS = 50'000;
    static constexpr int bandCount = 24;
    static constexpr double longestDurationSeconds = 21'600.0;

    // Throws ReferenceError invalidFeatures (location, duration not positive
    // or above six hours, a stream that does not decode to the end, rejected
    // features), MediaInspectionError (several independent audio tracks),
    // FFmpegError (a file that does not open as media) or CancellationError.
    ReferenceFeatures audioFeatures(const Location& location, const std::string& id, std::stop_token stop = {}) const;

    // Lower-case hexadecimal SHA-256 of the file's bytes. Throws
    // ReferenceError invalidFeatures for a location or a file that is not a
    // regular file, std::system_error when it cannot be read, or
    // CancellationError.
    std::string fingerprint(const Location& location, std::stop_token stop = {}) const;

    // The first bin of each band, and the end of the last: 8 … 400.
    static const std::array<int, bandCount + 1>& bandEdges();
};

} // namespace morvane
