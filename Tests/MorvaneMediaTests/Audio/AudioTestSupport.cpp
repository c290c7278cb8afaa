/*
 * Provides the audio tests' helpers. A scoped folder redirects TMPDIR so the work folders made by
 * code under test can be listed and checked for cleanup. Wrappers around the ffprobe and ffmpeg
 * tools inspect and decode output. Fixture builders generate movies with FFmpeg and a speech
 * synthesizer. memberFor inspects a fixture as an import would, so extraction tests start from a
 * stored identity that matches the file.
 */
#include "MorvaneMediaTests/Audio/AudioTestSupport.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace morvane::test {

namespace {

std::filesystem::path scratchRoot() {
    std::filesystem::path root;
    // The variable wins only when set and non-empty; otherwise the system temporary directory is
    // used.
    if (const char* env = std::getenv("MORVANE_TEST_TMP"); env && *env) {
        root = env;
    } else {
        root = std::filesystem::temp_directory_path();
    }
    return root / "audio-tmpdirs";
}

std::string run(const std::string& command) {
    std::string output;
    // A non-zero exit throws with the command, so a missing tool fails the test instead of
    // yielding empty output.
    if (runCommand(command, &output) != 0) throw std::runtime_error("command failed: " + command);
    return output;
}

} // namespace

// Saves TMPDIR, then points it at a fresh UUID-named folder, so temporary folders made by code
// under test land here. The root is computed before TMPDIR changes.
ScopedTemporaryDirectory::ScopedTemporaryDirectory() {
    if (const char* env = std::getenv("TMPDIR")) previous_ = env;
    path_ = scratchRoot() / newUUIDString(UUIDCase::lower);
    std::filesystem::create_directories(path_);
    ::setenv("TMPDIR", path_.c_str(), 1);
}

// Restores TMPDIR as it was, unset included, and removes the folder, ignoring removal errors.
ScopedTemporaryDirectory::~ScopedTemporaryDirectory() {
    if (previous_) {
        ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Only names with the extraction or preparation work-folder prefixes count, sorted for stable
// comparison; an empty result means each work folder was removed.
std::vector<std::string> ScopedTemporaryDirectory::workFolders() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        const std::string name = entry.path().filename();
        if (name.starts_with("morvane-doubao-") || name.starts_with("morvane-extraction-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

ProbedAudio probeAudio(const std::filesystem::path& file) {
    const std::string output =
        run("ffprobe -v error -select_streams a:0 -show_entries "
            "stream=codec_name,sample_rate,channels,duration_ts,time_base -of default=noprint_wrappers=1 " +
            shellQuoted(file));
    ProbedAudio probed;
    std::istringstream lines(output);
    std::string line;
    // Keys that never appear keep their defaults, and a non-numeric value makes stoll throw.
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "codec_name") probed.codecName = value;
        if (key == "sample_rate") probed.sampleRate = std::stoll(value);
        if (key == "channels") probed.channels = std::stoll(value);
        if (key == "duration_ts") probed.durationTS = std::stoll(value);
        if (key == "time_base") probed.timeBase = value;
    }
    return probed;
}

std::vector<int16_t> decodeWithFFmpeg(const std::filesystem::path& file) {
    const std::string bytes =
        run("ffmpeg -nostdin -v error -i " + shellQuoted(file) + " -map 0:a:0 -f s16le -acodec pcm_s16le -");
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Frames become sample indices by multiplying by channels, and the end is clamped to the data.
// With 2 channels, frames 100 to 200 scan samples 200 to 399. An empty or out-of-range span gives
// 0.
int maximumAmplitude(const std::vector<int16_t>& samples, int channels, int64_t fromFrame, int64_t toFrame) {
    int maximum = 0;
    const auto end = std::min<int64_t>(toFrame * channels, static_cast<int64_t>(samples.size()));
    for (int64_t i = fromFrame * channels; i < end; ++i) maximum = std::max(maximum, std::abs(int(samples[size_t(i)])));
    return maximum;
}

SequenceMember memberFor(const std::filesystem::path& file, const std::string& clipID) {
    // An empty stop token, so this inspection cannot be cancelled.
    const SourceClipImport imported = AVFoundationMediaInspector().inspect(Location::file(file), {});
    SequenceMember member;
    member.source.id = SourceClipID(clipID);
    member.source.originalFilename = file.filename();
    member.source.fingerprint = imported.fingerprint;
    member.source.fingerprintAlgorithm = imported.fingerprintAlgorithm;
    member.source.metadata = imported.metadata;
    member.location.localPathHint = file.string();
    member.location.availability = SourceClipLocation::Availability::available;
    member.isIncluded = true;
    return member;
}

namespace {
const std::string video3s = "-f lavfi -i testsrc=size=320x240:rate=25:d=3 ";
const std::string h264 = "-c:v libx264 -pix_fmt yuv420p ";
const std::string stereoAAC = "-c:a aac -ac 2 -ar 48000 ";
} // namespace

std::filesystem::path speechWave() {
    return commandFixture("speech.wav",
                          "espeak-ng -v en -w {output} 'Every clip is heard through one audio track.'");
}

std::filesystem::path speechMovie() {
    // apad extends the speech with silence and -t 3 cuts at 3 s, so audio covers the whole clip.
    return mediaFixture("speech.mp4", video3s + "-i " + shellQuoted(speechWave()) +
                                          " -filter:a apad -map 0:v -map 1:a -t 3 " + h264 + stereoAAC);
}

std::filesystem::path shortAudioMovie() {
    // A 1 s tone under 3 s of video.
    return mediaFixture("short-audio.mp4", video3s + "-f lavfi -i sine=frequency=440:sample_rate=48000:d=1 " +
                                               "-map 0:v -map 1:a " + h264 + stereoAAC);
}

std::filesystem::path lateAudioMovie() {
    // The tone is delayed 0.5 s and lasts 1.5 s, ending at 2 s in a 3 s clip.
    return mediaFixture("late-audio.mp4", video3s +
                                              "-itsoffset 0.5 -f lavfi -i sine=frequency=440:sample_rate=48000:d=1.5 "
                                              "-map 0:v -map 1:a " + h264 + stereoAAC);
}

std::filesystem::path silentMovie() {
    return mediaFixture("silent.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:d=2 " + h264);
}

std::filesystem::path twoAudioTrackMovie() {
    // Two separate tone tracks at different pitches, which the inspection refuses.
    return mediaFixture("two-audio.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:d=2 "
                                         "-f lavfi -i sine=frequency=440:sample_rate=48000:d=2 "
                                         "-f lavfi -i sine=frequency=300:sample_rate=48000:d=2 "
                                         "-map 0:v -map 1:a -map 2:a " + h264 + stereoAAC);
}

} // namespace morvane::test
