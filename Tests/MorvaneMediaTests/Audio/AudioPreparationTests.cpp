/*
 * Tests the preparer that turns transcription audio into WAV chunks. It checks how the output
 * format is chosen from the stated duration and a byte budget. It also checks that inputs are
 * refused on bad duration, content type, rate or channel count. The tests confirm that a fitting
 * WAV is passed through untouched, that other audio is decoded into a PCM WAV laid on the clip's
 * timeline, and that work stops on cancellation. SamplePlacement is tested on its own with a tiny
 * 1,000 Hz format, which makes frame arithmetic easy to follow. AudioWorkDirectory's naming,
 * permissions and removal are checked last. Helpers parse and verify the 44-byte WAV header the
 * preparer writes.
 */
#include "MorvaneMediaTests/Audio/AudioTestSupport.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"
#include "MorvaneMedia/Audio/AudioWorkDirectory.h"
#include "MorvaneMedia/Audio/DoubaoAudioPreparer.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::ScopedTemporaryDirectory;
using Preparer = DoubaoAudioPreparer;

// Budget in bytes for tests that should not hit the size limit; a minute of 48 kHz stereo WAV,
// 11,520,044 bytes, fits with room to spare.
constexpr int64_t applicationBudget = 100'000'000;

// Character-class functions are undefined for negative char values other than EOF, so callers
// convert first.
unsigned char uchar(char c) { return static_cast<unsigned char>(c); }

// Wraps a fixture file's bytes as transcription audio with a fixed clip ID, so the content type
// and stated duration can be set independently of the file.
TranscriptionAudio audioOf(const std::filesystem::path& file, const std::string& contentType, int64_t durationUS) {
    const std::string bytes = test::readFile(file);
    TranscriptionAudio audio;
    audio.clipID = SourceClipID("clip-1");
    audio.bytes = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    audio.contentType = contentType;
    audio.durationUS = durationUS;
    return audio;
}

// Like the extraction tests' helper, but it maps preparation errors by case name and reports no
// throw as "ok".
std::string outcome(const std::function<void()>& body) {
    try {
        body();
    } catch (const TranscriptionFailure& failure) {
        return failure.caseName();
    } catch (const DoubaoAudioPreparationError& error) {
        return error.caseName();
    } catch (const CancellationError&) {
        return "cancelled";
    }
    return "ok";
}

// Little-endian header readers; the top byte is widened before its shift so a value of 0x80 or
// more does not overflow int.
uint32_t le32(const uint8_t* at) { return at[0] | (at[1] << 8) | (at[2] << 16) | (uint32_t(at[3]) << 24); }
uint16_t le16(const uint8_t* at) { return uint16_t(at[0] | (at[1] << 8)); }

// The header fields of a prepared WAV, checked against its actual length.
struct WaveFacts {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint32_t dataSize = 0;
};
// Checks the canonical 44-byte PCM header. The RIFF size must equal 36 plus the data size and the
// format chunk must be 16 bytes of type 1 with 16-bit samples. Byte rate and block align must
// follow from rate and channels, and the buffer must be exactly header plus data long. A buffer
// under 44 bytes fails the test and returns zeroed facts, so no byte past the end is read.
WaveFacts checkedWave(const TranscriptionAudio& wave) {
    const auto bytes = wave.byteView();
    EXPECT_GE(bytes.size(), 44u);
    if (bytes.size() < 44) return {};
    const uint8_t* h = bytes.data();
    const WaveFacts facts{le32(h + 24), le16(h + 22), le32(h + 40)};
    EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
    EXPECT_EQ(le32(h + 4), 36 + facts.dataSize);
    EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32(h + 16), 16u);
    EXPECT_EQ(le16(h + 20), 1u);
    EXPECT_EQ(le32(h + 28), facts.sampleRate * facts.channels * 2);
    EXPECT_EQ(le16(h + 32), facts.channels * 2);
    EXPECT_EQ(le16(h + 34), 16u);
    EXPECT_EQ(std::memcmp(h + 36, "data", 4), 0);
    EXPECT_EQ(bytes.size(), 44u + facts.dataSize);
    return facts;
}

// Treats everything after the 44-byte header as interleaved 16-bit samples, dropping an odd last
// byte; the buffer must hold at least 44 bytes.
std::vector<int16_t> samplesOf(const TranscriptionAudio& wave) {
    const auto bytes = wave.byteView();
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

TEST(AudioPreparationTest, ChoosesTheWaveFormatFromTheStatedDuration) {
    const Preparer preparer(applicationBudget);
    struct Case {
        std::string name;
        double rate;
        int64_t channels;
        int64_t durationUS;
        std::string expected; // "rate/channels/data size" or the error case
    };
    // One minute at 48 kHz stereo is 2,880,000 frames of 4 bytes, which is 11,520,000. Ten minutes
    // would be 115,200,000, so it falls back to 16 kHz mono at 19,200,000. An hour at 16 kHz mono
    // is 115,200,000 again, over budget. One microsecond at 44.1 kHz is 0.0441 frames, rounded up
    // to one frame of two bytes.
    const std::vector<Case> cases = {
        {"one minute keeps 48 kHz stereo", 48'000, 2, 60'000'000, "48000/2/11520000"},
        {"ten minutes fall back to 16 kHz mono", 48'000, 2, 600'000'000, "16000/1/19200000"},
        {"an hour does not fit even then", 48'000, 2, 3'600'000'000, "sizeLimit"},
        {"frames round up", 44'100, 1, 1, "44100/1/2"},
        {"8 kHz accepted", 8'000, 1, 1'000'000, "8000/1/16000"},
        {"48 kHz accepted", 48'000, 2, 1'000'000, "48000/2/192000"},
        {"below 8 kHz", 7'999, 1, 1'000'000, "invalidOutput"},
        {"above 48 kHz", 48'001, 1, 1'000'000, "invalidOutput"},
        {"not a number", std::nan(""), 1, 1'000'000, "invalidOutput"},
        {"four channels", 48'000, 4, 1'000'000, "invalidOutput"},
        {"no channels", 48'000, 0, 1'000'000, "invalidOutput"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        const std::string error = outcome([&] {
            // Rate is taken as a double, so NaN is refused along with rates outside 8 to 48 kHz;
            // four or zero channels are refused too.
            const auto format = preparer.outputFormat(c.rate, c.channels, c.durationUS);
            EXPECT_EQ(format.dataSize, format.frames * format.channels * 2);
            got = std::to_string(int64_t(format.sampleRate)) + "/" + std::to_string(format.channels) + "/" +
                  std::to_string(format.dataSize);
        });
        // A thrown case stands in for the format string, so one expected column holds both
        // outcomes.
        EXPECT_EQ(error == "ok" ? got : error, c.expected);
    }

    // The budget is exclusive: a WAV of exactly the budget does not fit.
    EXPECT_EQ(Preparer(192'044).outputFormat(48'000, 2, 1'000'000).channels, 1);
    EXPECT_EQ(Preparer(192'045).outputFormat(48'000, 2, 1'000'000).channels, 2);
    EXPECT_EQ(outcome([] { Preparer(32'044).outputFormat(48'000, 2, 1'000'000); }), "sizeLimit");
    EXPECT_EQ(outcome([] { Preparer(32'045).outputFormat(48'000, 2, 1'000'000); }), "ok");

    // Budgets the WAV header's 32-bit sizes cannot state are refused.
    EXPECT_NO_THROW(Preparer(4'294'967'295));
    EXPECT_THROW(Preparer(4'294'967'296), std::invalid_argument);
}

TEST(AudioPreparationTest, ChecksDurationAndContentTypeBeforeTouchingAnyFile) {
    ScopedTemporaryDirectory temporary;
    const auto wave = test::speechWave();
    const int64_t waveSize = int64_t(std::filesystem::file_size(wave));
    struct Case {
        std::string name;
        std::string contentType;
        int64_t durationUS;
        std::string expected;
    };
    // Two hours is 7,200,000,000 µs and is allowed, while one microsecond more, or zero, is
    // refused; the content type is compared case-sensitively.
    const std::vector<Case> cases = {
        {"no duration", "audio/wav", 0, "durationLimit"},
        {"longer than two hours", "audio/wav", 7'200'000'001, "durationLimit"},
        {"exactly two hours", "audio/wav", 7'200'000'000, "ok"},
        {"another content type", "audio/ogg", 2'000'000, "invalidOutput"},
        {"content type in another case", "audio/MP4", 2'000'000, "invalidOutput"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has the same valid WAV behind it, so only the stated duration and content
        // type decide the result.
        EXPECT_EQ(outcome([&] { Preparer(applicationBudget).prepare(audioOf(wave, c.contentType, c.durationUS)); }),
                  c.expected);
    }

    // A WAV under the budget goes out as it is: the same bytes, untouched.
    const TranscriptionAudio input = audioOf(wave, "audio/wav", 2'000'000);
    // A budget one byte above the file's size lets the WAV fit.
    const auto chunks = Preparer(waveSize + 1).prepare(input);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].sourceStartUS, 0);
    // Compares the shared pointers themselves: the chunk holds the input's own buffer, not a copy.
    EXPECT_EQ(chunks[0].audio.bytes, input.bytes);
    EXPECT_EQ(chunks[0].audio, input);
    // Passing a WAV through makes no work folder.
    EXPECT_TRUE(temporary.workFolders().empty());
}

TEST(AudioPreparationTest, KeepsTheNativeFormatWhenItFits) {
    ScopedTemporaryDirectory temporary;
    // One minute of 48 kHz stereo tone, encoded to AAC by FFmpeg.
    const auto minute = test::mediaFixture(
        "minute.m4a", "-f lavfi -i sine=frequency=440:sample_rate=48000:d=60 -ac 2 -c:a aac");
    const auto chunks = Preparer(applicationBudget).prepare(audioOf(minute, "audio/mp4", 60'000'000));
    ASSERT_EQ(chunks.size(), 1u);
    const TranscriptionAudio& wave = chunks[0].audio;
    EXPECT_EQ(chunks[0].sourceStartUS, 0);
    EXPECT_EQ(wave.clipID, SourceClipID("clip-1"));
    EXPECT_EQ(wave.contentType, "audio/wav");
    EXPECT_EQ(wave.durationUS, 60'000'000);
    // 11,520,000 data bytes plus the 44-byte header.
    EXPECT_EQ(wave.byteView().size(), 11'520'044u);

    const uint8_t expectedHeader[44] = {'R', 'I', 'F', 'F', 0x24, 0xc8, 0xaf, 0x00, 'W', 'A', 'V', 'E', 'f', 'm', 't',
                                        ' ', 16, 0, 0, 0, 1, 0, 2, 0, 0x80, 0xbb, 0, 0, 0x00, 0xee, 0x02, 0,
                                        4, 0, 16, 0, 'd', 'a', 't', 'a', 0x00, 0xc8, 0xaf, 0x00};
    // The whole header is compared byte for byte, so any change to a field's value or position
    // shows here.
    EXPECT_EQ(std::memcmp(wave.byteView().data(), expectedHeader, 44), 0);

    // The samples are the file's own, as FFmpeg's tool decodes them.
    const std::vector<int16_t> reference = test::decodeWithFFmpeg(minute);
    const std::vector<int16_t> samples = samplesOf(wave);
    // The prepared samples must be a prefix of FFmpeg's decode: the reference may run longer, but
    // every sample the preparer keeps must match.
    ASSERT_GE(reference.size(), samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), reference.begin()));
    EXPECT_TRUE(temporary.workFolders().empty());
}

TEST(AudioPreparationTest, ConvertsTo16kHzMonoWhenTheNativeFormatDoesNotFit) {
    // The clip's extracted audio, 3 s of 48 kHz stereo (576,044 bytes as WAV),
    // and a budget it does not fit; also the WAV input at or above the
    // budget, which is decoded rather than passed on.
    const TranscriptionAudio extracted = AVFoundationAudioExtractor().extractAudio(test::memberFor(test::speechMovie()));
    const test::ProbedAudio speech = test::probeAudio(test::speechWave());
    // The WAV's duration comes from its own sample count and rate, rounded to the microsecond, so
    // the stated duration matches the file.
    const int64_t speechUS = std::llround(double(speech.durationTS) * 1e6 / double(speech.sampleRate));
    const TranscriptionAudio wave = audioOf(test::speechWave(), "audio/wav", speechUS);
    struct Case {
        TranscriptionAudio input;
        int64_t budget;
    };
    // The extracted audio as WAV, 576,044 bytes, does not fit 500,000. The WAV input's budget
    // equals its own size, which the strict limit refuses, forcing a decode.
    for (const Case& c : {Case{extracted, 500'000}, Case{wave, int64_t(wave.byteView().size())}}) {
        SCOPED_TRACE(c.input.contentType);
        const auto chunks = Preparer(c.budget).prepare(c.input);
        ASSERT_EQ(chunks.size(), 1u);
        const WaveFacts facts = checkedWave(chunks[0].audio);
        EXPECT_EQ(facts.sampleRate, 16'000u);
        EXPECT_EQ(facts.channels, 1u);
        // Data size is the stated duration in 16 kHz frames, rounded up, times two bytes: 3 s
        // gives 96,000.
        EXPECT_EQ(facts.dataSize, uint32_t(std::ceil(16'000.0 * double(c.input.durationUS) / 1e6)) * 2);
        EXPECT_GT(test::maximumAmplitude(samplesOf(chunks[0].audio), 1, 0, facts.dataSize / 2), 1000);
    }

    // The same extracted audio under the application's budget stays as it is.
    const auto native = Preparer(applicationBudget).prepare(extracted);
    const WaveFacts facts = checkedWave(native[0].audio);
    EXPECT_EQ(facts.sampleRate, 48'000u);
    EXPECT_EQ(facts.channels, 2u);
    // 3 s × 48,000 frames × 4 bytes.
    EXPECT_EQ(facts.dataSize, 576'000u);
}

TEST(AudioPreparationTest, LaysTheAudioOnTheClipsTimeline) {
    ScopedTemporaryDirectory temporary;
    // One second of 16 kHz mono tone, as PCM in a movie (exactly 16,000 frames).
    const auto tone = test::mediaFixture("tone-16k.mov", "-f lavfi -i sine=frequency=440:sample_rate=16000:d=1 "
                                                         "-c:a pcm_s16le");
    const auto late = test::mediaFixture("tone-16k-late.mov", "-itsoffset 1 -f lavfi -i "
                                                              "sine=frequency=440:sample_rate=16000:d=1 -c:a pcm_s16le");
    const auto noAudio = test::silentMovie();
    // Builds a one-second 16-bit PCM tone at any rate and channel count, named after both.
    const auto rateFixture = [](int rate, int channels) {
        return test::mediaFixture("tone-" + std::to_string(rate) + "-" + std::to_string(channels) + ".mov",
                                  "-f lavfi -i sine=sample_rate=" + std::to_string(rate) +
                                      ":d=1 -ac " + std::to_string(channels) + " -c:a pcm_s16le");
    };
    test::TemporaryDirectory folder;
    const auto junk = folder / "junk.m4a";
    // 4 KiB of one repeated byte under an audio file name, which is not decodable media.
    test::writeFile(junk, std::string(4096, '\x5a'));

    struct Case {
        std::string name;
        std::filesystem::path file;
        int64_t durationUS;
        std::string expected;
        // Silent frames from here to the end, when it succeeds.
        int64_t silentFrom = -1;
        int64_t silentTo = -1;
    };
    // At 16 kHz, 1,050,000 µs is 16,800 frames against 16,000 of tone, so 50 ms of trailing
    // silence is filled in, while 200 ms short is refused. 980,000 µs is 15,680 frames, so the
    // last 320 frames of tone are dropped.
    const std::vector<Case> cases = {
        {"audio as long as stated", tone, 1'000'000, "ok"},
        {"audio ending 50 ms short: silence", tone, 1'050'000, "ok", 16'000, 16'800},
        {"audio ending 200 ms short", tone, 1'200'000, "invalidOutput"},
        {"20 ms too much audio: dropped", tone, 980'000, "ok"},
        {"audio starting 1 s in: first second silent", late, 2'000'000, "ok", 0, 16'000},
        {"8 kHz mono", rateFixture(8'000, 1), 1'000'000, "ok"},
        {"48 kHz stereo", rateFixture(48'000, 2), 1'000'000, "ok"},
        {"7,999 Hz", rateFixture(7'999, 1), 1'000'000, "invalidOutput"},
        {"48,001 Hz", rateFixture(48'001, 1), 1'000'000, "invalidOutput"},
        {"four channels", rateFixture(48'000, 4), 1'000'000, "invalidOutput"},
        {"no audio track", noAudio, 2'000'000, "invalidOutput"},
        {"not media", junk, 1'000'000, "invalidOutput"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TranscriptionAudioChunk> chunks;
        // Every file is stated as audio/mp4, the .mov and the junk included; only the contents and
        // stated duration decide.
        EXPECT_EQ(outcome([&] { chunks = Preparer(applicationBudget).prepare(audioOf(c.file, "audio/mp4", c.durationUS)); }),
                  c.expected);
        // Failed cases return no chunks and end here.
        if (chunks.empty()) continue;
        const WaveFacts facts = checkedWave(chunks[0].audio);
        const std::vector<int16_t> samples = samplesOf(chunks[0].audio);
        const int64_t frames = int64_t(samples.size()) / facts.channels;
        // The frame count always follows the stated duration, rounded up, not the audio's own
        // length.
        EXPECT_EQ(frames, int64_t(std::ceil(facts.sampleRate * double(c.durationUS) / 1e6)));
        if (c.silentFrom < 0) {
            // Without expected silence, the last 100 frames must still hold tone, which shows the
            // end was not padded.
            EXPECT_GT(test::maximumAmplitude(samples, facts.channels, frames - 100, frames), 1000);
            continue;
        }
        EXPECT_EQ(test::maximumAmplitude(samples, facts.channels, c.silentFrom, c.silentTo), 0);
        // Audio right around the silence.
        const int64_t loudFrom = c.silentFrom == 0 ? c.silentTo : c.silentFrom - 100;
        EXPECT_GT(test::maximumAmplitude(samples, facts.channels, loudFrom, loudFrom + 100), 1000);
    }
    EXPECT_TRUE(temporary.workFolders().empty());
}

TEST(AudioPreparationTest, PlacesBlocksByTheirTimesWithinATenthOfASecond) {
    // 1 s at 1,000 Hz mono: 2,000 bytes of samples, tolerance 100 frames.
    const Preparer::OutputFormat format{1'000, 1, 1'000, 2'000};
    const std::vector<uint8_t> block(400, 0x11); // 200 frames
    struct Step {
        double seconds; // NaN: continues the previous block
        int64_t bytes;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::string expected;
        int64_t cursor = 0;
        bool finished = false; // whether the audio ends there
    };
    // A NaN time marks a step that appends at the cursor instead of placing at a time.
    const double next = std::nan("");
    // Blocks at 0 and 0.2 s meet exactly, and the appended one runs on to byte 1,200. Blocks at
    // 0.201 s and 0.399 s are a frame off and still count as contiguous, but 0.198 s overlaps by
    // two frames. A block at 0.9 s overhangs by 100 frames and is dropped, while 402 bytes
    // overhang by 101. Ending at 900 frames finishes, and 898 is 102 short.
    const std::vector<Case> cases = {
        {"contiguous blocks", {{0.0, 400}, {0.2, 400}, {next, 400}}, "ok", 1'200},
        {"a gap stays silent", {{0.0, 400}, {0.5, 400}}, "ok", 1'400},
        {"one frame either side counts as contiguous", {{0.0, 400}, {0.201, 400}, {0.399, 400}}, "ok", 1'200},
        {"overlap", {{0.0, 400}, {0.198, 400}}, "invalidOutput"},
        {"not whole frames", {{0.0, 399}}, "invalidOutput"},
        {"negative time", {{-0.001, 400}}, "invalidOutput"},
        {"time past the end", {{1.001, 400}}, "invalidOutput"},
        {"time not a number", {{std::numeric_limits<double>::infinity(), 400}}, "invalidOutput"},
        {"at the very end: all overhang, within the tolerance", {{0.8, 400}, {1.0, 200}}, "ok", 2'000, true},
        {"overhang of a tenth of a second dropped", {{0.9, 400}}, "ok", 2'000, true},
        {"overhang above a tenth of a second", {{0.9, 402}}, "invalidOutput"},
        {"ending a tenth of a second short", {{0.0, 400}, {0.7, 400}}, "ok", 1'800, true},
        {"ending more than a tenth short", {{0.0, 400}, {0.698, 400}}, "invalidOutput", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> area(2'000, 0);
        // Each case places into its own zeroed area sized for the whole second.
        Preparer::SamplePlacement placement(area.data(), 2'000, format, 1'000'000);
        EXPECT_EQ(outcome([&] {
                      for (const Step& step : c.steps) {
                          if (std::isnan(step.seconds)) {
                              placement.append(block.data(), step.bytes);
                          } else {
                              placement.place(step.seconds, block.data(), step.bytes);
                          }
                      }
                      // finish checks how far short of the end the cursor stopped; cases without
                      // it test placement alone.
                      if (c.finished) placement.finish();
                  }),
                  c.expected);
        if (c.expected == "ok") {
            // The cursor is a byte offset into the area.
            EXPECT_EQ(placement.cursor(), c.cursor);
        }
    }

    // Only placed blocks are written; the gap between them stays zero.
    std::vector<uint8_t> area(2'000, 0);
    Preparer::SamplePlacement placement(area.data(), 2'000, format, 1'000'000);
    // Leaves a gap from 0.2 s to 0.5 s, so bytes 400 to 1,000 are never written.
    placement.place(0.0, block.data(), 400);
    placement.place(0.5, block.data(), 400);
    EXPECT_EQ(std::count(area.begin(), area.begin() + 400, 0x11), 400);
    EXPECT_EQ(std::count(area.begin() + 400, area.begin() + 1'000, 0), 600);
    EXPECT_EQ(std::count(area.begin() + 1'000, area.begin() + 1'400, 0x11), 400);
}

TEST(AudioPreparationTest, StopsWhenCancelled) {
    ScopedTemporaryDirectory temporary;
    const TranscriptionAudio audio = audioOf(test::speechMovie(), "audio/mp4", 3'000'000);
    std::stop_source stop;
    // The stop is requested before prepare is called, and the cancelled call still leaves no work
    // folder.
    stop.request_stop();
    {
        TaskContext::Scope scope(TaskContext::current().withStopToken(stop.get_token()));
        EXPECT_EQ(outcome([&] { Preparer(applicationBudget).prepare(audio); }), "cancelled");
    }
    EXPECT_TRUE(temporary.workFolders().empty());
}

TEST(AudioPreparationTest, WorksInAPrivateFolderRemovedWithItsFiles) {
    ScopedTemporaryDirectory temporary;
    std::filesystem::path made;
    {
        // Created under TMPDIR, which the scoped directory points at, so its parent is that
        // directory.
        const AudioWorkDirectory work("morvane-doubao-");
        made = work.path();
        EXPECT_EQ(made.parent_path(), temporary.path());
        const std::string name = made.filename();
        ASSERT_TRUE(name.starts_with("morvane-doubao-"));
        // 15 is the prefix's length; what follows must be an upper-case UUID with dashes at 8, 13,
        // 18 and 23.
        const std::string uuid = name.substr(15);
        ASSERT_EQ(uuid.size(), 36u);
        for (size_t i = 0; i < uuid.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            EXPECT_TRUE(dash ? uuid[i] == '-' : std::isxdigit(uchar(uuid[i])) && !std::islower(uchar(uuid[i])))
                << uuid;
        }
        struct stat status {};
        ASSERT_EQ(::stat(made.c_str(), &status), 0);
        // Only the owner may read, write or enter the folder.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        work.writeFile("audio.m4a", "abc", 3);
        // Writing a name that is already present throws instead of overwriting.
        EXPECT_THROW(work.writeFile("audio.m4a", "abc", 3), std::filesystem::filesystem_error);
    }
    // Leaving the scope removes the folder together with the file inside it.
    EXPECT_FALSE(std::filesystem::exists(made));
}

} // namespace
} // namespace morvane
