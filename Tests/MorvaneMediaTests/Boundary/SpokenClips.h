#pragma once

// Recordings for the boundary tests, made by espeak-ng and ffmpeg: a Mandarin
// sentence said twice and a second sentence, joined by 0.7 s gaps, under a
// test picture. The speech sits at times the test computes from the
// sentences' own lengths.

#include "MorvaneMedia/Layer/MediaTime.h"
#include "MorvaneMediaTests/Audio/AudioTestSupport.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace morvane::test {

inline const std::string kSaidTwice = "我们今天讲三件事";
inline const std::string kSaidOnce = "接下来进入第一个话题";

// One sentence as 48 kHz mono PCM, its own leading and trailing silence cut.
inline std::filesystem::path spokenSentence(const std::string& name, const std::string& text) {
    return commandFixture(name + ".wav",
                          "tmp=$(mktemp -d) && espeak-ng -v cmn -w \"$tmp/raw.wav\" '" + text +
                              "' && ffmpeg -nostdin -hide_banner -loglevel error -y -i \"$tmp/raw.wav\" -af "
                              "silenceremove=start_periods=1:start_threshold=-50dB,areverse,"
                              "silenceremove=start_periods=1:start_threshold=-50dB,areverse,aresample=48000 "
                              "-ac 1 -c:a pcm_s16le {output}; status=$?; rm -rf \"$tmp\"; exit $status");
}

// Samples of a 48 kHz fixture, in microseconds.
inline int64_t pcmDurationUS(const std::filesystem::path& wav) {
    std::string output;
    if (runCommand("ffprobe -v error -select_streams a -show_entries stream=duration_ts -of csv=p=0 " +
                       shellQuoted(wav),
                   &output) != 0) {
        throw std::runtime_error("ffprobe failed");
    }
    return std::stoll(output) * 1'000'000 / 48'000;
}

struct SpokenClip {
    std::filesystem::path file;
    // [start, end) of the three spoken sentences.
    int64_t first[2];
    int64_t second[2];
    int64_t third[2];
    int64_t endUS;
};

// gap: the lavfi source of each 0.7 s gap; fps: the picture's rate.
inline SpokenClip spokenClip(const std::string& gap = "anullsrc=r=48000:cl=mono", int fps = 30) {
    const auto once = spokenSentence("said-twice", kSaidTwice);
    const auto other = spokenSentence("said-once", kSaidOnce);
    const int64_t d1 = pcmDurationUS(once);
    const int64_t d2 = pcmDurationUS(other);
    SpokenClip clip;
    clip.first[0] = 700'000;
    clip.first[1] = clip.first[0] + d1;
    clip.second[0] = clip.first[1] + 700'000;
    clip.second[1] = clip.second[0] + d1;
    clip.third[0] = clip.second[1] + 700'000;
    clip.third[1] = clip.third[0] + d2;
    clip.endUS = clip.third[1] + 700'000;
    const std::string seconds = std::to_string(static_cast<double>(clip.endUS) / 1e6);
    clip.file = commandFixture(
        "spoken-" + std::to_string(fps) + ".mp4",
        "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + shellQuoted(once) + " -i " + shellQuoted(other) +
            " -f lavfi -t 0.7 -i " + gap + " -f lavfi -t " + seconds + " -i testsrc2=size=320x240:rate=" +
            std::to_string(fps) +
            " -filter_complex \"[2:a]aformat=sample_fmts=s16:channel_layouts=mono,asplit=4[z1][z2][z3][z4];"
            "[0:a]asplit=2[a1][a2];[z1][a1][z2][a2][z3][1:a][z4]concat=n=7:v=0:a=1[aud]\" -map 3:v -map \"[aud]\" "
            "-c:v libx264 -pix_fmt yuv420p -c:a aac -ar 48000 {output}");
    return clip;
}

// The start and end times of every video packet, from ffprobe's packet
// list in the stream's own ticks.
inline std::vector<int64_t> probedFrameTimes(const std::filesystem::path& file) {
    std::string base;
    runCommand("ffprobe -v error -select_streams v -show_entries stream=time_base -of csv=p=0 " + shellQuoted(file),
               &base);
    const AVRational timeBase{std::stoi(base.substr(0, base.find('/'))), std::stoi(base.substr(base.find('/') + 1))};
    const auto microseconds = [&](int64_t ticks) { return rescaleToMicroseconds(ticks, timeBase); };
    std::string output;
    runCommand("ffprobe -v error -select_streams v -show_packets -show_entries packet=pts,duration -of csv=p=0 " +
                   shellQuoted(file),
               &output);
    std::vector<int64_t> times;
    size_t position = 0;
    while (position < output.size()) {
        const size_t end = output.find('\n', position);
        const std::string line = output.substr(position, end - position);
        position = end == std::string::npos ? output.size() : end + 1;
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const int64_t pts = std::stoll(line.substr(0, comma));
        const int64_t duration = std::stoll(line.substr(comma + 1));
        times.push_back(microseconds(pts));
        times.push_back(microseconds(pts + duration));
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

} // namespace morvane::test
