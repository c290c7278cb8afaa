/*
 * Tests AVFoundationTranscriptionAudioPreparer, which turns one TranscriptionAudio into chunks
 * that each fit a byte budget, each tagged with where it starts in the source. prepare refuses
 * budgets outside 131,072 to 24,000,000 bytes as well as empty, audio/mpeg or zero-length input,
 * returns input already within the budget unchanged, compacts a wave into audio/mp4 AAC when that
 * fits, and otherwise splits it into 16-bit wave chunks cut at quiet runs. The static split,
 * quietBoundary and wav are also called directly, and ScopedTemporaryDirectory shows that no work
 * folder is left behind.
 */
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "MorvaneMedia/Audio/AVFoundationTranscriptionAudioPreparer.h"
#include "MorvaneMedia/Audio/WaveFileHeader.h"
#include "MorvaneMediaTests/Audio/AudioTestSupport.h"
#include "MorvaneMediaTests/Composition/CompositionTestSupport.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace morvane {
namespace {

using Preparer = AVFoundationTranscriptionAudioPreparer;

// The header is for 16 kHz mono with 2 bytes per sample; the samples follow in host byte order.
std::vector<uint8_t> waveOf(const std::vector<int16_t>& samples) {
    const auto header = pcm16WaveHeader(16'000, 1, uint32_t(samples.size() * 2));
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.resize(header.size() + samples.size() * 2);
    std::memcpy(bytes.data() + header.size(), samples.data(), samples.size() * 2);
    return bytes;
}

// The bytes are held behind a shared pointer to const, and the clip ID is always clip-1.
TranscriptionAudio audioOf(std::vector<uint8_t> bytes, std::string contentType, int64_t durationUS) {
    TranscriptionAudio audio;
    audio.clipID = SourceClipID("clip-1");
    audio.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    audio.contentType = std::move(contentType);
    audio.durationUS = durationUS;
    return audio;
}

// Loud noise (no quiet run anywhere), with silence over [quietFrom, quietTo).
std::vector<int16_t> noise(int64_t frames, int64_t quietFrom = 0, int64_t quietTo = 0) {
    // The fixed seed 7 makes every run identical; magnitudes of 2,000 to 8,000 with a random sign
    // keep each loud sample far from zero, while the quiet stretch cycles -1, 0, 1 through i % 3 -
    // 1.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> level(2'000, 8'000);
    std::vector<int16_t> samples(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        const int value = level(random) * (random() % 2 ? 1 : -1);
        samples[size_t(i)] = (i >= quietFrom && i < quietTo) ? int16_t(i % 3 - 1) : int16_t(value);
    }
    return samples;
}

// True when errorCaseOf reports the invalidOutput case of TranscriptionFailure for the work.
bool refusedAsInvalidOutput(const std::function<void()>& work) {
    return test::errorCaseOf<TranscriptionFailure>(work) == TranscriptionFailure::Case::invalidOutput;
}

TEST(CompactingAudioPreparer, RefusesInputsOutsideItsRules) {
    const auto small = audioOf({1, 2, 3}, "audio/mp4", 1'000'000);
    // 131,071 and 24,000,001 sit one byte outside the budgets 131,072 and 24,000,000 that this
    // file accepts; 0 is refused too.
    for (const int64_t budget : {int64_t(131'071), int64_t(24'000'001), int64_t(0)}) {
        EXPECT_TRUE(refusedAsInvalidOutput([&] { Preparer(budget).prepare(small); })) << budget;
    }
    // Each is refused even at a valid budget: no bytes, a content type not accepted here, and zero
    // duration.
    const std::vector<TranscriptionAudio> refused = {audioOf({}, "audio/mp4", 1'000'000),
                                                     audioOf({1}, "audio/mpeg", 1'000'000),
                                                     audioOf({1}, "audio/mp4", 0)};
    for (const auto& audio : refused) {
        EXPECT_TRUE(refusedAsInvalidOutput([&] { Preparer(131'072).prepare(audio); })) << audio.contentType;
    }
    // Within the budget: handed back as it came.
    const auto chunks = Preparer(24'000'000).prepare(small);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].audio, small);
    EXPECT_EQ(chunks[0].sourceStartUS, 0);
}

TEST(CompactingAudioPreparer, CompactsToAACWhenThatFits) {
    test::ScopedTemporaryDirectory temporary;
    // 20 s at 16 kHz mono is 320,000 samples, 640,000 data bytes, well over the 400,000 budget, so
    // the result has to be compacted.
    const auto audio = audioOf(waveOf(noise(20 * 16'000)), "audio/wav", 20'000'000);
    const auto chunks = Preparer(400'000).prepare(audio);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].audio.contentType, "audio/mp4");
    EXPECT_EQ(chunks[0].audio.durationUS, 20'000'000);
    EXPECT_EQ(chunks[0].sourceStartUS, 0);
    EXPECT_LT(chunks[0].audio.byteView().size(), 400'000u);

    // The compacted bytes go to a file only so that ffprobe can read them.
    const auto file = temporary.path() / "compact.m4a";
    test::writeFile(file, std::string(chunks[0].audio.byteView().begin(), chunks[0].audio.byteView().end()));
    const test::ProbedAudio probed = test::probeAudio(file);
    EXPECT_EQ(probed.codecName, "aac");
    EXPECT_EQ(probed.sampleRate, 16'000);
    EXPECT_EQ(probed.channels, 1);
    std::filesystem::remove(file);
    EXPECT_TRUE(temporary.workFolders().empty());
}

TEST(CompactingAudioPreparer, CompactsSpeechAtAnotherRate) {
    // espeak-ng's 22,050 Hz speech, said three times (about 7.3 s, 324 kB).
    const auto speech = test::mediaFixture("speech-thrice.wav", "-stream_loop 2 -i " + test::shellQuoted(test::speechWave()) +
                                                                    " -c:a pcm_s16le -fflags +bitexact -flags:a +bitexact");
    const std::string bytes = test::readFile(speech);
    // Assumes a 44-byte header and mono 16-bit samples; adding 11,025, half the rate, rounds to
    // the nearest microsecond, so 22,050 frames give exactly 1,000,000.
    const int64_t frames = int64_t(bytes.size() - 44) / 2;
    const auto audio = audioOf(std::vector<uint8_t>(bytes.begin(), bytes.end()), "audio/wav",
                               (frames * 1'000'000 + 11'025) / 22'050);
    const auto chunks = Preparer(131'072).prepare(audio);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].audio.contentType, "audio/mp4");
    // The compacted audio keeps the clip's duration although the source rate is 22,050 Hz.
    EXPECT_EQ(chunks[0].audio.durationUS, audio.durationUS);
    EXPECT_LT(chunks[0].audio.byteView().size(), 131'072u);
}

TEST(CompactingAudioPreparer, SplitsIntoWaveChunksCutAtQuietMoments) {
    test::ScopedTemporaryDirectory temporary;
    // The smallest budget: chunks of at most 61,440 samples, each searched
    // for quiet in its last 15,360. A 0.5 s pause whose last quiet sample
    // is 60,800 moves the first cut to 60,800 - 2,399 = 58,401.
    const std::vector<int16_t> samples = noise(40 * 16'000, 52'801, 60'801);
    const auto audio = audioOf(waveOf(samples), "audio/wav", 40'000'000);
    const auto chunks = Preparer(131'072).prepare(audio);

    // 640,000 samples in chunks of at most 61,440 need at least 11 chunks.
    ASSERT_GE(chunks.size(), 11u);
    EXPECT_EQ(chunks[0].sourceStartUS, 0);
    EXPECT_EQ(chunks[0].audio.durationUS, 3'650'062); // 58,401 samples, whole microseconds rounded down
    EXPECT_EQ(chunks[1].sourceStartUS, 3'650'062);
    size_t at = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const auto& chunk = chunks[i];
        EXPECT_EQ(chunk.audio.contentType, "audio/wav");
        EXPECT_EQ(chunk.audio.clipID, audio.clipID);
        const auto bytes = chunk.audio.byteView();
        // 44 header bytes plus 61,440 samples of 2 bytes each: 122,924.
        EXPECT_LE(bytes.size(), 122'924u);
        if (i > 0) EXPECT_EQ(chunk.sourceStartUS, chunks[i - 1].sourceStartUS + chunks[i - 1].audio.durationUS);
        // Each chunk holds exactly the next stretch of the clip.
        const size_t count = (bytes.size() - waveHeaderSize) / 2;
        EXPECT_EQ(std::memcmp(bytes.data() + waveHeaderSize, samples.data() + at, count * 2), 0) << i;
        at += count;
    }
    // The running offset must reach the very end, so the cuts lose or repeat no sample.
    EXPECT_EQ(at, samples.size());
    EXPECT_EQ(chunks.back().sourceStartUS + chunks.back().audio.durationUS, 40'000'000);
    EXPECT_TRUE(temporary.workFolders().empty());
}

TEST(CompactingAudioPreparer, TimelineFilesALittleShortArePaddedWithSilence) {
    test::TemporaryDirectory folder;
    // The expected length comes from the duration alone: 1 s at 16 kHz is 16,000 samples, while
    // the chunk's samples come from the timeline file.
    const auto audio = audioOf({1}, "audio/wav", 1'000'000); // 16,000 samples expected
    BlockingOperationCancellation cancellation;
    const auto timeline = [&](int64_t frames) {
        const auto file = folder / ("timeline-" + std::to_string(frames) + ".wav");
        const auto bytes = waveOf(noise(frames));
        test::writeFile(file, std::string(bytes.begin(), bytes.end()));
        return file;
    };
    // 15,990 frames is 10 short and is padded to 32,000 data bytes; the last 20 bytes, those 10
    // samples, are zero.
    const auto chunks = Preparer::split(timeline(15'990), audio, 131'072, cancellation);
    ASSERT_EQ(chunks.size(), 1u);
    const auto bytes = chunks[0].audio.byteView();
    ASSERT_EQ(bytes.size(), waveHeaderSize + 32'000);
    EXPECT_TRUE(std::all_of(bytes.end() - 20, bytes.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(chunks[0].audio.durationUS, 1'000'000);
    // 20 samples short or 20 over is refused, so the padding tolerance on the short side lies
    // between 10 and 20 samples.
    EXPECT_TRUE(refusedAsInvalidOutput([&] { Preparer::split(timeline(15'980), audio, 131'072, cancellation); }));
    EXPECT_TRUE(refusedAsInvalidOutput([&] { Preparer::split(timeline(16'020), audio, 131'072, cancellation); }));
}

TEST(CompactingAudioPreparer, QuietBoundaryAndChunkWave) {
    std::vector<int16_t> loud(40'000, 1'000);
    // Without any quiet run the boundary is the end that was passed in.
    EXPECT_EQ(Preparer::quietBoundary(loud, 40'000), 40'000);
    // A run of exactly 4,800 quiet samples inside the last quarter.
    std::fill(loud.begin() + 35'000, loud.begin() + 39'800, int16_t(-99));
    // The run [35,000, 39,800) is cut 2,400 samples before its end: 39,800 - 2,400 = 37,400, its
    // middle here; the earlier test's 60,800 - 2,399 applies the same rule from the run's last
    // sample.
    EXPECT_EQ(Preparer::quietBoundary(loud, 40'000), 35'000 + 2'400);
    // One sample short of a run, or outside the searched quarter: no cut.
    loud[35'000] = 100;
    // Setting one sample to 100 leaves 4,799 quiet samples, so 100 does not count as quiet while
    // -99 does, and 4,800 is the shortest run that cuts.
    EXPECT_EQ(Preparer::quietBoundary(loud, 40'000), 40'000);
    std::vector<int16_t> early(40'000, 1'000);
    std::fill(early.begin() + 1'000, early.begin() + 9'000, int16_t(0));
    // This 8,000-sample run lies in the first quarter, outside the searched last quarter [30,000,
    // 40,000).
    EXPECT_EQ(Preparer::quietBoundary(early, 40'000), 40'000);

    const auto bytes = Preparer::wav(std::vector<int16_t>{1, -2});
    const auto header = pcm16WaveHeader(16'000, 1, 4);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    // Samples are written little-endian: 1 as 01 00 and -2 as FE FF.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 44, bytes.end()), (std::vector<uint8_t>{1, 0, 0xFE, 0xFF}));
}

} // namespace
} // namespace morvane
