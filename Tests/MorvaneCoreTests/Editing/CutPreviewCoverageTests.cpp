/*
 * Tests the preview gate for a cut. A CutPreviewSnapshot reports whether every segment's clip can
 * play (isReady) and, once approved, whether the cut can be exported. A CutPreviewCoverage is
 * built from a ready snapshot and follows player ticks (observe) and seeks, recording which
 * stretches of the cut were watched. completion() succeeds only when the stretches cover the whole
 * duration and the coverage was never invalidated. A tick that breaks the timing rules, or a seek
 * outside the cut, invalidates the coverage for good. Errors are compared by their Case through
 * caseOf.
 */
#include "MorvaneCoreTests/Editing/CutReviewTestSupport.h"

namespace morvane::test {
namespace {

using Case = CutPreviewError::Case;

// A cut of `durationUS` made of one range on a playable clip.
CutPreviewSnapshot playableSnapshot(int64_t durationUS = 10'000'000) {
    // The member gets a local path hint because, as the next test shows, a segment with no path
    // hint counts as unavailable.
    const RecordingSequence sequence = memorySequence({{"a", durationUS}});
    SequenceMember member = sequence.members[0];
    member.location.localPathHint = "/media/a.mov";
    CutPreviewSnapshot snapshot;
    snapshot.cut.id = CutVariantID("cut");
    snapshot.cut.ranges = {R("a", 0, durationUS)};
    snapshot.cut.durationUS = durationUS;
    snapshot.segments = {CutPreviewSegment{snapshot.cut.ranges[0], member}};
    return snapshot;
}

// Readiness needs at least one segment and every segment playable. Export also needs approved, so
// a fresh ready snapshot cannot export yet.
TEST(CutPreviewSnapshotTest, ReadinessAndExportNeedEveryClipPlayableAndApproval) {
    CutPreviewSnapshot snapshot = playableSnapshot();
    EXPECT_TRUE(snapshot.isReady());
    EXPECT_FALSE(snapshot.canExport());
    snapshot.approved = true;
    EXPECT_TRUE(snapshot.canExport());

    CutPreviewSnapshot withoutPath = snapshot;
    withoutPath.segments[0].source.location.localPathHint.reset();
    CutPreviewSnapshot missing = snapshot;
    missing.segments[0].source.location.availability = SourceClipLocation::Availability::missing;
    // Each copy breaks its only segment in a different way. Both then report one unavailable
    // segment, and coverage refuses them with sourceUnavailable.
    for (const CutPreviewSnapshot& unplayable : {withoutPath, missing}) {
        EXPECT_EQ(unplayable.unavailableSegments().size(), 1u);
        EXPECT_FALSE(unplayable.isReady());
        EXPECT_FALSE(unplayable.canExport());
        EXPECT_EQ(caseOf<CutPreviewError>([&] { CutPreviewCoverage coverage(unplayable); }), Case::sourceUnavailable);
    }
    // With no segments the snapshot is not ready for a different reason, and coverage reports
    // emptyPlan rather than sourceUnavailable.
    CutPreviewSnapshot empty = snapshot;
    empty.segments.clear();
    EXPECT_FALSE(empty.isReady());
    EXPECT_EQ(caseOf<CutPreviewError>([&] { CutPreviewCoverage coverage(empty); }), Case::emptyPlan);
}

// 2.05 s is not a multiple of the 100 ms tick, so playPreview clamps its last tick. Twenty ticks
// reach 2.0 s, then one tick moves 50 ms while reporting 100 ms elapsed. That lead is within the
// allowed margin, so the coverage ends at exactly the duration.
TEST(CutPreviewCoverageTest, TicksFromStartToEndCompleteTheGate) {
    CutPreviewCoverage coverage(playableSnapshot(2'050'000));
    // Before any tick nothing is covered, so completion is refused.
    EXPECT_EQ(caseOf<CutPreviewError>([&] { coverage.completion(); }), Case::incompletePlayback);
    playPreview(coverage, 2'050'000);
    EXPECT_EQ(coverage.coveredUS(), 2'050'000);
    EXPECT_EQ(coverage.positionUS(), 2'050'000);
    // The completion carries a snapshot equal to the one the coverage was built from.
    EXPECT_EQ(coverage.completion().snapshot(), playableSnapshot(2'050'000));
}

// Each row: one tick after watching the first second; whether it is accepted.
TEST(CutPreviewCoverageTest, TickRulesAtTheirLimits) {
    struct Row {
        const char* name;
        int64_t positionUS;
        int64_t elapsedUS;
        bool playing;
        bool accepted;
    };
    // Every row starts from a fresh coverage that has watched 0 to 1 s. The rows bound elapsed
    // time to 0–2 s, paused or playing. They limit a forward move to elapsed plus 50 ms, allow no
    // forward move while paused, and allow no backward move without a seek.
    const int64_t last = 1'000'000;
    const Row rows[] = {
        {"elapsed of exactly two seconds", last + 2'000'000, 2'000'000, true, true},
        {"elapsed one microsecond over", last + 10, 2'000'001, true, false},
        {"lead of exactly elapsed plus 50 ms", last + 2'050'000, 2'000'000, true, true},
        {"lead one microsecond more", last + 2'050'001, 2'000'000, true, false},
        {"same position paused with no elapsed time", last, 0, false, true},
        {"same position playing", last, 100'000, true, true},
        {"same position after too long a gap", last, 2'000'001, false, false},
        {"negative elapsed time", last, -1, true, false},
        {"forward while paused", last + 100'000, 100'000, false, false},
        {"backwards without a seek", last - 1, 100'000, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CutPreviewCoverage coverage(playableSnapshot());
        playPreview(coverage, last);
        // An accepted tick moves the position to the reported one. A rejected tick throws
        // invalidPlayback, marks the coverage invalidated and leaves the position at 1 s.
        if (row.accepted) {
            coverage.observe(row.positionUS, row.elapsedUS, row.playing);
            EXPECT_FALSE(coverage.invalidated());
            EXPECT_EQ(coverage.positionUS(), row.positionUS);
        } else {
            EXPECT_EQ(caseOf<CutPreviewError>([&] { coverage.observe(row.positionUS, row.elapsedUS, row.playing); }),
                      Case::invalidPlayback);
            EXPECT_TRUE(coverage.invalidated());
            EXPECT_EQ(coverage.positionUS(), last);
        }
    }
}

// From 0.95 s, a tick to exactly 1 s is allowed and completes the coverage. A tick to 1 µs past
// the end is refused even though its lead is small.
TEST(CutPreviewCoverageTest, APositionAtTheEndIsAcceptedAndOneBeyondCloses) {
    CutPreviewCoverage coverage(playableSnapshot(1'000'000));
    playPreview(coverage, 950'000);
    coverage.observe(1'000'000, 50'000, true);
    EXPECT_EQ(coverage.coveredUS(), 1'000'000);
    EXPECT_EQ(caseOf<CutPreviewError>([&] { coverage.observe(1'000'001, 100'000, true); }), Case::invalidPlayback);
}

// Trace: watch 0–1 s, seek to 2 s (the jump covers nothing), then watch 2–3 s, so 2 s are covered
// with a hole at 1–2 s. Seeking back to 0.9 s and playing to 2.1 s covers 0.9–2.1 s, which joins
// both stretches into 3 s.
TEST(CutPreviewCoverageTest, AForwardSeekLeavesAHoleUntilItIsWatched) {
    CutPreviewCoverage coverage(playableSnapshot(3'000'000));
    playPreview(coverage, 1'000'000);
    coverage.seek(2'000'000);
    playPreview(coverage, 3'000'000);
    EXPECT_EQ(coverage.coveredUS(), 2'000'000);
    EXPECT_EQ(caseOf<CutPreviewError>([&] { coverage.completion(); }), Case::incompletePlayback);
    // Watching the hole again (and a bit of what was seen) fills it.
    coverage.seek(900'000);
    playPreview(coverage, 2'100'000);
    EXPECT_EQ(coverage.coveredUS(), 3'000'000);
    EXPECT_NO_THROW(coverage.completion());
}

// Duration 9 µs. Seek to 5 and tick to 9 with 4 µs elapsed, covering 5–9. Then seek to 0 and tick
// to 5, covering 0–5. The two stretches only touch at 5, yet they merge into 9 µs and completion
// succeeds.
TEST(CutPreviewCoverageTest, TouchingStretchesMerge) {
    CutPreviewCoverage coverage(playableSnapshot(9));
    coverage.seek(5);
    coverage.observe(9, 4, true);
    coverage.seek(0);
    coverage.observe(5, 5, true);
    EXPECT_EQ(coverage.coveredUS(), 9);
    EXPECT_NO_THROW(coverage.completion());
}

TEST(CutPreviewCoverageTest, SeeksOutsideTheCutCloseTheGateForGood) {
    // Targets of −1 and one past the end both invalidate. After that, even a valid seek to 0 or a
    // paused tick at 0 with no elapsed time is refused.
    for (const int64_t target : {int64_t{-1}, int64_t{1'000'001}}) {
        CutPreviewCoverage coverage(playableSnapshot(1'000'000));
        EXPECT_EQ(caseOf<CutPreviewError>([&] { coverage.seek(target); }), Case::invalidPlayback);
        EXPECT_TRUE(coverage.invalidated());
        EXPECT_EQ(caseOf<CutPreviewError>([&] { coverage.seek(0); }), Case::invalidPlayback);
        EXPECT_EQ(caseOf<CutPreviewError>([&] { coverage.observe(0, 0, false); }), Case::invalidPlayback);
    }
    // A seek to exactly the end is allowed and moves the position, but covers nothing.
    CutPreviewCoverage coverage(playableSnapshot(1'000'000));
    coverage.seek(1'000'000);
    EXPECT_EQ(coverage.positionUS(), 1'000'000);
    EXPECT_EQ(coverage.coveredUS(), 0);
}

// invalidate keeps the covered total, yet completion still refuses with incompletePlayback.
TEST(CutPreviewCoverageTest, AnInvalidatedCoverageNeverCompletes) {
    CutPreviewCoverage coverage(playableSnapshot(1'000'000));
    playPreview(coverage, 1'000'000);
    coverage.invalidate();
    EXPECT_EQ(coverage.coveredUS(), 1'000'000);
    EXPECT_EQ(caseOf<CutPreviewError>([&] { coverage.completion(); }), Case::incompletePlayback);
}

// what() gives a sentence for the interface that depends only on the case.
TEST(CutPreviewErrorTest, SentencesOfTheInterface) {
    EXPECT_STREQ(CutPreviewError(Case::invalidPlayback).what(), "The preview's playback could not be verified.");
    EXPECT_STREQ(CutPreviewError(Case::sourceUnavailable).what(),
                 "A clip this cut needs is missing. Relink it from the project window.");
}

} // namespace
} // namespace morvane::test
