#pragma once

#include "MorvaneCore/Editing/CutPreviewSegment.h"
#include "MorvaneMedia/Composition/CutComposition.h"

struct AVFrame;

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

// 4 s of 320x240 video at 25 fps (a keyframe every second) showing the clip's
// letter and the frame number, with a 1 kHz tone in stereo AAC at 48 kHz:
// each 40 ms frame holds whole periods of the tone, so cuts on frame
// boundaries join the tone without a break.
std::filesystem::path letterClip(char letter);
// The same picture without sound.
std::filesystem::path silentLetterClip(char letter);

// The case of the error of type E that `work` throws, or nothing when it
// throws none (other errors pass through).
template <class E>
std::optional<typename E::Case> errorCaseOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const E& error) {
        return error.kase;
    }
    return std::nullopt;
}

CutPreviewSegment segmentOf(const SequenceMember& member, int64_t startUS, int64_t endUS);

// A video stream decoded straight through: each frame's time and a digest of
// its picture (every plane row by row, 4:2:0 8-bit).
struct DecodedPicture {
    int64_t timeUS = 0;
    std::string digest;
};
std::vector<DecodedPicture> decodePictures(const std::filesystem::path& file);
std::string pictureDigest(const AVFrame* frame);

// An audio stream decoded straight through at 48 kHz as planar float,
// indexed by sample on the file's timeline (left channel).
std::vector<float> decodeLeftChannel(const std::filesystem::path& file);

// The source picture a frame rule shows at source time `timeUS`: the last
// frame at or before it.
const DecodedPicture& coveringPicture(const std::vector<DecodedPicture>& pictures, int64_t timeUS);

} // namespace morvane::test
