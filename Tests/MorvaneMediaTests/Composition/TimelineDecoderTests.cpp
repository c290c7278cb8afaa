/*
 * Checks that TimelineDecoder plays a CutComposition exactly. Pulled frames are compared by
 * picture digest with straight decodes of the sources, and audio is compared sample for sample
 * with the source's left channel. The shared Fixture decodes both letter clips once. It prepares
 * one three-range composition whose cuts fall inside frames and between keyframes: A 1.02–1.5 s
 * placed at 0, B 0.3–0.8 s at 0.48 s, and A 2.51–3.0 s at 0.98 s, 1.47 s in all. pullFrames and
 * pullLeft drain a decoder up to a limit. Seeking, cancelling from another thread and single-file
 * compositions are also covered.
 */
#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"
#include "MorvaneMedia/Composition/TimelineDecoder.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMediaTests/Audio/AudioTestSupport.h"
#include "MorvaneMediaTests/Composition/CompositionTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace morvane {
namespace {

using test::segmentOf;

// A frame reduced to its output time and picture digest, so whole sequences can be compared with
// ==.
struct PulledFrame {
    int64_t presentationUS = 0;
    std::string digest;
    bool operator==(const PulledFrame&) const = default;
};

struct Fixture {
    SequenceMember a = test::memberFor(test::letterClip('A'), "clip-A");
    SequenceMember b = test::memberFor(test::letterClip('B'), "clip-B");
    std::vector<test::DecodedPicture> picturesA = test::decodePictures(test::letterClip('A'));
    std::vector<test::DecodedPicture> picturesB = test::decodePictures(test::letterClip('B'));
    std::vector<float> soundA = test::decodeLeftChannel(test::letterClip('A'));
    std::vector<float> soundB = test::decodeLeftChannel(test::letterClip('B'));
    // Cuts inside frames and between keyframes, clip A used twice.
    CutComposition composition = [this] {
        AVFoundationMediaInspector inspector;
        return AVFoundationCutPreview::prepare({segmentOf(a, 1'020'000, 1'500'000), segmentOf(b, 300'000, 800'000),
                                                segmentOf(a, 2'510'000, 3'000'000)},
                                               1'470'000, inspector)
            .composition();
    }();
};

const Fixture& fixture() {
    static const Fixture shared;
    return shared;
}

// Stops when nextVideoFrame returns nothing or when limit frames are collected; SIZE_MAX means all
// of them.
std::vector<PulledFrame> pullFrames(TimelineDecoder& decoder, size_t limit = SIZE_MAX) {
    std::vector<PulledFrame> frames;
    while (frames.size() < limit) {
        auto frame = decoder.nextVideoFrame();
        if (!frame) break;
        frames.push_back({frame->presentationUS, test::pictureDigest(frame->frame.get())});
    }
    return frames;
}

// Appends the left plane of each block and reports the first block's start sample. The limit is
// checked before each pull, so the result can exceed it by up to one block.
std::vector<float> pullLeft(TimelineDecoder& decoder, int64_t* firstSample = nullptr, size_t limit = SIZE_MAX) {
    std::vector<float> samples;
    bool first = true;
    while (samples.size() < limit) {
        auto block = decoder.nextAudioBlock();
        if (!block) break;
        if (first && firstSample) *firstSample = block->startSample;
        first = false;
        samples.insert(samples.end(), block->planes[0], block->planes[0] + block->frames);
    }
    return samples;
}

TEST(TimelineDecoder, ShowsTheCoveringSourceFrameAndCutsAudioAtTheSample) {
    const Fixture& f = fixture();
    TimelineDecoder decoder(f.composition);
    const std::vector<PulledFrame> frames = pullFrames(decoder);

    // Every frame is the source frame the rule asks for, placed where it says.
    ASSERT_FALSE(frames.empty());
    int64_t previous = -1;
    for (const PulledFrame& frame : frames) {
        EXPECT_GT(frame.presentationUS, previous);
        previous = frame.presentationUS;
        // Output time maps to source time as sourceStart + (time − placedAt). A frame at 480,000
        // falls in B's range, placed at 480,000, and shows B at 300,000.
        const size_t index = *f.composition.segmentAt(frame.presentationUS);
        const auto& segment = f.composition.segments[index];
        const auto& pictures = segment.clipID == f.a.source.id ? f.picturesA : f.picturesB;
        const int64_t sourceTime = segment.sourceStartUS + (frame.presentationUS - segment.placedAtUS);
        EXPECT_EQ(frame.digest, test::coveringPicture(pictures, sourceTime).digest) << frame.presentationUS;
    }
    // A cut inside a frame starts with the frame covering it, at the cut.
    EXPECT_EQ(frames.front().presentationUS, 0);
    // Output time 0 is source time 1.02 s, so the frame shown is A's 1.00 s frame.
    EXPECT_EQ(frames.front().digest, test::coveringPicture(f.picturesA, 1'000'000).digest);
    // Each range shows its covering frame and then the 12 frames starting
    // inside it (1.04...1.48 s, 0.32...0.76 s, 2.52...2.96 s).
    EXPECT_EQ(frames.size(), 13u + 13u + 13u);

    int64_t start = -1;
    const std::vector<float> sound = pullLeft(decoder, &start);
    EXPECT_EQ(start, 0);
    ASSERT_EQ(int64_t(sound.size()), decoder.audioSampleCount());
    // 1,470,000 µs × 48 / 1000 gives 70,560 samples at 48 kHz.
    EXPECT_EQ(decoder.audioSampleCount(), 70'560);
    // Output sample n of a range equals the source sample it maps to, at the
    // joins and everywhere else.
    for (size_t n = 0; n < sound.size(); ++n) {
        // Integer division floors the sample's time. Sample 23,040 gives exactly 480,000, which is
        // B's first sample.
        const int64_t time = int64_t(n) * 1'000'000 / 48'000;
        const auto& segment = f.composition.segments[*f.composition.segmentAt(time)];
        const int64_t first = segment.placedAtUS * 48 / 1000;
        // For B, the output sample 23,040 (placedAt 480,000 × 48 / 1000) must equal source sample
        // 14,400 (300,000 × 48 / 1000). Every cut here falls on a whole sample.
        const int64_t source = segment.sourceStartUS * 48 / 1000 + (int64_t(n) - first);
        const auto& original = segment.clipID == f.a.source.id ? f.soundA : f.soundB;
        ASSERT_EQ(sound[n], original[size_t(source)]) << "sample " << n;
    }
}

TEST(TimelineDecoder, ContinuesAfterASeekExactlyAsAStraightPull) {
    const Fixture& f = fixture();
    TimelineDecoder straight(f.composition);
    const std::vector<PulledFrame> allFrames = pullFrames(straight);
    const std::vector<float> allSound = pullLeft(straight);

    TimelineDecoder seeking(f.composition);
    // Inside a frame, on a join, just before the end, back to the start.
    for (const int64_t target : {730'000, 480'000, 980'001, 1'469'999, 0, 999'999}) {
        seeking.seek(target);
        const std::vector<PulledFrame> frames = pullFrames(seeking, 3);
        const auto shown = std::upper_bound(allFrames.begin(), allFrames.end(), target,
                                            [](int64_t t, const PulledFrame& p) { return t < p.presentationUS; }) -
                           1;
        ASSERT_FALSE(frames.empty()) << target;
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], *(shown + long(i))) << target;

        int64_t first = -1;
        const std::vector<float> sound = pullLeft(seeking, &first, 6'000);
        // The first sample rounds to the nearest. For 730,000 this is (35,040,000 + 500) / 1000 =
        // 35,040; for 1,469,999 it is 70,560, the total, so no audio remains.
        const int64_t expectedFirst = (target * 48 + 500) / 1000;
        if (expectedFirst >= int64_t(allSound.size())) {
            EXPECT_TRUE(sound.empty()) << target;
            continue;
        }
        EXPECT_EQ(first, expectedFirst) << target;
        for (size_t i = 0; i < sound.size(); ++i) {
            ASSERT_EQ(sound[i], allSound[size_t(first) + i]) << target << " sample " << i;
        }
    }
    // Seeking exactly to the end leaves nothing to pull on either stream.
    seeking.seek(f.composition.durationUS);
    EXPECT_FALSE(seeking.nextVideoFrame());
    EXPECT_FALSE(seeking.nextAudioBlock());
}

TEST(TimelineDecoder, CancelFromAnotherThreadEndsPulls) {
    const Fixture& f = fixture();
    TimelineDecoder decoder(f.composition);
    ASSERT_TRUE(decoder.nextVideoFrame());
    // join waits for cancel to return, so both following pulls must throw.
    std::thread([&] { decoder.cancel(); }).join();
    EXPECT_THROW(decoder.nextVideoFrame(), CancellationError);
    EXPECT_THROW(decoder.nextAudioBlock(), CancellationError);

    // A cancel landing while frames are being pulled ends the loop too.
    TimelineDecoder racing(f.composition);
    std::thread canceller([&] { racing.cancel(); });
    bool cancelled = false;
    try {
        // Because of ||, audio is pulled only once video is drained. The cancel may land during
        // the loop or after it ends.
        while (racing.nextVideoFrame() || racing.nextAudioBlock()) {
        }
    } catch (const CancellationError&) {
        cancelled = true;
    }
    canceller.join();
    // If the pulls finished before the cancel took effect, a later pull must still throw.
    if (!cancelled) EXPECT_THROW(racing.nextVideoFrame(), CancellationError);
}

TEST(TimelineDecoder, PlaysOneFileWholeAsAOneSegmentComposition) {
    const Fixture& f = fixture();
    // A whole file becomes one segment covering its full duration. Its frames must match the
    // straight decode in both time and digest.
    const CutComposition whole = AVFoundationCutPreview::wholeFile(test::letterClip('A'), SourceClipID("A"));
    ASSERT_EQ(whole.segments.size(), 1u);
    EXPECT_EQ(whole.durationUS, f.a.source.metadata.durationUS);
    EXPECT_EQ(whole.audioFormat, (AudioFormat{48'000, 2}));
    TimelineDecoder decoder(whole);
    const std::vector<PulledFrame> frames = pullFrames(decoder);
    ASSERT_EQ(frames.size(), f.picturesA.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], (PulledFrame{f.picturesA[i].timeUS, f.picturesA[i].digest})) << i;
    }
    const std::vector<float> sound = pullLeft(decoder);
    // 4 s at 48 kHz gives 192,000 samples.
    ASSERT_EQ(sound.size(), 192'000u);
    const auto differs = std::mismatch(sound.begin(), sound.end(), f.soundA.begin());
    EXPECT_EQ(differs.first, sound.end()) << "first difference at sample " << (differs.first - sound.begin());

    const CutComposition quiet = AVFoundationCutPreview::wholeFile(test::silentLetterClip('C'), SourceClipID("C"));
    EXPECT_FALSE(quiet.hasAudio());
}

} // namespace
} // namespace morvane
