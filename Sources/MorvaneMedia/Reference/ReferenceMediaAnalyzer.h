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

// One sampled video frame: the picture as a JPEG of at most 320 pixels a
// side, its 16 × 16 grey thumbnail (256 values in [0, 1], top row first) and
// the time of the frame actually delivered.
struct ReferenceImage {
    std::string jpeg;
    std::vector<float> pixels;
    int64_t actualUS = 0;

    // The frame distance of the two thumbnails (0 when this one is empty).
    double distance(const ReferenceImage& other) const;
};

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

    // One picture per requested time (1 to 64 times, none negative), in
    // request order, from the file's largest video track: the frame nearest
    // the time within 1/30 s (the earlier on a tie), else the frame shown at
    // the time. Throws ReferenceError invalidFeatures (location, times, no
    // single largest video track, a time at or past the video's end),
    // FFmpegError or CancellationError; one failing time fails the request.
    std::vector<ReferenceImage> images(const Location& location, const std::vector<int64_t>& atUS,
                                       std::stop_token stop = {}) const;
    ReferenceImage image(const Location& location, int64_t atUS, std::stop_token stop = {}) const;

    // The first bin of each band, and the end of the last: 8 … 400.
    static const std::array<int, bandCount + 1>& bandEdges();
};

} // namespace morvane
