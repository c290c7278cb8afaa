/*
 * Exercises the reference matching pipeline: ReferenceFeatures validation and unit scaling,
 * ReferenceMatch time mapping and JSON round trips, ReferenceMatcher placement of a final's frames
 * onto source frame sequences, ReferenceRateConsensus filling unmatched cells from placed
 * neighbours, and ReferenceTimingDiagnostics detecting a steady rate deviation. Synthetic finals
 * are assembled from seeded random source frames, with each piece given as a final frame range, a
 * rate and an offset, so every test knows the true placement in advance. Times are microseconds,
 * and frame indices are turned into times by multiplying by the hop, usually the shared 50 ms one.
 */
#include "ReferenceTestSupport.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"
#include "MorvaneCore/Reference/ReferenceRateConsensus.h"
#include "MorvaneCore/Reference/ReferenceTimingDiagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Frame hop shared by most tests: 50 ms, so one second of media holds 20 frames and frame index k
// starts at k × hop.
constexpr int64_t hop = 50'000;

// Keeps keys in insertion order rather than sorting them, so expected strings below pin the exact
// key order that json() emits.
std::string compact(const nlohmann::ordered_json& value) {
    JSONWriteOptions options;
    options.sortedKeys = false;
    return writeJSON(value, options);
}

// MARK: Features

TEST(ReferenceMatcherFeatures, RefusesInconsistentInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::string id;
        int64_t durationUS;
        int64_t hopUS;
        std::vector<std::vector<float>> frames;
    };
    // Each case breaks one rule and leaves the rest valid: a non-empty id, positive duration and
    // hop, at least one non-empty frame, equal frame widths, finite values, and a frame count that
    // fits the duration.
    const std::vector<Case> cases{
        {"empty id", "", 1'000'000, hop, {{1, 0}}},
        {"no duration", "a", 0, hop, {{1, 0}}},
        {"no hop", "a", 1'000'000, 0, {{1, 0}}},
        {"no frames", "a", 1'000'000, hop, {}},
        {"empty first frame", "a", 1'000'000, hop, {{}}},
        {"ragged", "a", 1'000'000, hop, {{1, 0}, {1, 0, 0}}},
        {"NaN", "a", 1'000'000, hop, {{1, 0}, {nan, 0}}},
        {"infinity", "a", 1'000'000, hop, {{inf, 0}, {1, 0}}},
        {"22 frames in 1 s", "a", 1'000'000, hop, std::vector<std::vector<float>>(22, {1, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda defers construction so the helper can observe the rejection itself rather
        // than it escaping the loop.
        expectInvalidFeatures([&] { ReferenceFeatures(c.id, c.durationUS, c.hopUS, c.frames); });
    }
    // One second at a 50 ms hop is 20 frames; 21 is still accepted while 22 is refused, so the
    // count may exceed duration / hop by one frame but not two.
    EXPECT_EQ(ReferenceFeatures("a", 1'000'000, hop, std::vector<std::vector<float>>(21, {1, 0})).frameCount(), 21u);
}

TEST(ReferenceMatcherFeatures, ScalesToUnitLengthAndZeroesTinyFrames) {
    // {3, 4} has length 5 and scales to {0.6, 0.8}; the zero frame cannot be scaled, and the 1e-6
    // frame is too short to be scaled and is zeroed rather than becoming {1, 0}.
    ReferenceFeatures features("a", 1'000'000, hop, {{3, 4}, {0, 0}, {1e-6f, 0}});
    EXPECT_FLOAT_EQ(features.frame(0)[0], 0.6f);
    EXPECT_FLOAT_EQ(features.frame(0)[1], 0.8f);
    EXPECT_EQ(features.frames()[1], (std::vector<float>{0, 0}));
    EXPECT_EQ(features.frames()[2], (std::vector<float>{0, 0}));
}

// MARK: Matches

TEST(ReferenceMatcherMatch, SourceTimeMapsBySpans) {
    // One second of final maps onto 1.25 s of source, so the mapping runs at 1.25 source seconds
    // per final second.
    ReferenceMatch match{.finalStartUS = 1'000'000, .finalEndUS = 2'000'000, .sourceID = "s",
                         .sourceStartUS = 5'000'000, .sourceEndUS = 6'250'000, .status = Status::audioProposal};
    EXPECT_EQ(match.sourceTimeUS(1'000'000), 5'000'000);
    // Halfway through the final span maps halfway through the source span: 5,000,000 + 0.5 ×
    // 1,250,000 = 5,625,000.
    EXPECT_EQ(match.sourceTimeUS(1'500'000), 5'625'000);
    EXPECT_EQ(match.sourceTimeUS(2'000'000), 6'250'000);
    // Both ends of the final span are inclusive; one microsecond outside either end yields no
    // source time.
    EXPECT_EQ(match.sourceTimeUS(999'999), std::nullopt);
    EXPECT_EQ(match.sourceTimeUS(2'000'001), std::nullopt);
    // A zero-length source span yields no mapping even for a time inside the final span.
    match.sourceEndUS = match.sourceStartUS;
    EXPECT_EQ(match.sourceTimeUS(1'500'000), std::nullopt);
}

TEST(ReferenceMatcherMatch, UnmatchedSegmentIsWrittenWithoutAbsentKeys) {
    ReferenceMatch match{.finalStartUS = 0, .finalEndUS = 250'000, .audioScore = 0, .margin = 0,
                         .status = Status::unmatched};
    // The unset optional source fields are written as no key at all, not as null; review and
    // boundaryUncertaintyUS appear even though this initializer does not set them.
    EXPECT_EQ(compact(match.json()),
              R"({"finalStartUS":0,"finalEndUS":250000,"audioScore":0,"margin":0,"status":"unmatched",)"
              R"("review":"unreviewed","boundaryUncertaintyUS":250000})");
}

TEST(ReferenceMatcherMatch, JSONRoundTripsAndRequiresEveryNonOptionalKey) {
    ReferenceMatch match{.finalStartUS = 0, .finalEndUS = 2'000'000, .sourceID = "a/b", .sourceStartUS = 10,
                         .sourceEndUS = 2'500'010, .audioScore = 0.85f, .margin = 0.25f,
                         .status = Status::corroborated, .visualDistance = 0.01, .playbackRate = 1.25};
    // Nested evidence objects are filled so the round trip also covers their own encoders and
    // decoders.
    match.temporalEvidence = ReferenceTemporalEvidence{9, 1, true, 0.01, std::nullopt, 0.2,
                                                       {{"a/b", 10, 2'500'010, 0.01, 0.02}}};
    match.screening = ReferenceScreeningEvidence{2, true, true, 1, 12, {{"c", 0, 2'500'000, 3, 0.3}}};
    auto text = compact(match.json());
    // The float scores are written with their short decimal form, not the digits of the widened
    // float.
    EXPECT_NE(text.find(R"("audioScore":0.85,"margin":0.25)"), std::string::npos) << text;
    EXPECT_EQ(text.find("runnerDistance"), std::string::npos);
    // Equality after parsing back proves every field, including the nested evidence, survives
    // encoding.
    EXPECT_EQ(ReferenceMatch::fromJSON(parseJSON(text)), match);

    // Removing each required key in turn, from a fresh parse each time, must make decoding fail.
    for (const char* key : {"finalStartUS", "finalEndUS", "audioScore", "margin", "status", "review",
                            "boundaryUncertaintyUS"}) {
        SCOPED_TRACE(key);
        auto object = parseJSON(text);
        object.erase(key);
        EXPECT_THROW(ReferenceMatch::fromJSON(object), JSONReadError);
    }
    auto withoutPruned = parseJSON(text);
    // Required keys inside nested evidence are enforced as well as top-level ones.
    withoutPruned["screening"].erase("pruned");
    EXPECT_THROW(ReferenceMatch::fromJSON(withoutPruned), JSONReadError);
    auto badStatus = parseJSON(text);
    // Status names are matched case-sensitively.
    badStatus["status"] = "Corroborated";
    EXPECT_THROW(ReferenceMatch::fromJSON(badStatus), JSONReadError);
    auto fractional = parseJSON(text);
    // Microsecond fields must be integral; a fractional number is rejected rather than rounded.
    fractional["finalEndUS"] = 1.5;
    EXPECT_THROW(ReferenceMatch::fromJSON(fractional), JSONReadError);
}

// MARK: Matcher

struct Expected {
    std::string source;
    int64_t begin;
    int64_t end;
    double rate;
    int64_t offset;
};

// The share of [begin, end) frames covered by segments of the expected
// source and rate whose offset (source start − rate × final start) is the
// expected one.
double coverage(const std::vector<ReferenceMatch>& matches, const Expected& piece) {
    int64_t covered = 0;
    for (const auto& match : matches) {
        if (match.sourceID != piece.source || match.playbackRate != piece.rate) continue;
        int64_t offset = *match.sourceStartUS - std::llround(piece.rate * static_cast<double>(match.finalStartUS));
        if (offset != piece.offset * hop) continue;
        covered += std::max<int64_t>(0, std::min(match.finalEndUS, piece.end * hop) -
                                            std::max(match.finalStartUS, piece.begin * hop));
    }
    // The denominator is the piece length in microseconds, so the result is a fraction of the
    // piece, 1.0 when fully covered.
    return static_cast<double>(covered) / static_cast<double>((piece.end - piece.begin) * hop);
}

TEST(ReferenceMatcherMatch, FindsPiecesAtTheirRatesAndOffsets) {
    SplitMix64 random(7);
    auto a = randomFrames(random, 800);
    auto b = randomFrames(random, 800);
    // Three pieces use two sources at rates 1.0, 1.25 and 0.8, and source A is reused at a
    // different offset, so the matcher must find each rate and offset independently.
    auto final = assemble({{&a, 0, 120, 1.0, 100}, {&b, 120, 240, 1.25, -60}, {&a, 240, 360, 0.8, 300}});
    auto matches = ReferenceMatcher::match(features("final", final), {features("A", a), features("B", b)});

    ASSERT_FALSE(matches.empty());
    // The segments tile the whole 360-frame final with no gaps or overlaps.
    EXPECT_EQ(matches.front().finalStartUS, 0);
    EXPECT_EQ(matches.back().finalEndUS, 360 * hop);
    for (size_t k = 1; k < matches.size(); ++k) EXPECT_EQ(matches[k].finalStartUS, matches[k - 1].finalEndUS);
    const std::vector<Expected> pieces{{"A", 0, 120, 1.0, 100}, {"B", 120, 240, 1.25, -60}, {"A", 240, 360, 0.8, 300}};
    for (const auto& piece : pieces) {
        SCOPED_TRACE(piece.begin);
        EXPECT_GE(coverage(matches, piece), 0.8);
    }
    // Every placed segment stays an audio proposal with a high score, and its source and rate pair
    // appears in the construction, so no spurious rate was chosen.
    for (const auto& match : matches) {
        if (!match.sourceID) continue;
        EXPECT_EQ(match.status, Status::audioProposal);
        EXPECT_GE(match.audioScore, 0.8f);
        EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(), [&](const Expected& piece) {
            return piece.source == match.sourceID && piece.rate == match.playbackRate;
        }));
    }
}

TEST(ReferenceMatcherMatch, ConsensusFillsACellWhoseCentreFrameIsLost) {
    SplitMix64 random(11);
    auto a = randomFrames(random, 400);
    auto final = assemble({{&a, 0, 200, 1.0, 40}});
    // The centre frame of the cell at frames 100–104 no longer matches
    // anything, so the cell's own seed search finds no placement.
    final[102] = randomFrames(random, 1).front();
    auto matches = ReferenceMatcher::match(features("final", final), {features("A", a)});
    // Exact full coverage means the damaged cell was still placed at the same rate and offset as
    // its neighbours.
    EXPECT_DOUBLE_EQ(coverage(matches, {"A", 0, 200, 1.0, 40}), 1.0);
}

TEST(ReferenceMatcherConsensus, NeighboursPlaceAnUnmatchedCell) {
    SplitMix64 random(3);
    auto a = randomFrames(random, 400);
    auto final = features("final", assemble({{&a, 0, 200, 1.0, 40}}));
    std::vector<ReferenceMatch> cells;
    // Forty 5-frame cells, each placed at offset 40 frames and rate 1.0, cover the 200-frame
    // final.
    for (int64_t g = 0; g < 200; g += 5) {
        ReferenceMatch cell{.finalStartUS = g * hop, .finalEndUS = (g + 5) * hop, .sourceID = "A",
                            .sourceStartUS = (g + 40) * hop, .sourceEndUS = (g + 45) * hop, .audioScore = 0.99f,
                            .margin = 0.9f, .status = Status::audioProposal, .playbackRate = 1.0};
        cells.push_back(cell);
    }
    cells[20] = ReferenceMatch{.finalStartUS = 100 * hop, .finalEndUS = 105 * hop, .audioScore = 0.3f,
                               .margin = 0.1f, .status = Status::unmatched};
    auto settled = ReferenceRateConsensus::stabilize(cells, final, {features("A", a)});
    ASSERT_EQ(settled.size(), cells.size());
    EXPECT_EQ(settled[20].sourceID, "A");
    // Cell 20 covers final frames 100–105, so offset 40 gives source frames 140–145.
    EXPECT_EQ(settled[20].sourceStartUS, 140 * hop);
    EXPECT_EQ(settled[20].sourceEndUS, 145 * hop);
    EXPECT_EQ(settled[20].playbackRate, 1.0);
    EXPECT_EQ(settled[20].status, Status::audioProposal);

    // An ambiguous supporter makes the re-placed cell ambiguous whatever its margin.
    cells[19].status = Status::ambiguous;
    // Only the supporter's status changed, yet the re-placed cell inherits ambiguity from it.
    EXPECT_EQ(ReferenceRateConsensus::stabilize(cells, final, {features("A", a)})[20].status, Status::ambiguous);
}

TEST(ReferenceMatcherConsensus, SupportersMustSpanThreeQuartersOfASecond) {
    // At a 20 ms hop cells are 100 ms apart: eight supporters span 700 ms,
    // nine span 800 ms.
    constexpr int64_t shortHop = 20'000;
    SplitMix64 random(17);
    auto a = randomFrames(random, 400);
    auto final = features("final", assemble({{&a, 0, 100, 1.0, 40}}), shortHop);
    for (auto [placedCells, filled] : std::vector<std::pair<int64_t, bool>>{{8, false}, {9, true}}) {
        SCOPED_TRACE(placedCells);
        std::vector<ReferenceMatch> cells;
        // Fourteen 5-frame cells cover final frames 0–70 at 20 ms each; the first placedCells are
        // placed, the rest unmatched.
        for (int64_t n = 0; n < 14; ++n) {
            const int64_t g = n * 5;
            ReferenceMatch cell{.finalStartUS = g * shortHop, .finalEndUS = (g + 5) * shortHop, .audioScore = 0.3f,
                                .margin = 0.1f, .status = Status::unmatched};
            if (n < placedCells) {
                cell.sourceID = "A";
                cell.sourceStartUS = (g + 40) * shortHop;
                cell.sourceEndUS = (g + 45) * shortHop;
                cell.audioScore = 0.99f;
                cell.status = Status::audioProposal;
                cell.playbackRate = 1.0;
            }
            cells.push_back(cell);
        }
        auto settled = ReferenceRateConsensus::stabilize(cells, final, {features("A", a, shortHop)});
        // Cell placedCells is the first unmatched one, directly after the supporters; it is filled
        // only when nine supporters precede it.
        EXPECT_EQ(settled[static_cast<size_t>(placedCells)].sourceID.has_value(), filled);
    }
}

TEST(ReferenceMatcherMatch, DuplicatedSourceIsAmbiguous) {
    SplitMix64 random(5);
    auto a = randomFrames(random, 400);
    auto final = assemble({{&a, 0, 100, 1.0, 50}});
    // The same frames appear under two IDs, so no placement can beat its copy by the 0.06 margin
    // and each placed segment is ambiguous.
    auto matches = ReferenceMatcher::match(features("final", final), {features("A", a), features("copy", a)});
    int placed = 0;
    for (const auto& match : matches) {
        if (!match.sourceID) continue;
        ++placed;
        EXPECT_EQ(match.status, Status::ambiguous);
    }
    EXPECT_GT(placed, 0);
}

TEST(ReferenceMatcherMatch, MarginOfExactlyPointZeroSixIsNotAmbiguous) {
    // The threshold is inclusive: 0.06 itself is a proposal, while the largest float below it is
    // ambiguous.
    EXPECT_EQ(ReferenceMatcher::audioStatus(0.06f), Status::audioProposal);
    EXPECT_EQ(ReferenceMatcher::audioStatus(std::nextafter(0.06f, 0.0f)), Status::ambiguous);
}

TEST(ReferenceMatcherMatch, NoSourcesLeaveOneUnmatchedSegmentAndACloser) {
    ReferenceFeatures final("final", 1'000'000, hop, std::vector<std::vector<float>>(10, {1, 0}));
    auto matches = ReferenceMatcher::match(final, {});
    // Ten frames at 50 ms fill only 500 ms of the 1 s duration, so the matcher emits the unmatched
    // run over the frames and a second segment closing the gap to the duration.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(compact(matches[0].json()),
              R"({"finalStartUS":0,"finalEndUS":500000,"audioScore":0,"margin":0,"status":"unmatched",)"
              R"("review":"unreviewed","boundaryUncertaintyUS":250000})");
    EXPECT_EQ(matches[1].finalStartUS, 500'000);
    EXPECT_EQ(matches[1].finalEndUS, 1'000'000);
}

TEST(ReferenceMatcherMatch, DropsAZeroLengthLastCell) {
    // 16 frames over 750 ms: the fourth cell starts exactly at the end, and
    // its centre frame matches nothing, so it stays unmatched after placed
    // cells and could not merge into them.
    SplitMix64 random(9);
    auto a = randomFrames(random, 100);
    auto final = assemble({{&a, 0, 15, 1.0, 20}});
    final.push_back(randomFrames(random, 1).front());
    ReferenceFeatures finalFeatures("final", 750'000, hop, final);
    auto matches = ReferenceMatcher::match(finalFeatures, {features("A", a)});
    // The 15 matching frames merge into one segment that still ends at the declared 750 ms
    // duration.
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].sourceID, "A");
    EXPECT_EQ(matches[0].finalEndUS, 750'000);
}

TEST(ReferenceMatcherMatch, RefusesInconsistentSourcesAndStopsWhenCancelled) {
    SplitMix64 random(1);
    auto a = randomFrames(random, 40);
    auto final = features("final", a);
    // Duplicate source IDs, a source hop different from the final's, and a frame width different
    // from the final's are each refused.
    expectInvalidFeatures([&] { ReferenceMatcher::match(final, {features("A", a), features("A", a)}); });
    expectInvalidFeatures([&] { ReferenceMatcher::match(final, {features("A", a, 40'000)}); });
    expectInvalidFeatures([&] { ReferenceMatcher::match(final, {features("A", randomFrames(random, 40, 12))}); });

    std::stop_source stop;
    // Stop is requested before the call; installing the token in the task context is enough for
    // match to throw CancellationError.
    stop.request_stop();
    TaskContext::Scope scope(TaskContext().withStopToken(stop.get_token()));
    EXPECT_THROW(ReferenceMatcher::match(final, {features("A", a)}), CancellationError);
}

// MARK: Timing diagnostics

// Anchors every `spacingUS` whose source start advances `slope` per final second.
std::vector<ReferenceMatch> anchors(int count, int64_t spacingUS, double slope, const std::string& source = "s") {
    std::vector<ReferenceMatch> matches;
    for (int k = 0; k < count; ++k) {
        int64_t start = k * spacingUS;
        int64_t sourceStart = 1'000'000 + std::llround(slope * static_cast<double>(start));
        matches.push_back({.finalStartUS = start, .finalEndUS = start + spacingUS, .sourceID = source,
                           .sourceStartUS = sourceStart, .sourceEndUS = sourceStart + spacingUS, .audioScore = 0.9f,
                           .margin = 0.2f, .status = Status::corroborated, .visualDistance = 0.02,
                           .playbackRate = 1.0});
    }
    return matches;
}

TEST(ReferenceMatcherTiming, FindsASourceUsedAtOnePointOne) {
    auto result = ReferenceTimingDiagnostics::suspectedRates(anchors(48, 250'000, 1.1));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].sourceID, "s");
    EXPECT_NEAR(result[0].sourceSecondsPerFinalSecond, 1.1, 1e-12);
    // Of the 1,128 anchor pairs only 612 count as support; this matches pairs whose final starts
    // lie 1 s to 5 s apart, that is 4 to 20 steps: 750 pairs up to 20 steps minus 138 under 4.
    EXPECT_EQ(result[0].supportingPairs, 612);
    EXPECT_EQ(result[0].anchors, 48);
    EXPECT_EQ(ReferenceRateEvidence::fromJSON(parseJSON(compact(result[0].json()))), result[0]);
}

TEST(ReferenceMatcherTiming, NeedsTwentyPairsAndAClearSteadyDeviation) {
    // Seven anchors a second apart form exactly 20 pairs.
    EXPECT_EQ(ReferenceTimingDiagnostics::suspectedRates(anchors(7, 1'000'000, 1.1)).size(), 1u);
    auto nineteen = anchors(7, 1'000'000, 1.1);
    nineteen.back().finalStartUS += 1; // the 5 s pair becomes 5,000,001 µs
    EXPECT_TRUE(ReferenceTimingDiagnostics::suspectedRates(nineteen).empty());
    // A 4 % deviation either way is not reported, while 6 % is, so reporting needs a deviation
    // between those two sizes.
    for (auto [slope, found] : std::vector<std::pair<double, bool>>{{1.04, false}, {0.96, false}, {1.06, true},
                                                                    {0.94, true}}) {
        SCOPED_TRACE(slope);
        EXPECT_EQ(ReferenceTimingDiagnostics::suspectedRates(anchors(7, 1'000'000, slope)).size(), found ? 1u : 0u);
    }
    // Other rates, missing or large frame distances are never anchors.
    for (auto change : std::vector<std::function<void(ReferenceMatch&)>>{
             [](ReferenceMatch& m) { m.playbackRate = 1.25; }, [](ReferenceMatch& m) { m.visualDistance.reset(); },
             [](ReferenceMatch& m) { m.visualDistance = 0.08; }, [](ReferenceMatch& m) { m.audioScore = 0.79f; }}) {
        auto list = anchors(7, 1'000'000, 1.1);
        for (auto& match : list) change(match);
        EXPECT_TRUE(ReferenceTimingDiagnostics::suspectedRates(list).empty());
    }
    // No matches give no suspected rates rather than an error.
    EXPECT_TRUE(ReferenceTimingDiagnostics::suspectedRates({}).empty());
}

} // namespace
} // namespace morvane
