#pragma once

#include "MorvaneCore/Sequence/SourceClip.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

// Points the process's temporary directory (TMPDIR) at a fresh folder for
// the scope's lifetime, so a test can see every work folder an operation
// makes there and that none is left behind.
class ScopedTemporaryDirectory {
public:
    ScopedTemporaryDirectory();
    ~ScopedTemporaryDirectory();
    ScopedTemporaryDirectory(const ScopedTemporaryDirectory&) = delete;
    ScopedTemporaryDirectory& operator=(const ScopedTemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Names of the audio work folders in it ("morvane-doubao-...",
    // "morvane-extraction-...").
    std::vector<std::string> workFolders() const;

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

// What ffprobe says about the first audio stream of a file.
struct ProbedAudio {
    std::string codecName;
    int64_t sampleRate = 0;
    int64_t channels = 0;
    // In the stream's time base, which for the files here is 1/sampleRate.
    int64_t durationTS = 0;
    std::string timeBase;
};
ProbedAudio probeAudio(const std::filesystem::path& file);

// The first audio stream decoded by the ffmpeg tool as interleaved 16-bit
// samples at its own rate and channel count.
std::vector<int16_t> decodeWithFFmpeg(const std::filesystem::path& file);

// Largest absolute sample value in frames [fromFrame, toFrame).
int maximumAmplitude(const std::vector<int16_t>& samples, int channels, int64_t fromFrame, int64_t toFrame);

// A member of a confirmed sequence for the file as it is now: fingerprint
// and metadata from a real inspection, path hint set, included.
SequenceMember memberFor(const std::filesystem::path& file, const std::string& clipID = "clip-1");

// Shared fixtures (made once per build; copy before changing them).
std::filesystem::path speechWave();
// 3 s of 320x240 video with speech in stereo AAC at 48 kHz over all of it.
std::filesystem::path speechMovie();
// 3 s of video whose stereo AAC audio (a tone) lasts only 1 s.
std::filesystem::path shortAudioMovie();
// 3 s of video whose tone starts 0.5 s in and stops 1 s before the end.
std::filesystem::path lateAudioMovie();
// 2 s of video without audio.
std::filesystem::path silentMovie();
// 2 s of video with two independent stereo AAC tracks.
std::filesystem::path twoAudioTrackMovie();

} // namespace morvane::test
