/*
 * Tests the pure cut plan functions: plan identity, the clean cut builder, range arithmetic,
 * utterance boundary trims and snapshot value helpers. Plan identity hashes a canonical JSON text
 * that lists each range together with its source clip's fingerprint, algorithm and duration. The
 * builder removes utterance media from the included clips and checks its own output against that
 * identity. Failures are checked by error case through caseOf rather than by message.
 */
#include "MorvaneCoreTests/Editing/CutPlanTestSupport.h"

#include "MorvaneCore/Editing/CutTranscriptDuration.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"
#include "MorvaneCore/Transcription/UtteranceBoundary.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace morvane::test {
namespace {

using CleanCase = CleanCutError::Case;
using CreatorCase = CreatorCutError::Case;
using BoundaryCase = UtteranceBoundaryError::Case;

// This is the SHA-256 hex of the canonical text of a plan with no ranges, as the first identity
// test asserts. It is reused wherever a test expects an empty plan.
constexpr const char* kEmptyPlanHash = "6d9c4f80352439a8991049582b6b01017d2244cd9def85de48f6420a238859c6";

// Discards the identity that identify returns and keeps only the thrown CleanCutError case, or
// nullopt on success.
std::optional<CleanCase> identifyError(const std::vector<SourceMediaRange>& ranges, const RecordingSequence& sequence) {
    return caseOf<CleanCutError>([&] { CleanCutPlan::identify(ranges, sequence); });
}

// ---------------------------------------------------------------------------
// Plan identity

TEST(CutPlanIdentity, HashesTheCanonicalTextByteForByte) {
    // The canonical text has its keys in sorted order and no whitespace.
    EXPECT_EQ(sha256Hex(R"({"ranges":[],"version":1})"), kEmptyPlanHash);
    // With and without included members, an empty plan has the same identity.
    EXPECT_EQ(CleanCutPlan::identify({}, memorySequence({})), (CutPlanIdentity{0, kEmptyPlanHash}));
    EXPECT_EQ(CleanCutPlan::identify({}, memorySequence({{"A", 10, false}})), (CutPlanIdentity{0, kEmptyPlanHash}));

    // The slash in the clip id shows that the canonical text escapes "/" as "\/". The short
    // fingerprint "f" keeps the expected text writable by hand.
    RecordingSequence sequence = memorySequence({{"a/b", 10}});
    sequence.members[0].source.fingerprint = "f";
    const std::string text =
        R"({"ranges":[{"clipID":"a\/b","endUS":2,"fingerprint":"f","fingerprintAlgorithm":"sha256",)"
        R"("sourceDurationUS":10,"startUS":0}],"version":1})";
    // The entry carries sourceDurationUS 10, taken from the member's metadata rather than from the
    // range.
    EXPECT_EQ(sha256Hex(text), "1ca8d25da407d9873717dfc4b5a8337b2c891290bb6639ab92f805176ef7cc80");
    // The identity duration is the summed range length: 2 − 0 = 2.
    EXPECT_EQ(CleanCutPlan::identify({R("a/b", 0, 2)}, sequence),
              (CutPlanIdentity{2, "1ca8d25da407d9873717dfc4b5a8337b2c891290bb6639ab92f805176ef7cc80"}));
}

TEST(CutPlanIdentity, AcceptsRangesUpToTheClipEndAndKeepsTouchingRangesApart) {
    // X is excluded and sits between A and B; ranges that skip it are accepted.
    const RecordingSequence sequence = memorySequence({{"A", 10'000'000}, {"X", 5, false}, {"B", 4'000'000}});
    // Ranges that end exactly at the clip duration are accepted: 10,000,000 + 4,000,000 =
    // 14,000,000.
    const auto whole = CleanCutPlan::identify({R("A", 0, 10'000'000), R("B", 0, 4'000'000)}, sequence);
    EXPECT_EQ(whole.duration, 14'000'000);
    EXPECT_EQ(whole.hash.size(), 64u);
    // The hash must be 64 lowercase hex characters.
    EXPECT_EQ(whole.hash.find_first_not_of("0123456789abcdef"), std::string::npos);

    // identify does not merge touching ranges. Here [0,5) and [5,10) give the same 10 µs as
    // [0,10), but the text lists two entries, so the hash differs.
    const auto split = CleanCutPlan::identify({R("A", 0, 5), R("A", 5, 10)}, sequence);
    const auto merged = CleanCutPlan::identify({R("A", 0, 10)}, sequence);
    EXPECT_EQ(split.duration, merged.duration);
    EXPECT_NE(split.hash, merged.hash);
}

TEST(CutPlanIdentity, RefusesEveryBrokenRule) {
    const RecordingSequence sequence = memorySequence({{"A", 100}, {"X", 100, false}, {"B", 100}});
    RecordingSequence noFingerprint = sequence;
    noFingerprint.members[0].source.fingerprint.clear();
    RecordingSequence noAlgorithm = sequence;
    noAlgorithm.members[2].source.fingerprintAlgorithm.clear();
    // Two clips of maximum length let the summed duration, max + 1, overflow int64.
    const int64_t max = std::numeric_limits<int64_t>::max();
    RecordingSequence huge = memorySequence({{"A", max}, {"B", max}});

    // Each case breaks exactly one rule. "Overlap" shares microsecond 49. "Backwards" lists a
    // later range before an earlier one. An end of 101 passes A's duration of 100. A range with
    // equal start and end is empty.
    const struct {
        const char* name;
        std::vector<SourceMediaRange> ranges;
        RecordingSequence sequence;
    } cases[] = {
        {"overlap within a clip", {R("A", 0, 50), R("A", 49, 60)}, sequence},
        {"clips out of order", {R("B", 0, 10), R("A", 0, 10)}, sequence},
        {"backwards within a clip", {R("A", 50, 60), R("A", 0, 10)}, sequence},
        {"excluded member", {R("X", 0, 10)}, sequence},
        {"unknown clip", {R("Z", 0, 10)}, sequence},
        {"1 us past the duration", {R("A", 0, 101)}, sequence},
        {"empty fingerprint", {R("A", 0, 10)}, noFingerprint},
        {"empty algorithm", {R("A", 0, 10), R("B", 0, 10)}, noAlgorithm},
        {"duration overflow", {R("A", 0, max), R("B", 0, 1)}, huge},
        {"empty range written by hand", {R("A", 5, 5)}, sequence},
        {"no included member", {R("A", 0, 10)}, memorySequence({{"A", 100, false}})},
    };
    // Every case must fail with invalidPlan; the case name is printed on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(identifyError(c.ranges, c.sequence), CleanCase::invalidPlan) << c.name;
    }
}

TEST(CutPlanIdentity, HashFollowsTheMediaTheRangesCut) {
    const RecordingSequence sequence = memorySequence({{"A", 100}, {"B", 100}});
    const std::vector<SourceMediaRange> plan{R("A", 0, 10), R("B", 0, 10)};
    const std::string original = CleanCutPlan::identify(plan, sequence).hash;

    // B's fingerprint, algorithm or duration is changed one at a time while the ranges stay the
    // same. A duration of 101 still covers the end at 10, so identify succeeds and only the hash
    // can differ.
    for (int field = 0; field < 3; ++field) {
        RecordingSequence changed = sequence;
        SourceClip& clip = changed.members[1].source;
        if (field == 0) clip.fingerprint = "other";
        if (field == 1) clip.fingerprintAlgorithm = "sha1";
        if (field == 2) clip.metadata.durationUS = 101;
        EXPECT_NE(CleanCutPlan::identify(plan, changed).hash, original) << field;
    }
    // Reordering the clips makes the same plan break the order rule.
    RecordingSequence reordered = sequence;
    // After the swap B comes first, but the plan still lists A before B.
    std::swap(reordered.members[0], reordered.members[1]);
    EXPECT_EQ(identifyError(plan, reordered), CleanCase::invalidPlan);
}

// ---------------------------------------------------------------------------
// AI clean cut builder

ReviewUtterance utterance(const std::string& id, std::vector<SourceMediaRange> ranges) {
    // The fourth field is left empty.
    return ReviewUtterance{id, "text " + id, std::move(ranges), {}};
}

// The application is created with applied set to true; build decides whether it stays applied.
CleanCutApplication removing(const std::string& recommendation, std::set<std::string> ids) {
    return CleanCutApplication{recommendation, "cand", std::nullopt, std::move(ids), true};
}

class CutPlanBuilder : public ::testing::Test {
protected:
    // A lasts 10,000 µs, X is excluded, and B lasts 5,000 µs.
    RecordingSequence sequence = memorySequence({{"A", 10'000}, {"X", 10'000, false}, {"B", 5'000}});
    std::vector<ReviewUtterance> utterances{
        utterance("u1", {R("A", 1'000, 2'000)}),
        utterance("u2", {R("A", 2'000, 3'000)}),   // touches u1
        utterance("u3", {R("A", 5'000, 6'000)}),
        utterance("u4", {R("A", 5'500, 7'000)}),   // overlaps u3
        utterance("u5", {R("B", 1'000, 2'000)}),
        utterance("u6", {R("B", 3'000, 4'000)}),
    };
    // Context span c1, [3,500, 4,500) on B, overlaps u6's [3,000, 4,000).
    std::vector<ReviewContextSpan> context{{"c1", R("B", 3'500, 4'500), false}};
};

TEST_F(CutPlanBuilder, WithoutApplicationsKeepsEveryIncludedClipWhole) {
    // An application marked not applied removes nothing and is returned unchanged.
    const std::vector<CleanCutApplication> notApplied{{"r", std::nullopt, std::nullopt, {"u1"}, false}};
    const CleanCutPlan plan = CleanCutPlan::build(sequence, utterances, context, {}, notApplied);
    // Each included clip stays whole; the excluded X gets no range.
    EXPECT_EQ(plan.ranges, (std::vector<SourceMediaRange>{R("A", 0, 10'000), R("B", 0, 5'000)}));
    EXPECT_EQ(plan.applications, notApplied);
    // The duration and hash that build stores must match identify run on its own ranges.
    EXPECT_EQ(CutPlanIdentity(plan.durationUS, plan.hash), CleanCutPlan::identify(plan.ranges, sequence));
}

TEST_F(CutPlanBuilder, RefusesApplicationsThatWouldCutSharedOrProtectedMedia) {
    const std::vector<CleanCutApplication> applications{
        removing("touching neighbours only", {"u1", "u2"}),
        removing("shares media with a neighbour", {"u3"}),
        removing("shares media with a context span", {"u6"}),
        removing("names a protected line", {"u5", "u2"}),
        removing("names no utterance", {"ghost"}),
    };
    // The fourth argument protects u5. u1 and u2 only touch, so they stay applied. u3 overlaps u4,
    // u6 overlaps c1, and the fourth application names u5, so those three are refused. "ghost"
    // stays applied but removes nothing.
    const CleanCutPlan plan = CleanCutPlan::build(sequence, utterances, context, {"u5"}, applications);
    std::vector<bool> applied;
    for (const auto& application : plan.applications) applied.push_back(application.applied);
    EXPECT_EQ(applied, (std::vector<bool>{true, false, false, false, true}));
    // Only u1 and u2 go; touching removed ranges leave no empty piece between.
    EXPECT_EQ(plan.ranges, (std::vector<SourceMediaRange>{R("A", 0, 1'000), R("A", 3'000, 10'000), R("B", 0, 5'000)}));
}

TEST_F(CutPlanBuilder, RemovesTheUnionOnceAndMayRemoveEverything) {
    const std::vector<ReviewUtterance> whole{utterance("a", {R("A", 0, 6'000)}), utterance("b", {R("A", 6'000, 10'000)}),
                                             utterance("c", {R("B", 0, 5'000)})};
    // Both applications name b. The union of [0, 6,000) and [6,000, 10,000) is removed once, which
    // clears all of A.
    const CleanCutPlan twice = CleanCutPlan::build(
        sequence, whole, {}, {}, {removing("r1", {"a", "b"}), removing("r2", {"b"})});
    EXPECT_EQ(twice.ranges, (std::vector<SourceMediaRange>{R("B", 0, 5'000)}));

    // Removing every utterance leaves no ranges, zero duration and the empty plan hash.
    const CleanCutPlan empty = CleanCutPlan::build(sequence, whole, {}, {}, {removing("r", {"a", "b", "c"})});
    EXPECT_TRUE(empty.ranges.empty());
    EXPECT_EQ(empty.durationUS, 0);
    EXPECT_EQ(empty.hash, kEmptyPlanHash);
}

TEST_F(CutPlanBuilder, RefusesBadInputsAndUnplayableSources) {
    const auto buildError = [&](const RecordingSequence& s, const std::vector<ReviewUtterance>& u,
                                const std::vector<ReviewContextSpan>& c) {
        // These calls pass no protected ids and no applications, so only the input checks run.
        return caseOf<CleanCutError>([&] { CleanCutPlan::build(s, u, c, {}, {}); });
    };
    RecordingSequence draft = sequence;
    draft.status = RecordingSequence::Status::draft;
    // A draft sequence is refused even though its clips are valid.
    EXPECT_EQ(buildError(draft, utterances, context), CleanCase::invalidPlan);
    // An utterance with no ranges is refused.
    EXPECT_EQ(buildError(sequence, {utterance("u", {})}, {}), CleanCase::invalidPlan);
    // Utterance media on an excluded clip is refused.
    EXPECT_EQ(buildError(sequence, {utterance("u", {R("X", 0, 10)})}, {}), CleanCase::invalidPlan);
    // Context media on an excluded clip is refused, as is context media past a clip's end (5,001 >
    // 5,000) in the next check.
    EXPECT_EQ(buildError(sequence, {}, {{"c", R("X", 0, 10), false}}), CleanCase::invalidPlan);
    EXPECT_EQ(buildError(sequence, {}, {{"c", R("B", 0, 5'001), true}}), CleanCase::invalidPlan);

    for (auto availability : {SourceClipLocation::Availability::unvalidated, SourceClipLocation::Availability::missing,
                              SourceClipLocation::Availability::ambiguous}) {
        RecordingSequence unplayable = sequence;
        // Member 2 is the included clip B; each of these three states makes it unplayable.
        unplayable.members[2].location.availability = availability;
        EXPECT_EQ(buildError(unplayable, utterances, context), CleanCase::sourceUnavailable);
    }
    // An excluded clip's availability does not matter.
    RecordingSequence excludedMissing = sequence;
    excludedMissing.members[1].location.availability = SourceClipLocation::Availability::missing;
    EXPECT_EQ(buildError(excludedMissing, utterances, context), std::nullopt);
}

// ---------------------------------------------------------------------------
// Range arithmetic

TEST(CutPlanRanges, SubtractKeepsOrderAndSplits) {
    // The first argument is removed from the second, and the second's order is kept. Here [0,10)
    // minus [2,4) splits into [0,2) and [4,10). A range that only touches the cut stays whole, a
    // range inside the cut vanishes, and another clip or an empty removal list leaves the input as
    // it was.
    EXPECT_EQ(CreatorRangePlan::subtract({R("A", 2, 4)}, {R("A", 0, 10)}),
              (std::vector<SourceMediaRange>{R("A", 0, 2), R("A", 4, 10)}));
    EXPECT_EQ(CreatorRangePlan::subtract({R("A", 2, 4)}, {R("A", 0, 2)}), (std::vector<SourceMediaRange>{R("A", 0, 2)}));
    EXPECT_TRUE(CreatorRangePlan::subtract({R("A", 2, 4)}, {R("A", 3, 4)}).empty());
    EXPECT_EQ(CreatorRangePlan::subtract({R("A", 2, 4)}, {R("B", 0, 10)}), (std::vector<SourceMediaRange>{R("B", 0, 10)}));
    EXPECT_EQ(CreatorRangePlan::subtract({}, {R("A", 0, 1)}), (std::vector<SourceMediaRange>{R("A", 0, 1)}));
    // Surviving pieces stay where the ranges they came from were.
    EXPECT_EQ(CreatorRangePlan::subtract({R("A", 1, 2), R("B", 5, 20)}, {R("A", 0, 3), R("B", 0, 10), R("A", 5, 6)}),
              (std::vector<SourceMediaRange>{R("A", 0, 1), R("A", 2, 3), R("B", 0, 5), R("A", 5, 6)}));
}

TEST(CutPlanRanges, InclusionAndRetainedRanges) {
    // The first argument holds an utterance's ranges and the second is the plan.
    const std::vector<SourceMediaRange> plan{R("A", 0, 10), R("A", 20, 30)};
    // An utterance with no ranges counts as included.
    EXPECT_EQ(CreatorRangePlan::inclusion({}, plan), UtteranceInclusion::included);
    EXPECT_EQ(CreatorRangePlan::inclusion({R("A", 2, 8)}, plan), UtteranceInclusion::included);
    // [10,20) lies wholly in the gap between the kept ranges.
    EXPECT_EQ(CreatorRangePlan::inclusion({R("A", 10, 20)}, plan), UtteranceInclusion::excluded);
    // [5,15) is half kept ([5,10)), so it is partial.
    EXPECT_EQ(CreatorRangePlan::inclusion({R("A", 5, 15)}, plan), UtteranceInclusion::partial);
    EXPECT_EQ(CreatorRangePlan::inclusion({R("B", 0, 5)}, plan), UtteranceInclusion::excluded);

    EditingCutSnapshot snapshot;
    snapshot.ranges = plan;
    EXPECT_EQ(snapshot.inclusion({R("A", 5, 15)}), UtteranceInclusion::partial);
    // retainedRanges intersects the ranges with the plan: [5,25) keeps [5,10) and [20,25), and B,
    // which has no plan range, is dropped.
    EXPECT_EQ(snapshot.retainedRanges({R("A", 5, 25), R("B", 0, 3)}),
              (std::vector<SourceMediaRange>{R("A", 5, 10), R("A", 20, 25)}));
}

TEST(CutPlanRanges, NormalizeSortsMergesAndChecks) {
    const RecordingSequence sequence = memorySequence({{"A", 100}, {"X", 100, false}, {"B", 100}});
    // Ranges in one clip are sorted by start, and touching ones merge: [0,5) + [5,8) → [0,8).
    EXPECT_EQ(CreatorRangePlan::normalize({R("A", 5, 8), R("A", 0, 5)}, sequence),
              (std::vector<SourceMediaRange>{R("A", 0, 8)}));
    // Touching ranges in different clips stay apart.
    EXPECT_EQ(CreatorRangePlan::normalize({R("A", 0, 5), R("B", 5, 8)}, sequence),
              (std::vector<SourceMediaRange>{R("A", 0, 5), R("B", 5, 8)}));
    EXPECT_EQ(CreatorRangePlan::normalize({R("A", 0, 6), R("A", 4, 9)}, sequence),
              (std::vector<SourceMediaRange>{R("A", 0, 9)}));
    // Ranges are sorted by the clip's position in the sequence, then by start.
    EXPECT_EQ(CreatorRangePlan::normalize({R("B", 0, 1), R("A", 3, 4), R("A", 0, 1)}, sequence),
              (std::vector<SourceMediaRange>{R("A", 0, 1), R("A", 3, 4), R("B", 0, 1)}));
    EXPECT_TRUE(CreatorRangePlan::normalize({}, sequence).empty());

    // An excluded clip throws a CreatorCutError, while an end past the duration throws a
    // CleanCutError, so callers must catch both types.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { CreatorRangePlan::normalize({R("X", 0, 5)}, sequence); }),
              CreatorCase::invalidPlan);
    EXPECT_EQ(caseOf<CleanCutError>([&] { CreatorRangePlan::normalize({R("A", 0, 101)}, sequence); }),
              CleanCase::invalidPlan);
}

TEST(CutPlanRanges, TranscriptDurationSplitsSpeechFromSpeechless) {
    // The first argument is the plan and the second is the transcript. An empty plan gives
    // all-zero durations.
    EXPECT_EQ(CutTranscriptDuration({}, {R("A", 0, 5)}), CutTranscriptDuration());
    const CutTranscriptDuration noSpeech({R("A", 0, 10)}, {R("B", 0, 10)});
    // The transcript is on another clip, so all 10 µs of the plan are speechless.
    EXPECT_EQ(std::tuple(noSpeech.totalUS, noSpeech.transcriptUS, noSpeech.speechlessUS), std::tuple(10, 0, 10));
    const CutTranscriptDuration inside({R("A", 2, 4)}, {R("A", 0, 10)});
    EXPECT_EQ(std::tuple(inside.totalUS, inside.transcriptUS, inside.speechlessUS), std::tuple(2, 2, 0));
    const CutTranscriptDuration past({R("A", 5, 15)}, {R("A", 0, 10)});
    // Only [5,10) of the plan lies under the transcript, giving 5 µs of transcript and 5 µs
    // speechless within 10 µs total.
    EXPECT_EQ(std::tuple(past.totalUS, past.transcriptUS, past.speechlessUS), std::tuple(10, 5, 5));
    // Overlapping transcript ranges count as their union [2,12), not twice.
    EXPECT_EQ(CutTranscriptDuration({R("A", 0, 20)}, {R("A", 2, 8), R("A", 5, 12)}),
              CutTranscriptDuration({R("A", 0, 20)}, {R("A", 2, 12)}));
}

// ---------------------------------------------------------------------------
// Utterance boundary plan

TEST(CutPlanBoundary, ValidateAllowsOnlyOuterTrims) {
    const std::vector<SourceMediaRange> one{R("A", 100, 200)};
    const std::vector<SourceMediaRange> three{R("A", 100, 200), R("A", 300, 400), R("B", 0, 50)};
    const auto error = [](const std::vector<SourceMediaRange>& adjusted, const std::vector<SourceMediaRange>& original) {
        return caseOf<UtteranceBoundaryError>([&] { UtteranceBoundaryPlan::validate(adjusted, original); });
    };
    // The first argument is the adjusted ranges and the second the original; identical ranges are
    // valid.
    EXPECT_EQ(error(one, one), std::nullopt);
    EXPECT_EQ(error(three, three), std::nullopt);
    // Two empty lists are refused.
    EXPECT_EQ(error({}, {}), BoundaryCase::invalidBoundary);
    // Starting at 99 reaches before the original start of 100.
    EXPECT_EQ(error({R("A", 99, 200)}, one), BoundaryCase::invalidBoundary);
    EXPECT_EQ(error({R("A", 150, 200)}, one), std::nullopt);
    // Trimming down to an empty range is refused.
    EXPECT_EQ(error({R("A", 150, 150)}, one), BoundaryCase::invalidBoundary);
    EXPECT_EQ(error({R("B", 100, 200)}, one), BoundaryCase::invalidBoundary);
    // Only the first range's start may move later and the last range's end earlier.
    EXPECT_EQ(error({R("A", 110, 200), R("A", 300, 400), R("B", 0, 40)}, three), std::nullopt);
    // Moving an inner edge (190, 310, 390, 10) is refused, and so is dropping a range.
    EXPECT_EQ(error({R("A", 100, 190), R("A", 300, 400), R("B", 0, 50)}, three), BoundaryCase::invalidBoundary);
    EXPECT_EQ(error({R("A", 100, 200), R("A", 310, 400), R("B", 0, 50)}, three), BoundaryCase::invalidBoundary);
    EXPECT_EQ(error({R("A", 100, 200), R("A", 300, 390), R("B", 0, 50)}, three), BoundaryCase::invalidBoundary);
    EXPECT_EQ(error({R("A", 100, 200), R("A", 300, 400), R("B", 10, 50)}, three), BoundaryCase::invalidBoundary);
    EXPECT_EQ(error({R("A", 100, 200), R("A", 300, 400)}, three), BoundaryCase::invalidBoundary);
}

TEST(CutPlanBoundary, CurrentReadsTheUtterancePartOfThePlan) {
    const std::vector<SourceMediaRange> original{R("A", 1'000'000, 2'000'000), R("B", 0, 500'000)};
    // A range of another clip at the same times never contributes.
    EXPECT_EQ(UtteranceBoundaryPlan::current({R("A", 0, 5'000'000), R("C", 0, 9'000'000), R("B", 0, 900'000)}, original),
              original);
    // A plan that starts at 1,100,000 trims the first original range's start.
    EXPECT_EQ(UtteranceBoundaryPlan::current({R("A", 1'100'000, 5'000'000), R("B", 0, 900'000)}, original),
              (std::vector<SourceMediaRange>{R("A", 1'100'000, 2'000'000), R("B", 0, 500'000)}));
    EditingCutSnapshot snapshot;
    snapshot.ranges = {R("A", 0, 5'000'000), R("B", 0, 900'000)};
    // boundaryRanges on a snapshot gives the same result as current with its ranges.
    EXPECT_EQ(snapshot.boundaryRanges(original), original);

    // Both plans are refused: the first misses the original ranges entirely, and the second splits
    // [1,000,000, 2,000,000) with a gap from 1,400,000 to 1,600,000.
    for (const auto& plan : {std::vector<SourceMediaRange>{R("C", 0, 100)},
                             std::vector<SourceMediaRange>{R("A", 0, 1'400'000), R("A", 1'600'000, 3'000'000),
                                                           R("B", 0, 900'000)}}) {
        EXPECT_EQ(caseOf<UtteranceBoundaryError>([&] { UtteranceBoundaryPlan::current(plan, original); }),
                  BoundaryCase::unsupportedCurrentShape);
    }
}

// ---------------------------------------------------------------------------
// Snapshot values

TEST(CutPlanSnapshot, KindsErrorsAndEquality) {
    // Raw values are case-sensitive; the story kind maps only from "ai_story".
    EXPECT_EQ(editingCutKindFromRawValue("ai_story"), EditingCutKind::story);
    EXPECT_EQ(editingCutKindFromRawValue("story"), std::nullopt);
    EXPECT_EQ(editingCutKindFromRawValue("Creator"), std::nullopt);
    EXPECT_EQ(cleanCutUtteranceStateFromRawValue("selected"), CleanCutUtteranceState::selected);
    EXPECT_EQ(cleanCutUtteranceStateFromRawValue("Selected"), std::nullopt);
    // what() returns the user-facing text of the case.
    EXPECT_EQ(std::string(CreatorCutError(CreatorCase::staleRevision).what()),
              "The cut changed while this action was being prepared. Refresh and try again.");
    // Unlike the canonical plan text, this dump leaves "/" unescaped.
    EXPECT_EQ(encodeUtteranceID(UtteranceID("u/1")).dump(), R"("u/1")");
    EXPECT_EQ(decodeUtteranceID(nlohmann::json("u1")), UtteranceID("u1"));

    EditingCutSnapshot a;
    a.utteranceStates[UtteranceID("u")] = UtteranceInclusion::included;
    EditingCutSnapshot b = a;
    // Equality compares utteranceStates and revision, as the next two changes show.
    EXPECT_EQ(a, b);
    b.utteranceStates[UtteranceID("u")] = UtteranceInclusion::partial;
    EXPECT_NE(a, b);
    b = a;
    b.revision = 1;
    EXPECT_NE(a, b);
}

} // namespace
} // namespace morvane::test
