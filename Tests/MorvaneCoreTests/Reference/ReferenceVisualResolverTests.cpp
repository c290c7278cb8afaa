/*
 * Tests ReferenceVisualResolver in its four stages: the nine sample times within a segment, the
 * search of source features for other placements that repeat an audio proposal, the resolution of
 * a search by comparing the final's nine sampled frames with each candidate's, and progressive
 * screening that loads candidate frames in stages through a loader and prunes early. Fixtures are
 * built from seeded random frames through the shared test support helpers, so every run sees the
 * same data. Synthetic frame sets of nine 256-value frames give distances and motion that can be
 * worked out by hand.
 */
#include "ReferenceTestSupport.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Reference/ReferenceVisualResolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stop_token>

// Matches are written with designated initializers that name only the
// fields a case sets; the others keep their declared defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace morvane {
namespace {

using namespace test;
using Status = ReferenceMatch::Status;
namespace Resolver = ReferenceVisualResolver;

constexpr int64_t hop = 50'000;

// MARK: Candidate search

struct SearchFixture {
    // A fixed seed makes the take and other frames identical on every run and platform.
    SplitMix64 random{21};
    // 400 frames at the 50 ms default hop make each source 20 s long.
    std::vector<std::vector<float>> take = randomFrames(random, 400);
    std::vector<std::vector<float>> other = randomFrames(random, 400);
    // The final shows take frames 100… for 4 s (80 frames) at rate 1.0.
    ReferenceFeatures final = features("final", assemble({{&take, 0, 80, 1.0, 100}}));
    // A and A2 hold the same frames, so A2 repeats the take, while B is unrelated.
    std::vector<ReferenceFeatures> sources{features("A", take), features("B", other), features("A2", take)};

    ReferenceMatch proposal() const {
        // Take frame 100 at a 50 ms hop lies at 5 s, so the proposal's 5–9 s placement in A agrees
        // with how the final was assembled.
        return {.finalStartUS = 0, .finalEndUS = 4'000'000, .sourceID = "A", .sourceStartUS = 5'000'000,
                .sourceEndUS = 9'000'000, .audioScore = 0.99f, .margin = 0, .status = Status::ambiguous,
                .playbackRate = 1.0};
    }
};

TEST(ReferenceVisualSearch, SampleTimesLieAtTenthsOfTheSegment) {
    ReferenceMatch match{.finalStartUS = 10'000'000, .finalEndUS = 20'000'000};
    // The span is 10 s, so the nine samples fall at 11 s, 12 s and so on up to 19 s.
    auto times = Resolver::sampleTimes(match);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(times[static_cast<size_t>(k)], 11'000'000 + k * 1'000'000);
    // The product span × k does not overflow for a span near the 64-bit limit.
    ReferenceMatch huge{.finalStartUS = 0, .finalEndUS = std::numeric_limits<int64_t>::max()};
    // The expected value is computed in ReferenceWideInt, so the test's own arithmetic does not
    // overflow either: the ninth sample lies at nine tenths of the maximum.
    EXPECT_EQ(Resolver::sampleTimes(huge)[8], static_cast<int64_t>(
                                                  static_cast<ReferenceWideInt>(std::numeric_limits<int64_t>::max()) *
                                                  9 / 10));
}

TEST(ReferenceVisualSearch, ListsTheRepeatedTakeAfterTheProposal) {
    SearchFixture f;
    // The search can list at most 8 candidates.
    auto search = Resolver::candidates(f.proposal(), f.final, f.sources, 8);
    ASSERT_EQ(search.matches.size(), 2u);
    EXPECT_TRUE(search.complete);
    // The proposal comes first, unchanged, and the repeats found in other sources follow it.
    EXPECT_EQ(search.matches[0], f.proposal());
    const auto& take = search.matches[1];
    EXPECT_EQ(take.sourceID, "A2");
    // A2's frames equal A's, so the repeat is found at the same 5 s offset.
    EXPECT_EQ(take.sourceStartUS, 5'000'000);
    EXPECT_EQ(take.sourceEndUS, 9'000'000);
    EXPECT_EQ(take.status, Status::ambiguous);
    EXPECT_EQ(take.playbackRate, 1.0);
    EXPECT_GE(take.audioScore, 0.8f);

    // With room for one the list is cut at the proposal and marked incomplete.
    auto cut = Resolver::candidates(f.proposal(), f.final, f.sources, 1);
    EXPECT_EQ(cut.matches.size(), 1u);
    EXPECT_FALSE(cut.complete);
}

TEST(ReferenceVisualSearch, FindsTheRepeatedTakeWhenSamplesFallBetweenHops) {
    // A 5.75 s segment puts every other sample time half-way between two
    // hops; the repeat's rows must still be the proposal's own.
    SplitMix64 random(33);
    auto take = randomFrames(random, 400);
    auto final = features("final", assemble({{&take, 0, 120, 1.0, 40}}));
    // A tenth of 5.75 s is 575 ms, which falls half-way between the 550 ms and 600 ms hops; the
    // final shows take frame 40 onward, which is 2 s into the take.
    ReferenceMatch proposal{.finalStartUS = 0, .finalEndUS = 5'750'000, .sourceID = "A", .sourceStartUS = 2'000'000,
                            .sourceEndUS = 7'750'000, .audioScore = 0.99f, .margin = 0, .status = Status::ambiguous,
                            .playbackRate = 1.0};
    auto search = Resolver::candidates(proposal, final, {features("A", take), features("A2", take)}, 8);
    ASSERT_EQ(search.matches.size(), 2u);
    EXPECT_EQ(search.matches[1].sourceID, "A2");
    EXPECT_EQ(search.matches[1].sourceStartUS, 2'000'000);
}

TEST(ReferenceVisualSearch, RefusesProposalsItCannotSearch) {
    SearchFixture f;
    auto with = [&](auto change) {
        // Each case changes one field of a fresh copy of the valid proposal.
        auto proposal = f.proposal();
        change(proposal);
        return proposal;
    };
    struct Case {
        const char* name;
        ReferenceMatch proposal;
        int maximum;
    };
    // Maxima of 0 and 257 are refused, while 1 and 8 are used above. The "past the final" case
    // runs to 4.05 s against the final's 80 frames (4 s).
    const std::vector<Case> cases{
        {"no room", f.proposal(), 0},
        {"257 candidates", f.proposal(), 257},
        {"1,999,999 µs", with([](ReferenceMatch& m) { m.finalEndUS = 1'999'999; m.sourceEndUS = 6'999'999; }), 8},
        {"rate 1.0001", with([](ReferenceMatch& m) { m.playbackRate = 1.0001; }), 8},
        {"no rate", with([](ReferenceMatch& m) { m.playbackRate.reset(); }), 8},
        {"span off by 2 µs", with([](ReferenceMatch& m) { m.sourceEndUS = 9'000'002; }), 8},
        {"reviewed", with([](ReferenceMatch& m) { m.review = ReferenceMatch::Review::rejected; }), 8},
        {"unsupported timing", with([](ReferenceMatch& m) { m.status = Status::unsupportedTiming; }), 8},
        {"unknown source", with([](ReferenceMatch& m) { m.sourceID = "Z"; }), 8},
        {"past the source", with([](ReferenceMatch& m) { m.sourceStartUS = 17'000'000; m.sourceEndUS = 21'000'000; }), 8},
        {"past the final", with([](ReferenceMatch& m) { m.finalEndUS = 4'050'000; m.sourceEndUS = 9'050'000; }), 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectInvalidFeatures([&] { Resolver::candidates(c.proposal, f.final, f.sources, c.maximum); });
    }
    auto duplicate = f.sources;
    // Adding a second source with id B makes the source ids duplicate.
    duplicate.push_back(features("B", f.other));
    expectInvalidFeatures([&] { Resolver::candidates(f.proposal(), f.final, duplicate, 8); });
    // This source's 40 ms hop differs from the final's 50 ms hop.
    expectInvalidFeatures([&] { Resolver::candidates(f.proposal(), f.final, {features("A", f.take, 40'000)}, 8); });
}

TEST(ReferenceVisualSearch, StopsWhenCancelled) {
    SearchFixture f;
    std::stop_source stop;
    stop.request_stop();
    // The scope installs a context whose stop token has already been triggered, so the search
    // throws CancellationError instead of returning.
    TaskContext::Scope scope(TaskContext().withStopToken(stop.get_token()));
    EXPECT_THROW(Resolver::candidates(f.proposal(), f.final, f.sources, 8), CancellationError);
}

// MARK: Frames

// A bright bar that moves one column per sample over a mid-grey picture.
ReferenceFrameSet movingBar(float shift = 0) {
    ReferenceFrameSet frames;
    for (int k = 0; k < 9; ++k) {
        ReferenceFrame frame(256);
        // In frame k, the 16 pixels with p % 16 == k are 0.75 and the rest 0.25. A shift moves
        // every pixel, so the mean absolute distance from the unshifted bar equals the shift; a
        // shift of 0.25 puts bright pixels at exactly 1.0.
        for (int p = 0; p < 256; ++p) frame[static_cast<size_t>(p)] = (p % 16 == k ? 0.75f : 0.25f) + shift;
        frames.push_back(frame);
    }
    return frames;
}

// Nine identical mid-grey frames show no motion at all.
ReferenceFrameSet still() { return ReferenceFrameSet(9, ReferenceFrame(256, 0.5f)); }

ReferenceMatch candidate(const std::string& source, int64_t start) {
    // Four seconds of source over four seconds of final fits rate 1.0, and the status is
    // ambiguous, which the resolver accepts.
    return {.finalStartUS = 0, .finalEndUS = 4'000'000, .sourceID = source, .sourceStartUS = start,
            .sourceEndUS = start + 4'000'000, .audioScore = 0.9f, .margin = 0.01f, .status = Status::ambiguous,
            .playbackRate = 1.0};
}

TEST(ReferenceVisualResolve, CorroboratesTheCandidateWhoseFramesAgree) {
    ReferenceVisualSearch search{{candidate("A", 5'000'000), candidate("A2", 5'000'000)}, true};
    // A's frames differ from the final by 0.2 everywhere while A2's are identical, so A2 wins over
    // the proposal.
    auto result = Resolver::resolve(search.matches[0], search, movingBar(), {movingBar(0.2f), movingBar()});
    EXPECT_EQ(result.sourceID, "A2");
    EXPECT_EQ(result.status, Status::corroborated);
    EXPECT_EQ(result.visualDistance, 0.0);
    ASSERT_TRUE(result.temporalEvidence);
    const auto& evidence = *result.temporalEvidence;
    EXPECT_EQ(evidence.samples, 9);
    EXPECT_EQ(evidence.candidates, 2);
    // Between successive bars, 32 pixels change by 0.5, so the mean change is 32 × 0.5 / 256 =
    // 0.0625.
    EXPECT_DOUBLE_EQ(evidence.motion, 0.0625);
    EXPECT_EQ(evidence.meanDistance, 0.0);
    // The runner-up is A at a distance equal to its shift; float rounding makes a tolerance
    // necessary.
    EXPECT_NEAR(*evidence.runnerDistance, 0.2, 1e-6);
    ASSERT_EQ(evidence.alternatives.size(), 2u);
    // Alternatives are ordered by distance, the winner first.
    EXPECT_EQ(evidence.alternatives[0].sourceID, "A2");
    EXPECT_EQ(evidence.alternatives[1].sourceID, "A");
}

TEST(ReferenceVisualResolve, LeavesTheProposalWhenTheFramesCannotDecide) {
    ReferenceVisualSearch two{{candidate("A", 5'000'000), candidate("A2", 5'000'000)}, true};
    // Equal means: the proposal is best but the gap is 0.
    auto tie = Resolver::resolve(two.matches[0], two, movingBar(), {movingBar(), movingBar()});
    EXPECT_EQ(tie.status, Status::ambiguous);
    EXPECT_EQ(tie.temporalEvidence->alternatives[0].sourceID, "A");
    // A still final is never corroborated; its evidence is kept all the same.
    ReferenceVisualSearch one{{candidate("A", 5'000'000)}, true};
    auto frozen = Resolver::resolve(one.matches[0], one, still(), {still()});
    EXPECT_EQ(frozen.status, Status::ambiguous);
    ASSERT_TRUE(frozen.temporalEvidence);
    // With a single candidate there is no runner-up distance to record.
    EXPECT_FALSE(frozen.temporalEvidence->runnerDistance);
    // An incomplete search is never corroborated.
    ReferenceVisualSearch cut{{candidate("A", 5'000'000)}, false};
    EXPECT_EQ(Resolver::resolve(cut.matches[0], cut, movingBar(), {movingBar()}).status, Status::ambiguous);
    // An empty search returns the proposal unchanged.
    auto proposal = candidate("A", 5'000'000);
    // A default-constructed search has no matches, and the proposal comes back unchanged.
    EXPECT_EQ(Resolver::resolve(proposal, {}, movingBar(), {}), proposal);
}

TEST(ReferenceVisualResolve, ChecksFrameValues) {
    ReferenceVisualSearch one{{candidate("A", 5'000'000)}, true};
    auto edge = movingBar();
    edge[0][0] = 1.0f;
    edge[0][1] = -0.0f;
    // The values 1.0 and -0.0 are accepted, so both ends of the [0, 1] range are allowed.
    EXPECT_NO_THROW(Resolver::resolve(one.matches[0], one, edge, {movingBar()}));
    // A value just above 1, a negative value, NaN and infinity are each refused.
    for (float bad : {1.0000001f, -0.0001f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        auto frames = movingBar();
        frames[3][7] = bad;
        expectInvalidFeatures([&] { Resolver::resolve(one.matches[0], one, frames, {movingBar()}); });
    }
    auto short255 = movingBar();
    short255[2].pop_back();
    // Every candidate frame must hold 256 values, and there must be a frame set for every
    // candidate.
    expectInvalidFeatures([&] { Resolver::resolve(one.matches[0], one, movingBar(), {short255}); });
    expectInvalidFeatures([&] { Resolver::resolve(one.matches[0], one, movingBar(), {}); });
}

// MARK: Screening

struct CountingLoader {
    // Frame sets are keyed by source id; calls records, in order, each source loaded and the
    // indices requested.
    std::map<std::string, ReferenceFrameSet> frames;
    std::vector<std::pair<std::string, std::vector<int>>> calls;

    Resolver::ReferenceFrameLoader loader() {
        return [this](const ReferenceMatch& match, const std::vector<int>& indices) {
            calls.emplace_back(*match.sourceID, indices);
            std::vector<ReferenceFrame> result;
            // The returned frames follow the order of the requested indices, and at() throws for
            // an unknown source id.
            for (int index : indices) result.push_back(frames.at(*match.sourceID)[static_cast<size_t>(index)]);
            return result;
        };
    }
};

TEST(ReferenceVisualScreening, LoadsInStagesAndPrunesEarly) {
    // "far" is off everywhere; "doubtful" is close at the first stage and
    // off at the second; "same" matches.
    auto doubtful = movingBar();
    // Doubtful is off by 0.1 on the first-stage frames 0, 4 and 8, and off by 0.2 on the
    // second-stage frames 2 and 6.
    for (int k : {0, 4, 8}) {
        for (auto& value : doubtful[static_cast<size_t>(k)]) value += 0.1f;
    }
    for (int k : {2, 6}) {
        for (auto& value : doubtful[static_cast<size_t>(k)]) value += 0.2f;
    }
    CountingLoader loader{{{"far", movingBar(0.25f)}, {"doubtful", doubtful}, {"same", movingBar()}}, {}};
    ReferenceVisualSearch search{{candidate("far", 1'000'000), candidate("doubtful", 2'000'000),
                                  candidate("same", 3'000'000)},
                                 true};
    auto result = Resolver::resolveProgressively(search.matches[0], search, movingBar(), loader.loader());

    using Call = std::pair<std::string, std::vector<int>>;
    // The stages are {0, 4, 8}, then {2, 6}, then {1, 3, 5, 7}. Far is dropped after the first
    // stage and doubtful after the second, and only same is loaded in full: 3 + 5 + 9 = 17 frames.
    EXPECT_EQ(loader.calls, (std::vector<Call>{{"far", {0, 4, 8}},
                                               {"doubtful", {0, 4, 8}},
                                               {"doubtful", {2, 6}},
                                               {"same", {0, 4, 8}},
                                               {"same", {2, 6}},
                                               {"same", {1, 3, 5, 7}}}));
    EXPECT_EQ(result.sourceID, "same");
    EXPECT_EQ(result.status, Status::corroborated);
    ASSERT_TRUE(result.screening);
    const auto& screening = *result.screening;
    EXPECT_EQ(screening.poolCount, 3);
    EXPECT_TRUE(screening.poolComplete);
    EXPECT_TRUE(screening.complete);
    EXPECT_EQ(screening.survivors, 1);
    EXPECT_EQ(screening.sampledFrames, 17);
    ASSERT_EQ(screening.pruned.size(), 2u);
    EXPECT_EQ(screening.pruned[0].sourceID, "far");
    EXPECT_EQ(screening.pruned[0].samples, 3);
    // Far's three loaded frames each differ by 0.25, giving 0.75, divided by all nine samples;
    // doubtful's bound is 3 × 0.1 + 2 × 0.2 = 0.7, also over nine.
    EXPECT_NEAR(screening.pruned[0].meanLowerBound, 0.75 / 9, 1e-7);
    EXPECT_EQ(screening.pruned[1].samples, 5);
    EXPECT_NEAR(screening.pruned[1].meanLowerBound, 0.7 / 9, 1e-7);
    // Only the survivor reaches the comparison, so the temporal evidence counts one candidate.
    EXPECT_EQ(result.temporalEvidence->candidates, 1);
}

TEST(ReferenceVisualScreening, IncompleteSearchOrNineSurvivorsLeaveTheProposal) {
    CountingLoader loader{{{"A", movingBar()}}, {}};
    ReferenceVisualSearch cut{{candidate("A", 0)}, false};
    auto result = Resolver::resolveProgressively(cut.matches[0], cut, movingBar(), loader.loader());
    // An incomplete search loads nothing and records a pool of 1 with nothing complete, no
    // survivors and no frames.
    EXPECT_TRUE(loader.calls.empty());
    EXPECT_EQ(result.screening, (ReferenceScreeningEvidence{1, false, false, 0, 0, {}}));

    ReferenceVisualSearch ten{{}, true};
    // All ten candidates use source A, whose loader returns the same frames, so none can be
    // pruned; nine are loaded in full (9 × 9 = 81 frames) and the screening is left incomplete
    // with no temporal evidence.
    for (int k = 0; k < 10; ++k) ten.matches.push_back(candidate("A", k * 1'000'000));
    auto crowded = Resolver::resolveProgressively(ten.matches[0], ten, movingBar(), loader.loader());
    EXPECT_EQ(crowded.status, Status::ambiguous);
    EXPECT_FALSE(crowded.temporalEvidence);
    EXPECT_FALSE(crowded.screening->complete);
    EXPECT_EQ(crowded.screening->survivors, 9);
    EXPECT_EQ(crowded.screening->sampledFrames, 81);
}

TEST(ReferenceVisualScreening, RefusesBadProposalsAndBadLoads) {
    ReferenceVisualSearch search{{candidate("A", 0)}, true};
    auto loadGood = [](const ReferenceMatch&, const std::vector<int>& indices) {
        return std::vector<ReferenceFrame>(indices.size(), ReferenceFrame(256, 0.5f));
    };
    // Screening takes only unreviewed ambiguous proposals, so every other status is refused.
    for (auto status : {Status::audioProposal, Status::corroborated, Status::unmatched, Status::unsupportedTiming}) {
        auto proposal = search.matches[0];
        proposal.status = status;
        expectInvalidFeatures([&] { Resolver::resolveProgressively(proposal, search, movingBar(), loadGood); });
    }
    auto reviewed = search.matches[0];
    reviewed.review = ReferenceMatch::Review::confirmed;
    expectInvalidFeatures([&] { Resolver::resolveProgressively(reviewed, search, movingBar(), loadGood); });
    auto otherRate = search;
    // Only the search's copy changes to 1.25, so the proposal passed in no longer agrees with its
    // first candidate on rate.
    otherRate.matches[0].playbackRate = 1.25;
    expectInvalidFeatures(
        [&] { Resolver::resolveProgressively(search.matches[0], otherRate, movingBar(), loadGood); });

    auto twoForThree = [](const ReferenceMatch&, const std::vector<int>&) {
        return std::vector<ReferenceFrame>(2, ReferenceFrame(256, 0.5f));
    };
    auto short255 = [](const ReferenceMatch&, const std::vector<int>& indices) {
        return std::vector<ReferenceFrame>(indices.size(), ReferenceFrame(255, 0.5f));
    };
    auto tooBright = [](const ReferenceMatch&, const std::vector<int>& indices) {
        return std::vector<ReferenceFrame>(indices.size(), ReferenceFrame(256, 1.0000001f));
    };
    // Each loader breaks one rule for returned frames: the count must equal the number of indices,
    // each frame must hold 256 values, and the values must lie in [0, 1].
    for (const Resolver::ReferenceFrameLoader& load : {Resolver::ReferenceFrameLoader(twoForThree),
                                                      Resolver::ReferenceFrameLoader(short255),
                                                      Resolver::ReferenceFrameLoader(tooBright)}) {
        expectInvalidFeatures([&] { Resolver::resolveProgressively(search.matches[0], search, movingBar(), load); });
    }
}

} // namespace
} // namespace morvane
