/*
 * Runs the retake boundary validator on generated spoken clips and checks the evidence it returns:
 * whether it passed, its reason, and whether refined cut points land on probed video frame times.
 * The helpers derive the first take's proposal from the clip's sentence times. It runs from the
 * middle of the lead-in to the middle of the first gap, bounded by the clip's start and the second
 * sentence's start. Other tests cover a tone with no silence, sparse frames, rejected bounds, a
 * file swapped during validation, excerpt clamping at the clip edges, and cancellation through a
 * stop token or the ambient task context.
 */
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Transcription/UtteranceBoundary.h"
#include "MorvaneMedia/Boundary/AVFoundationRetakeBoundary.h"
#include "MorvaneMediaTests/Boundary/SpokenClips.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace morvane::test {
namespace {

// The default id "clip-1" is what the accepted case expects back as evidence.clipID; the "another
// clip" row overrides it to break the source match.
SourceMediaRange range(int64_t start, int64_t end, const std::string& clip = "clip-1") {
    return SourceMediaRange{SourceClipID(clip), start, end};
}

// A multiple of 100 ms (three frames at 30 fps) near the middle of a gap.
int64_t middle(int64_t a, int64_t b) { return ((a + b) / 2 + 50'000) / 100'000 * 100'000; }

// binary_search needs a sorted vector; probedFrameTimes sorts and deduplicates its result.
bool isFrameTime(const std::vector<int64_t>& frames, int64_t time) {
    return std::binary_search(frames.begin(), frames.end(), time);
}

// The first take removed: proposed from the middle of the lead-in to the
// middle of the first gap, bounded by the clip's start and the kept take.
struct FirstTake {
    SourceMediaRange proposed;
    int64_t lowerUS;
    int64_t upperUS;
};
FirstTake firstTake(const SpokenClip& clip) {
    // Example: first[0] = 700,000 gives a start of (350,000 + 50,000) / 100,000 * 100,000 =
    // 400,000. With first[1] = 2,130,000 and second[0] = 2,830,000, the end is 2,530,000 rounded
    // down to 2,500,000, safely inside the 0.7 s gap.
    return {range(middle(0, clip.first[0]), middle(clip.first[1], clip.second[0])), 0, clip.second[0]};
}

RetakeBoundaryEvidence validateFirstTake(const SpokenClip& clip, const SequenceMember& member) {
    const FirstTake take = firstTake(clip);
    // No word envelope is passed, so acceptance must come from measuring the audio itself.
    return AVFoundationRetakeBoundary().validate(member, take.proposed, take.lowerUS, take.upperUS, std::nullopt);
}

TEST(RetakeBoundaryValidator, SilentGapsGiveFrameTimedCutPointsByLocalRefinement) {
    const SpokenClip clip = spokenClip();
    const SequenceMember member = memberFor(clip.file);
    const FirstTake take = firstTake(clip);
    const RetakeBoundaryEvidence evidence = validateFirstTake(clip, member);
    ASSERT_TRUE(evidence.passed()) << evidence.reason;
    EXPECT_EQ(evidence.reason, RetakeBoundaryEvidence::acceptedReason(RetakeBoundaryEvidence::refinementBasis));
    EXPECT_EQ(evidence.clipID, "clip-1");
    EXPECT_EQ(evidence.fingerprint, member.source.fingerprint);
    EXPECT_EQ(evidence.proposedStartUS, take.proposed.startUS);
    const auto frames = probedFrameTimes(clip.file);
    EXPECT_TRUE(isFrameTime(frames, *evidence.startUS));
    EXPECT_TRUE(isFrameTime(frames, *evidence.endUS));
    // A 50 ms margin is required on every side: before the removed speech, after it, and before
    // the kept take's speech.
    EXPECT_LE(*evidence.startUS, clip.first[0] - 50'000);
    EXPECT_GE(*evidence.endUS, clip.first[1] + 50'000);
    EXPECT_LE(*evidence.endUS, clip.second[0] - 50'000);
}

TEST(RetakeBoundaryValidator, ANoiseFloorStillAcceptsWhereStrictSilenceFails) {
    // White noise at amplitude 0.01 fills each gap instead of digital silence.
    const SpokenClip clip = spokenClip("anoisesrc=r=48000:amplitude=0.01:color=white");
    const SequenceMember member = memberFor(clip.file);
    const RetakeBoundaryEvidence evidence = validateFirstTake(clip, member);
    ASSERT_TRUE(evidence.passed()) << evidence.reason;
    EXPECT_EQ(evidence.reason, RetakeBoundaryEvidence::acceptedReason(RetakeBoundaryEvidence::refinementBasis));
    const auto excerpt = AVFoundationRetakeBoundary::pcm(clip.file, firstTake(clip).proposed.startUS,
                                                         member.source.metadata.durationUS, {});
    // Converts the microsecond offset into a sample index at 16 kHz: 0.016 samples per µs. For
    // example, 250,000 µs after the excerpt start is sample 4,000.
    const int64_t index = std::llround(static_cast<double>(*evidence.startUS - excerpt.start) * 0.016);
    // The strict quiet check fails at the accepted start, so the acceptance cannot have come from
    // that check alone.
    EXPECT_FALSE(RetakeQuietGuard::isQuiet(excerpt.samples, index, 16'000, 80));
}

TEST(RetakeBoundaryValidator, EndsInContinuousSoundNeedATrustedWordEnvelope) {
    // A six-second steady 300 Hz sine with no silence anywhere, so local refinement finds no quiet
    // gap.
    const auto tone = mediaFixture("tone-6s.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "
                                                  "sine=frequency=300:sample_rate=48000 -t 6 -c:v libx264 -pix_fmt "
                                                  "yuv420p -c:a aac -ar 48000");
    const SequenceMember member = memberFor(tone);
    const SourceMediaRange proposed = range(1'000'000, 3'000'000);
    AVFoundationRetakeBoundary validator;
    const auto uncertain = RetakeBoundaryEvidence::uncertainReason;

    const auto none = validator.validate(member, proposed, 0, 5'000'000, std::nullopt);
    EXPECT_FALSE(none.passed());
    EXPECT_EQ(none.reason, uncertain);

    // The envelope sits 70 ms inside each proposed edge. The proposal is accepted unchanged on the
    // aligned basis: 1.0 s and 3.0 s are frames 30 and 90 at 30 fps.
    const auto aligned = validator.validate(member, proposed, 0, 5'000'000, std::make_pair(1'070'000, 2'930'000));
    ASSERT_TRUE(aligned.passed()) << aligned.reason;
    EXPECT_EQ(aligned.reason, RetakeBoundaryEvidence::acceptedReason(RetakeBoundaryEvidence::alignedBasis));
    EXPECT_EQ(*aligned.startUS, 1'000'000);
    EXPECT_EQ(*aligned.endUS, 3'000'000);

    // With only 50 ms between the envelope and each edge, the same proposal is refused as
    // uncertain.
    const auto close = validator.validate(member, proposed, 0, 5'000'000, std::make_pair(1'050'000, 2'950'000));
    EXPECT_FALSE(close.passed());
    EXPECT_EQ(close.reason, uncertain);
}

TEST(RetakeBoundaryValidator, SnappingToSparseFramesLeavesTheGuard) {
    // At 1 fps, frame times are a whole second apart, so snapping can move an edge by up to half a
    // second.
    const SpokenClip clip = spokenClip("anullsrc=r=48000:cl=mono", 1);
    const FirstTake take = firstTake(clip);
    const auto evidence = validateFirstTake(clip, memberFor(clip.file));
    EXPECT_FALSE(evidence.passed());
    // Rounds the proposed end to the nearest second. For example, 2,500,000 becomes 3,000,000,
    // which crosses the kept take's start. The start of 400,000 rounds to 0.
    const int64_t end = (take.proposed.endUS + 500'000) / 1'000'000 * 1'000'000;
    EXPECT_EQ(evidence.reason, RetakeBoundaryEvidence::snappingReason(0, end));
}

TEST(RetakeBoundaryValidator, BadBoundsGiveEvidenceWithoutOpeningTheFile) {
    SequenceMember member = memberFor(spokenClip().file);
    // With a missing path, any attempt to read the file could not yield the bounds reason, so each
    // row proves the check happens first.
    member.location.localPathHint = "/nonexistent/talk.mp4";
    const int64_t duration = member.source.metadata.durationUS;
    SequenceMember pathless = member;
    pathless.location.localPathHint.reset();
    struct Row {
        std::string name;
        SequenceMember member;
        SourceMediaRange proposed;
        int64_t lower, upper;
    };
    // Each row breaks one bound, mostly by a single microsecond, so an off-by-one in the
    // comparisons would let that row through.
    const std::vector<Row> rows{
        {"start below lower", member, range(999'999, 2'000'000), 1'000'000, 3'000'000},
        {"end above upper", member, range(1'000'000, 3'000'001), 1'000'000, 3'000'000},
        {"another clip", member, range(1'000'000, 2'000'000, "other"), 0, 3'000'000},
        {"negative lower", member, range(1'000'000, 2'000'000), -1, 3'000'000},
        {"upper past the duration", member, range(1'000'000, 2'000'000), 0, duration + 1},
        {"no path", pathless, range(1'000'000, 2'000'000), 0, 3'000'000},
    };
    for (const Row& row : rows) {
        const auto evidence = AVFoundationRetakeBoundary().validate(row.member, row.proposed, row.lower, row.upper, std::nullopt);
        EXPECT_FALSE(evidence.passed()) << row.name;
        EXPECT_EQ(evidence.reason, "Invalid/missing source or protected-neighbor bounds.") << row.name;
        EXPECT_EQ(evidence.proposedStartUS, row.proposed.startUS) << row.name;
    }
}

TEST(RetakeBoundaryValidator, AFileReplacedMeanwhileIsRefused) {
    TemporaryDirectory folder;
    const auto copy = folder / "talk.mp4";
    std::filesystem::copy_file(spokenClip().file, copy);
    const SequenceMember member = memberFor(copy);
    const FirstTake take = firstTake(spokenClip());
    const auto other = spokenClip("anoisesrc=r=48000:amplitude=0.01:color=white").file;
    // The hook overwrites the file at the path it receives with the noise-gap clip, so its content
    // no longer matches the member's stored fingerprint.
    AVFoundationRetakeBoundary replacing([&](const std::filesystem::path& path) {
        std::filesystem::copy_file(other, path, std::filesystem::copy_options::overwrite_existing);
    });
    try {
        replacing.validate(member, take.proposed, take.lowerUS, take.upperUS, std::nullopt);
        // Reached only if validate returned instead of throwing sourceChanged.
        ADD_FAILURE() << "accepted";
    } catch (const UtteranceBoundaryError& error) {
        EXPECT_EQ(error.kase, UtteranceBoundaryError::Case::sourceChanged);
    }
    SequenceMember stale = member;
    // A made-up 64-character fingerprint that differs from the real file's, so validate must
    // refuse it even without the replacing hook.
    stale.source.fingerprint = std::string(64, 'a');
    EXPECT_THROW(AVFoundationRetakeBoundary().validate(stale, take.proposed, take.lowerUS, take.upperUS, std::nullopt),
                 UtteranceBoundaryError);
}

TEST(RetakeBoundaryValidator, ExcerptsStopAtTheClipEdges) {
    const SpokenClip clip = spokenClip();
    // The excerpts reach 600 ms either side of the given time, clamped to the clip. At 100 ms the
    // window is 0 to 700 ms, which is 11,200 samples at 16 kHz. Near the end it is endUS - 700 ms
    // to endUS.
    const auto atStart = AVFoundationRetakeBoundary::pcm(clip.file, 100'000, clip.endUS, {});
    EXPECT_EQ(atStart.start, 0);
    EXPECT_EQ(atStart.samples.size(), 11'200u);
    EXPECT_TRUE(std::none_of(atStart.samples.begin(), atStart.samples.end(), [](float s) { return std::isnan(s); }));
    const auto atEnd = AVFoundationRetakeBoundary::pcm(clip.file, clip.endUS - 100'000, clip.endUS, {});
    EXPECT_EQ(atEnd.start, clip.endUS - 700'000);
    EXPECT_EQ(atEnd.samples.size(), 11'200u);
    // The middle of an excerpt is decoded sound.
    const auto middleOf = AVFoundationRetakeBoundary::pcm(clip.file, clip.second[0] + 300'000, clip.endUS, {});
    // Away from both edges the full 1.2 s window is returned, which is 19,200 samples.
    ASSERT_EQ(middleOf.samples.size(), 19'200u);
    // Only the middle is checked for NaN: 400 samples, 25 ms, are skipped at each end.
    EXPECT_TRUE(std::none_of(middleOf.samples.begin() + 400, middleOf.samples.end() - 400,
                             [](float s) { return std::isnan(s); }));
    // The window starts 300 ms after second[0] and spans the second sentence's speech, so a peak
    // above 0.05 shows real decoded sound.
    EXPECT_GT(*std::max_element(middleOf.samples.begin(), middleOf.samples.end()), 0.05f);
}

TEST(RetakeBoundaryValidator, ACancelledTaskEndsWithCancellation) {
    const SpokenClip clip = spokenClip();
    const SequenceMember member = memberFor(clip.file);
    std::stop_source stop;
    // The stop is requested before any call, so both calls must throw rather than finish.
    stop.request_stop();
    EXPECT_THROW(AVFoundationRetakeBoundary::pcm(clip.file, 1'000'000, clip.endUS, stop.get_token()), CancellationError);
    // validate takes no token, so it has to pick up the stopped token from the task context this
    // scope installs.
    TaskContext::Scope scope(TaskContext::current().withStopToken(stop.get_token()));
    const FirstTake take = firstTake(clip);
    EXPECT_THROW(AVFoundationRetakeBoundary().validate(member, take.proposed, take.lowerUS, take.upperUS, std::nullopt),
                 CancellationError);
}

} // namespace
} // namespace morvane::test
