/*
 * Builds the clips, the cut helper and the recording outputs that the player tests use. The clips
 * either encode their frame numbers in grey levels or put a flash and a beep at a known instant,
 * and lumaIndex reads a frame number back from a shown picture. cutOf turns ranges over such clips
 * into a prepared cut. The two recording outputs wrap playback sinks and, under one mutex per
 * object, log what was shown or heard against the shared playback clock, so a test can compare
 * timing afterwards.
 */
#include "MorvaneMediaTests/Player/PlayerTestSupport.h"

#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMediaTests/Audio/AudioTestSupport.h"
#include "Support/MediaFixtures.h"

#include <algorithm>
#include <cmath>

namespace morvane::test {

std::filesystem::path lumaClip(int offset, int toneHZ) {
    // Lossless coding (-qp 0) keeps each grey level exact: frame N has luma 16 + 4·((N + offset)
    // mod 50). Offset and tone are in the file name, so different arguments give different files.
    return mediaFixture("luma-" + std::to_string(offset) + "-" + std::to_string(toneHZ) + ".mp4",
                        "-f lavfi -i \"nullsrc=s=160x90:r=25,geq=lum='16+mod(N+" + std::to_string(offset) +
                            "\\,50)*4':cb=128:cr=128,format=yuv420p\" -f lavfi -i sine=frequency=" +
                            std::to_string(toneHZ) +
                            ":sample_rate=48000 -t 4 -c:v libx264 -qp 0 -g 25 -pix_fmt yuv420p "
                            "-c:a aac -aac_pns 0 -ac 2");
}

int lumaIndex(const VideoImage& image) {
    // Byte offset of the centre pixel at four bytes per pixel: for 160x90 with a stride of 640,
    // this is 45·640 + 80·4 = 29120.
    const size_t at = size_t(image.height / 2) * size_t(image.stride) + size_t(image.width / 2) * 4;
    const double grey = image.bgra[at];
    // Scales the byte by 219/255 and divides by the 4-level step, treating the byte as luma above
    // 16 stretched to full range. A byte of 47 gives 47·219/255/4 ≈ 10.1, so index 10.
    return int(std::lround(grey * 219.0 / 255.0 / 4.0));
}

std::filesystem::path flashBeepClip(int variant) {
    // The variant only makes a second file of the same content.
    return mediaFixture("flash-beep-" + std::to_string(variant) + ".mp4",
                        "-f lavfi -i \"nullsrc=s=160x90:r=25,geq=lum='if(eq(mod(N\\,25)\\,12)\\,235\\,16)':cb=128:"
                        "cr=128,format=yuv420p\" -f lavfi -i \"aevalsrc=0.5*sin(2*PI*1000*t)*between(mod(t\\,1)\\,"
                        "0.48\\,0.5199):s=48000:c=stereo:d=4\" -t 4 -metadata comment=v" +
                            std::to_string(variant) +
                            " -c:v libx264 -qp 0 -g 25 -pix_fmt yuv420p -c:a aac -aac_pns 0 -ac 2");
}

// Each distinct file becomes one member, named clip-1, clip-2 and so on in order of first
// appearance. Ranges (A,0,1s), (B,0,1s), (A,2s,3s) give members A and B, three segments and a
// duration of 3 s.
CutComposition cutOf(const std::vector<std::tuple<std::filesystem::path, int64_t, int64_t>>& ranges) {
    std::vector<std::pair<std::filesystem::path, SequenceMember>> members;
    std::vector<CutPreviewSegment> segments;
    int64_t duration = 0;
    for (const auto& [file, start, end] : ranges) {
        auto found = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == file; });
        if (found == members.end()) {
            members.emplace_back(file, memberFor(file, "clip-" + std::to_string(members.size() + 1)));
            found = members.end() - 1;
        }
        segments.push_back(CutPreviewSegment{SourceMediaRange{found->second.source.id, start, end}, found->second});
        duration += end - start;
    }
    AVFoundationMediaInspector inspector;
    // Uses the real inspector, so every file must be readable media.
    return AVFoundationCutPreview::prepare(segments, duration, inspector).composition();
}

void RecordingVideoOutput::show(std::shared_ptr<const VideoImage> image) {
    std::lock_guard lock(mutex_);
    const size_t at = size_t(image->height / 2) * size_t(image->stride) + size_t(image->width / 2) * 4;
    // Also logs the raw centre byte, so a test can check the grey value directly as well as the
    // decoded index.
    shown_.push_back({clock_->nowUS(), image->presentationUS, lumaIndex(*image), int(image->bgra[at])});
}

void RecordingVideoOutput::clear() {
    std::lock_guard lock(mutex_);
    ++cleared_;
}

std::vector<RecordingVideoOutput::Shown> RecordingVideoOutput::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::optional<RecordingVideoOutput::Shown> RecordingVideoOutput::last() const {
    std::lock_guard lock(mutex_);
    if (shown_.empty()) return std::nullopt;
    return shown_.back();
}

int RecordingVideoOutput::clearCount() const {
    std::lock_guard lock(mutex_);
    return cleared_;
}

// Clears the pictures only; the count of clear calls is kept.
void RecordingVideoOutput::reset() {
    std::lock_guard lock(mutex_);
    shown_.clear();
}

bool RecordingAudioOutput::start(int sampleRate, int channels) {
    std::lock_guard lock(mutex_);
    // A refused start leaves every recorded field unchanged.
    if (refuseStart) return false;
    started_ = true;
    channels_ = channels;
    // Each start begins a new record of written samples and heard times.
    left_.clear();
    heard_.clear();
    return inner_.start(sampleRate, channels);
}

int64_t RecordingAudioOutput::write(const float* interleaved, int64_t frames) {
    std::lock_guard lock(mutex_);
    // Once loseAfterFrames frames have been taken, every write fails with -1, standing in for a
    // lost device.
    if (loseAfterFrames && total_ >= *loseAfterFrames) return -1;
    const int64_t taken = inner_.write(interleaved, frames);
    // Samples are interleaved, so every channels_-th value from 0 is the left channel.
    for (int64_t i = 0; i < taken; ++i) left_.push_back(interleaved[i * channels_]);
    total_ += taken;
    return taken;
}

int64_t RecordingAudioOutput::playedFrames() {
    std::lock_guard lock(mutex_);
    // Rounded down to a multiple of reportStepFrames: with a step of 1024, 2500 played frames are
    // reported as 2048.
    const int64_t played = inner_.playedFrames() / reportStepFrames * reportStepFrames;
    // A clock time is recorded only when the reported count changes, so heard_ holds the first
    // time each count was seen.
    if (heard_.empty() || heard_.back().second != played) heard_.emplace_back(clock_->nowUS(), played);
    return played;
}

void RecordingAudioOutput::flush() {
    std::lock_guard lock(mutex_);
    inner_.flush();
    left_.clear();
    heard_.clear();
}

std::optional<int64_t> RecordingAudioOutput::heardAt(int64_t index) const {
    std::lock_guard lock(mutex_);
    for (const auto& [clock, played] : heard_) {
        // A sample counts as heard once the played count exceeds its index: with a step of 1024,
        // index 2047 is heard at the first entry of 2048 or more.
        if (played > index) return clock;
    }
    return std::nullopt;
}

std::vector<float> RecordingAudioOutput::writtenLeft() const {
    std::lock_guard lock(mutex_);
    return left_;
}

bool RecordingAudioOutput::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

} // namespace morvane::test
