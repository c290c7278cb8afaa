/*
 * Checks how AVFoundationCutPreview::prepare turns cut segments into a CutComposition, and how
 * CutComposition::assemble applies its rules without any files. The cut's ranges are placed back
 * to back on the output timeline, and each distinct source clip is inspected once. Progress is
 * reported per clip, and refusals surface as CutPreviewError cases. CountingInspector wraps the
 * real inspector so tests can count inspections. The letter-clip pair is built once and shared.
 * Further tests cover silent and rotated sources, a stop token installed through TaskContext, and
 * preparing straight from a CutPreviewSnapshot.
 */
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMediaTests/Audio/AudioTestSupport.h"
#include "MorvaneMediaTests/Composition/CompositionTestSupport.h"
#include "MorvaneMediaTests/Inspection/InspectionFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>

namespace morvane {
namespace {

using test::segmentOf;

// Passes every inspect call through to the real AVFoundation inspector and counts it, so a test
// can tell how many files prepare actually opened.
class CountingInspector final : public MediaInspectionClient {
public:
    SourceClipImport inspect(const Location& location, std::stop_token stop) override {
        ++inspections;
        return inner.inspect(location, std::move(stop));
    }
    AVFoundationMediaInspector inner;
    std::atomic<int> inspections{0};
};

// Returns the case of a thrown CutPreviewError, or nullopt when the work finishes; any other
// exception passes through to the test.
std::optional<CutPreviewError::Case> previewErrorOf(const std::function<void()>& work) {
    return test::errorCaseOf<CutPreviewError>(work);
}

struct Clips {
    SequenceMember a = test::memberFor(test::letterClip('A'), "clip-A");
    SequenceMember b = test::memberFor(test::letterClip('B'), "clip-B");
};

// A function-local static is built on first use and then shared by every test here, so the two
// members are created once per run.
const Clips& clips() {
    static const Clips shared;
    return shared;
}

// The range lengths 2,000,000 + 500,000 + 400,000 add up to the requested 2,900,000. A appears
// twice, yet it must be inspected only once.
TEST(CutComposition, PlacesRangesBackToBackAndChecksEachClipOnce) {
    const auto& [a, b] = clips();
    CountingInspector inspector;
    std::vector<std::pair<int64_t, int64_t>> calls;
    const std::vector<CutPreviewSegment> segments = {segmentOf(a, 1'000'000, 3'000'000),
                                                     segmentOf(b, 500'000, 1'000'000),
                                                     segmentOf(a, 0, 400'000)};
    PreparedCutPreview prepared = AVFoundationCutPreview::prepare(
        segments, 2'900'000, inspector, [&](int64_t done, int64_t count) { calls.emplace_back(done, count); });

    // Progress counts distinct clips, not segments: there is an opening call at 0 of 2, then one
    // call after each of the two clips.
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{0, 2}, {1, 2}, {2, 2}}));
    EXPECT_EQ(inspector.inspections, 2);
    const CutComposition& composition = prepared.composition();
    ASSERT_EQ(composition.clips.size(), 2u);
    EXPECT_EQ(composition.clips[0].clipID, a.source.id);
    EXPECT_EQ(composition.clips[1].clipID, b.source.id);
    EXPECT_EQ(composition.clips[0].sourceDurationUS, a.source.metadata.durationUS);
    // Each segment reads as clip, source start, length and place: the third range is A from 0 for
    // 400,000, placed at 2,000,000 + 500,000 = 2,500,000.
    EXPECT_EQ(composition.segments,
              (std::vector<CutComposition::Segment>{{a.source.id, 1'000'000, 2'000'000, 0},
                                                    {b.source.id, 500'000, 500'000, 2'000'000},
                                                    {a.source.id, 0, 400'000, 2'500'000}}));
    EXPECT_EQ(composition.durationUS, 2'900'000);
    EXPECT_EQ(composition.audioFormat, (AudioFormat{48'000, 2}));
    EXPECT_FALSE(composition.deepColor);
    EXPECT_EQ(composition.codedWidth, 320);
    EXPECT_EQ(composition.codedHeight, 240);
    // There is one scoped URL per distinct clip. close releases them, and the composition is still
    // readable afterwards.
    EXPECT_EQ(prepared.scopedURLs().size(), 2u);
    prepared.close();
    // A second close must be harmless.
    prepared.close();
    EXPECT_TRUE(prepared.scopedURLs().empty());
    EXPECT_EQ(prepared.composition().segments.size(), 3u);
}

// The lambda copies the segments and duration into the returned closure, so previewErrorOf can run
// it later.
TEST(CutComposition, RefusesCutsItCannotPlayExactly) {
    const auto& [a, b] = clips();
    AVFoundationMediaInspector inspector;
    const int64_t end = a.source.metadata.durationUS;
    using Case = CutPreviewError::Case;
    const auto prepare = [&](std::vector<CutPreviewSegment> segments, int64_t durationUS) {
        return [&inspector, segments = std::move(segments), durationUS] {
            AVFoundationCutPreview::prepare(segments, durationUS, inspector);
        };
    };
    SequenceMember missing = b;
    missing.location.availability = SourceClipLocation::Availability::missing;
    SequenceMember changed = b;
    // The member's stored fingerprint is overwritten, so it no longer describes the file on disk.
    changed.source.fingerprint = std::string(64, '0');
    SequenceMember otherSize = test::memberFor(test::portraitClip(), "clip-P");

    // An empty cut is refused as sourceUnavailable, not invalidPlayback.
    EXPECT_EQ(previewErrorOf(prepare({}, 0)), Case::sourceUnavailable);
    EXPECT_EQ(previewErrorOf(prepare({segmentOf(a, 0, 100'000), segmentOf(missing, 0, 100'000)}, 200'000)),
              Case::sourceUnavailable);
    EXPECT_EQ(previewErrorOf(prepare({segmentOf(changed, 0, 100'000)}, 100'000)), Case::sourceUnavailable);
    // A clip with a different picture size cannot join the cut.
    EXPECT_EQ(previewErrorOf(prepare({segmentOf(a, 0, 100'000), segmentOf(otherSize, 0, 100'000)}, 200'000)),
              Case::sourceUnavailable);
    // The example cut with a length that does not add up.
    EXPECT_EQ(previewErrorOf(prepare({segmentOf(a, 1'000'000, 3'000'000), segmentOf(b, 500'000, 1'000'000)},
                                     2'400'000)),
              Case::invalidPlayback);
    // Ending exactly at the file's end is whole; a microsecond more is not.
    EXPECT_NO_THROW(prepare({segmentOf(a, end - 40'000, end)}, 40'000)());
    // One microsecond past the file's duration makes the range run beyond the source.
    EXPECT_EQ(previewErrorOf(prepare({segmentOf(a, end - 40'000, end + 1)}, 40'001)), Case::invalidPlayback);
    // A range naming a clip no member of the cut brings.
    CutPreviewSegment stray = segmentOf(a, 0, 100'000);
    stray.range.sourceClipID = SourceClipID("clip-Z");
    EXPECT_EQ(previewErrorOf(prepare({stray}, 100'000)), Case::sourceUnavailable);
}

// The clips are built by hand with a 2,000,000 µs duration each. B's optional field is empty,
// which matters once a sound format is requested.
TEST(CutComposition, AssemblyRulesWithoutFiles) {
    using Clip = CutComposition::Clip;
    const std::vector<Clip> clips = {Clip{SourceClipID("A"), "/a.mp4", 0, 1, 2'000'000},
                                     Clip{SourceClipID("B"), "/b.mp4", 0, std::nullopt, 2'000'000}};
    const auto range = [](const char* id, int64_t start, int64_t end) {
        return SourceMediaRange{SourceClipID(id), start, end};
    };
    const std::optional<AudioFormat> sound = AudioFormat{48'000, 2};
    // The ranges are 2,000,000 + 5 = 2,000,005 long. segmentAt is half-open: the join itself
    // belongs to the second range, and the total duration maps to no segment.
    const auto assembled = CutComposition::assemble(clips, {range("A", 0, 2'000'000), range("B", 5, 10)}, 2'000'005,
                                                    std::nullopt);
    EXPECT_EQ(assembled.segments.back().placedAtUS, 2'000'000);
    EXPECT_EQ(assembled.segmentAt(1'999'999), 0u);
    EXPECT_EQ(assembled.segmentAt(2'000'000), 1u);
    EXPECT_EQ(assembled.segmentAt(2'000'005), std::nullopt);

    struct Refused {
        std::vector<SourceMediaRange> ranges;
        int64_t durationUS;
        std::optional<AudioFormat> audio;
        CutPreviewError::Case expected;
    };
    // The cases are refused in order: a negative start, an end past A's 2,000,000, clip B when
    // sound is requested, an unknown clip C (the only one reported as sourceUnavailable), and a
    // duration of 11 for a 10 µs range.
    const std::vector<Refused> cases = {
        {{range("A", -1, 10)}, 11, std::nullopt, CutPreviewError::Case::invalidPlayback},
        {{range("A", 0, 2'000'001)}, 2'000'001, std::nullopt, CutPreviewError::Case::invalidPlayback},
        {{range("B", 0, 10)}, 10, sound, CutPreviewError::Case::invalidPlayback},
        {{range("C", 0, 10)}, 10, std::nullopt, CutPreviewError::Case::sourceUnavailable},
        {{range("A", 0, 10)}, 11, std::nullopt, CutPreviewError::Case::invalidPlayback},
    };
    for (const Refused& refused : cases) {
        EXPECT_EQ(previewErrorOf([&] { CutComposition::assemble(clips, refused.ranges, refused.durationUS, refused.audio); }),
                  refused.expected);
    }
}

// A silent source yields a composition without audio. A rotated source's display matrix is carried
// over.
TEST(CutComposition, CutWithoutSoundAndRotatedMatrixCarryOver) {
    AVFoundationMediaInspector inspector;
    const SequenceMember silent = test::memberFor(test::silentLetterClip('C'), "clip-C");
    const PreparedCutPreview quiet =
        AVFoundationCutPreview::prepare({segmentOf(silent, 0, 1'000'000)}, 1'000'000, inspector);
    EXPECT_FALSE(quiet.composition().hasAudio());
    EXPECT_FALSE(quiet.composition().clips[0].audioStreamIndex);

    const SequenceMember rotated = test::memberFor(test::rotatedClip(), "clip-R");
    const PreparedCutPreview turned =
        AVFoundationCutPreview::prepare({segmentOf(rotated, 0, 500'000)}, 500'000, inspector);
    const auto& matrix = turned.composition().displayMatrix;
    // The matrix is 16.16 fixed point, so 0x10000 is 1.0. A quarter turn zeroes the diagonal and
    // puts ±1 off it; abs ignores the direction of the turn.
    EXPECT_EQ(matrix[0], 0);
    EXPECT_EQ(std::abs(matrix[1]), 0x10000);
    EXPECT_EQ(std::abs(matrix[3]), 0x10000);
    EXPECT_EQ(matrix[4], 0);
}

// The stop token reaches prepare only through the TaskContext scope. The progress callback
// requests the stop once the first of two clips is done, so prepare throws CancellationError
// instead of finishing.
TEST(CutComposition, StopsWhenTheTaskIsCancelledWhileCheckingClips) {
    const auto& [a, b] = clips();
    AVFoundationMediaInspector inspector;
    std::stop_source stop;
    const TaskContext::Scope scope(TaskContext().withStopToken(stop.get_token()));
    EXPECT_THROW(AVFoundationCutPreview::prepare({segmentOf(a, 0, 100'000), segmentOf(b, 0, 100'000)}, 200'000,
                                                 inspector,
                                                 [&](int64_t done, int64_t) {
                                                     if (done == 1) stop.request_stop();
                                                 }),
                 CancellationError);
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

// Preparing from a snapshot must give the same segments as preparing its segments and duration
// directly.
TEST(CutComposition, ASnapshotPlaysOnlyWhenEveryClipCanPlay) {
    const auto& [a, b] = clips();
    CutPreviewSnapshot snapshot;
    snapshot.segments = {segmentOf(a, 1'000'000, 3'000'000), segmentOf(b, 500'000, 1'000'000)};
    snapshot.cut.durationUS = 2'500'000;
    CountingInspector inspector;
    const PreparedCutPreview prepared = AVFoundationCutPreview::prepare(snapshot, inspector);
    EXPECT_EQ(prepared.composition().segments,
              AVFoundationCutPreview::prepare(snapshot.segments, 2'500'000, inspector).composition().segments);
    EXPECT_EQ(prepared.composition().durationUS, 2'500'000);

    // A clip gone missing, or nothing to play: refused before any file is
    // inspected.
    CutPreviewSnapshot missing = snapshot;
    missing.segments[1].source.location.availability = SourceClipLocation::Availability::missing;
    CutPreviewSnapshot empty = snapshot;
    empty.segments.clear();
    // Each refused snapshot gets a fresh counter, so a zero count proves that prepare refused it
    // before inspecting any file.
    for (const CutPreviewSnapshot& refused : {missing, empty}) {
        CountingInspector untouched;
        EXPECT_EQ(test::errorCaseOf<CutPreviewError>([&] { AVFoundationCutPreview::prepare(refused, untouched); }),
                  CutPreviewError::Case::sourceUnavailable);
        EXPECT_EQ(untouched.inspections, 0);
    }
}

} // namespace
} // namespace morvane
