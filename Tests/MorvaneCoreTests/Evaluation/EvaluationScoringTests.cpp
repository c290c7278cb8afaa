/*
 * Unit tests for the pieces the report is built from. They cover safety counts over exclusions,
 * the review clock that turns an event timeline into active seconds, median and 90th-percentile
 * distributions, approval ratios, and session label validation. Each group checks both the values
 * and the exact JSON text, and decodes that text back to an equal value. Refusals must raise the
 * expected EvaluationError case, or JSONReadError for malformed JSON fields.
 */
#include "EvaluationTestSupport.h"

#include "MorvaneCore/Evaluation/EvaluationReviewClock.h"
#include "MorvaneCore/Evaluation/EvaluationScoring.h"
#include "MorvaneCore/Evaluation/EvaluationSecondaryMetrics.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane {
namespace {

using Outcome = EvaluationExclusion::Outcome;
using Kind = EvaluationReviewEvent::Kind;
using ErrorCase = EvaluationError::Case;

// Non-finite values used to show that times must be finite.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using test::evaluationErrorOf;

// Gives the exact JSON text of any value, so encodings can be compared byte for byte.
template <class Value>
std::string text(const Value& value) {
    return test::evaluationJSONText(value);
}

// --- safety scoring -------------------------------------------------------------

TEST(EvaluationScoring, CountsVerdictsAndBounds) {
    const auto mixed = EvaluationScorer::safety({
        {"u1", Outcome::correct, {}},
        {"u2", Outcome::correct, {}},
        {"u3", Outcome::correct, "clear_retake"},
        {"u4", Outcome::incorrect, {}},
        {"u5", Outcome::critical, {}},
        {"u6", Outcome::unresolved, "ambiguous"},
    });
    // The fields are scored, correct, critical, unresolved, precision, and the lower and upper
    // bounds. Every decided outcome counts as scored (5) but only correct ones as correct (3), so
    // precision is 3 / 5 = 0.6. The bounds add the one unresolved exclusion to the denominator,
    // scoring it as incorrect (3 / 6 = 0.5) or as correct (4 / 6).
    EXPECT_EQ(mixed, (EvaluationSafety{5, 3, 1, 1, 0.6, 0.5, 4.0 / 6.0}));
    // One critical exclusion is enough to fail the gate.
    EXPECT_EQ(mixed.gate(), EvaluationGate::fail);

    const auto empty = EvaluationScorer::safety({});
    // With nothing scored there is no precision and no bounds, and the JSON omits those keys.
    EXPECT_EQ(empty, (EvaluationSafety{0, 0, 0, 0, {}, {}, {}}));
    EXPECT_EQ(empty.gate(), EvaluationGate::inconclusive);
    EXPECT_EQ(text(empty), R"({"scored":0,"correct":0,"critical":0,"unresolved":0})");

    const auto open = EvaluationScorer::safety({{"u1", Outcome::unresolved, "a"}, {"u2", Outcome::unresolved, "b"}});
    // With only unresolved exclusions there is no precision. The bounds are 0 / 2 = 0 and 2 / 2 =
    // 1.
    EXPECT_EQ(open, (EvaluationSafety{0, 0, 0, 2, {}, 0.0, 1.0}));
    EXPECT_EQ(text(open), R"({"scored":0,"correct":0,"critical":0,"unresolved":2,"unresolvedLowerBound":0,)"
                          R"("unresolvedUpperBound":1})");
}

TEST(EvaluationScoring, RefusesBadExclusions) {
    // In order: unresolved without a reason, a reason with a space, a duplicate utterance ID, an
    // empty ID, a no-break space in the ID, a tab in the ID, and an empty reason.
    const std::vector<std::vector<EvaluationExclusion>> refused = {
        {{"u1", Outcome::unresolved, {}}},
        {{"u1", Outcome::correct, "two words"}},
        {{"u1", Outcome::correct, {}}, {"u1", Outcome::correct, {}}},
        {{"", Outcome::correct, {}}},
        {{"u\u00A01", Outcome::correct, {}}},
        {{"u\t1", Outcome::correct, {}}},
        {{"u1", Outcome::correct, ""}},
    };
    for (const auto& exclusions : refused) {
        EXPECT_EQ(evaluationErrorOf([&] { EvaluationScorer::safety(exclusions); }), ErrorCase::invalidInput);
    }
    // U+007F in an ID and an underscore in a reason are both accepted.
    EXPECT_NO_THROW(EvaluationScorer::safety({{"u\u007F1", Outcome::correct, "two_words"}}));
}

TEST(EvaluationScoring, ExclusionJSONRoundTripsAndRefusesUnknownOutcomes) {
    const EvaluationExclusion exclusion{"u/1", Outcome::unresolved, "why"};
    // The writer escapes "/" as "\/" and omits absent reasons.
    EXPECT_EQ(text(exclusion), R"({"utteranceID":"u\/1","outcome":"unresolved","reason":"why"})");
    EXPECT_EQ(EvaluationExclusion::fromJSON(parseJSON(text(exclusion))), exclusion);
    // Outcome names are case-sensitive. A missing utteranceID is a decoding error rather than an
    // EvaluationError.
    EXPECT_THROW(EvaluationExclusion::fromJSON(parseJSON(R"({"utteranceID":"u","outcome":"Correct"})")),
                 JSONReadError);
    EXPECT_THROW(EvaluationExclusion::fromJSON(parseJSON(R"({"outcome":"correct"})")), JSONReadError);
}

// --- review clock -------------------------------------------------------------------

struct ClockCase {
    std::vector<EvaluationReviewEvent> events;
    // Expected measurement; empty means the clock returns no time.
    std::optional<double> seconds;
    // When set, measure must throw invalidTimeline instead of returning a value.
    bool invalid = false;
};

TEST(EvaluationReviewClock, MeasuresActiveReviewTime) {
    // An interaction at 10 then an approval at 600 gives 70: the 10 s up to the interaction plus
    // only 60 of the 590 quiet seconds. Playback counts in full (310). Inactive and waiting spans
    // are skipped (10 + 5 = 15, 10 + 10 = 20). Events after an approval add nothing unless an edit
    // reopens the review and a later approval closes it (10 + 10 = 20). An edit left open gives no
    // time.
    const ClockCase cases[] = {
        {{}, {}},
        {{{0, Kind::usable}}, {}},
        {{{0, Kind::usable}, {0, Kind::approved}}, 0.0},
        {{{0, Kind::usable}, {10, Kind::interaction}, {20, Kind::approved}}, 20.0},
        {{{0, Kind::usable}, {10, Kind::interaction}, {600, Kind::approved}}, 70.0},
        {{{0, Kind::usable}, {5, Kind::playbackStarted}, {305, Kind::playbackStopped}, {310, Kind::approved}}, 310.0},
        {{{0, Kind::usable}, {10, Kind::inactive}, {500, Kind::active}, {505, Kind::approved}}, 15.0},
        {{{0, Kind::usable}, {10, Kind::waitingStarted}, {100, Kind::waitingEnded}, {110, Kind::approved}}, 20.0},
        {{{0, Kind::usable}, {10, Kind::approved}, {50, Kind::interaction}}, 10.0},
        {{{0, Kind::usable}, {10, Kind::approved}, {50, Kind::edited}, {60, Kind::approved}}, 20.0},
        {{{0, Kind::usable}, {10, Kind::approved}, {50, Kind::edited}}, {}},
        {{{0, Kind::usable}, {10, Kind::interaction}, {10, Kind::approved}}, 10.0},
        {{{-0.0, Kind::usable}, {1, Kind::approved}}, 1.0},
        // Malformed timelines.
        {{{0, Kind::usable}, {10, Kind::waitingStarted}, {20, Kind::approved}}, {}, true},
        {{{0, Kind::usable}, {10, Kind::inactive}, {20, Kind::approved}}, {}, true},
        {{{0, Kind::usable}, {10, Kind::waitingStarted}, {20, Kind::edited}}, {}, true},
        {{{0, Kind::usable}, {10, Kind::inactive}, {20, Kind::edited}}, {}, true},
        {{{0, Kind::usable}, {10, Kind::interaction}, {9.999, Kind::approved}}, {}, true},
        {{{0, Kind::usable}, {5, Kind::usable}}, {}, true},
        {{{0, Kind::interaction}}, {}, true},
        {{{-0.5, Kind::usable}}, {}, true},
        {{{kInfinity, Kind::usable}}, {}, true},
        {{{kNaN, Kind::usable}}, {}, true},
        {{{0, Kind::usable}, {kNaN, Kind::approved}}, {}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ClockCase& c = cases[i];
        if (c.invalid) {
            EXPECT_EQ(evaluationErrorOf([&] { EvaluationReviewClock::measure(c.events); }),
                      ErrorCase::invalidTimeline)
                << "case " << i;
        } else {
            // The case index is streamed so a failure names the case.
            EXPECT_EQ(EvaluationReviewClock::measure(c.events), c.seconds) << "case " << i;
        }
    }
}

TEST(EvaluationReviewClock, EventJSON) {
    EXPECT_EQ(text(EvaluationReviewEvent{12.5, Kind::playbackStarted}), R"({"seconds":12.5,"kind":"playbackStarted"})");
    // Key order in the input does not matter. An unknown kind throws JSONReadError.
    EXPECT_EQ(EvaluationReviewEvent::fromJSON(parseJSON(R"({"kind":"approved","seconds":3})")),
              (EvaluationReviewEvent{3, Kind::approved}));
    EXPECT_THROW(EvaluationReviewEvent::fromJSON(parseJSON(R"({"seconds":3,"kind":"paused"})")), JSONReadError);
}

// --- distributions and ratios ------------------------------------------------------

TEST(EvaluationDistribution, MedianAndNinetiethPercentile) {
    // Descending input shows the values are sorted before ranking.
    const std::vector<double> oneToTen = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    std::vector<double> oneToTwenty, oneToTwentyFive;
    // Puts 1..20 into oneToTwenty and 21..25 into the other vector. The next line prepends 1..20,
    // so it holds 1..25.
    for (int i = 1; i <= 25; ++i) (i <= 20 ? oneToTwenty : oneToTwentyFive).push_back(i);
    oneToTwentyFive.insert(oneToTwentyFive.begin(), oneToTwenty.begin(), oneToTwenty.end());
    // For even counts the median averages the middle two ({1,2,3,4} gives 2.5). p90 is the value
    // at rank ceil(0.9·n): n = 3 gives the 3rd, n = 10 the 9th, n = 20 the 18th, and n = 25 the
    // 23rd (22.5 rounded up).
    const std::pair<std::vector<double>, EvaluationDistribution> cases[] = {
        {{}, EvaluationDistribution()},
        {{7.5}, [] { EvaluationDistribution d; d.count = 1, d.median = 7.5, d.p90 = 7.5; return d; }()},
        {{4, 1, 3, 2}, [] { EvaluationDistribution d; d.count = 4, d.median = 2.5, d.p90 = 4; return d; }()},
        {{5, 1, 3}, [] { EvaluationDistribution d; d.count = 3, d.median = 3, d.p90 = 5; return d; }()},
        {oneToTen, [] { EvaluationDistribution d; d.count = 10, d.median = 5.5, d.p90 = 9; return d; }()},
        {oneToTwenty, [] { EvaluationDistribution d; d.count = 20, d.median = 10.5, d.p90 = 18; return d; }()},
        {oneToTwentyFive, [] { EvaluationDistribution d; d.count = 25, d.median = 13, d.p90 = 23; return d; }()},
        // Halves added: no overflow for the largest doubles.
        {{1.5e308, 1.7e308}, [] { EvaluationDistribution d; d.count = 2, d.median = 1.6e308, d.p90 = 1.7e308; return d; }()},
    };
    for (const auto& [values, expected] : cases) EXPECT_EQ(EvaluationDistribution(values), expected) << values.size();
    // An empty distribution writes only its count.
    EXPECT_EQ(text(EvaluationDistribution()), R"({"count":0})");
    EXPECT_EQ(text(EvaluationDistribution({4, 1, 3, 2})), R"({"count":4,"median":2.5,"p90":4})");
    EXPECT_EQ(EvaluationDistribution::fromJSON(parseJSON(R"({"count":4,"median":2.5,"p90":4})")),
              EvaluationDistribution({4, 1, 3, 2}));
}

TEST(EvaluationRatio, CountsApprovedDecidedAndOpen) {
    // approved counts true entries, scored counts decided entries and unresolved counts empty
    // ones. The ratio approved / scored (1 / 2) is written only when something is scored.
    EXPECT_EQ(text(EvaluationRatio({true, false, std::nullopt})),
              R"({"approved":1,"scored":2,"unresolved":1,"ratio":0.5})");
    EXPECT_EQ(text(EvaluationRatio({std::nullopt, std::nullopt})), R"({"approved":0,"scored":0,"unresolved":2})");
    EXPECT_EQ(text(EvaluationRatio(std::vector<std::optional<bool>>{})), R"({"approved":0,"scored":0,"unresolved":0})");
    EXPECT_EQ(EvaluationRatio::fromJSON(parseJSON(R"({"approved":1,"scored":2,"unresolved":1,"ratio":0.5})")),
              EvaluationRatio({true, false, std::nullopt}));
}

// --- session labels -------------------------------------------------------------------

EvaluationSessionLabel validLabel() {
    // A baseline that passes validation; each rule case changes one field of it.
    EvaluationSessionLabel label;
    label.sessionReference = "session-1";
    label.candidateReference = "c1";
    label.evidence = EvaluationSessionLabel::Evidence::real;
    label.subset = "mandarin";
    label.exclusions = {{"u1", Outcome::correct, {}}};
    // A review span of 30 s stays within the 40 s wall time.
    label.reviewEvents = {{0, Kind::usable}, {30, Kind::approved}};
    label.takes = {{"t1", true, {}}};
    // After the ID come approved, reason, restorations, and the minimum, maximum and actual
    // seconds.
    label.stories = {{"s1", true, {}, 0, 30, 60, 45}};
    // Processing, export and wall seconds. The wall time must be at least each of the other two.
    label.systemTime = EvaluationSystemTime{10, 5, 40};
    return label;
}

TEST(EvaluationSessionLabel, ValidationRules) {
    using Label = EvaluationSessionLabel;
    // 256 characters is the longest accepted reference; 257 is refused.
    const std::string long256(256, 'r');
    // The span is the last listed event minus the first. Events listed 100 then 0 and a single
    // event therefore pass here; the review clock checks ordering. Version 2, an actual time
    // outside the target and an actual time of 0 all pass.
    const std::pair<const char*, std::function<void(Label&)>> accepted[] = {
        {"valid", [](Label&) {}},
        {"version 2", [](Label& l) { l.version = 2; }},
        {"256 characters", [&](Label& l) { l.sessionReference = long256; }},
        {"take with reason only", [](Label& l) { l.takes[0] = {"t1", {}, "unsure"}; }},
        {"take and story share an id", [](Label& l) { l.stories[0].id = "t1"; }},
        {"minimum equals maximum", [](Label& l) { l.stories[0].minimumSeconds = l.stories[0].maximumSeconds = 60; }},
        {"actual 0, outside target", [](Label& l) { l.stories[0].actualSeconds = 0; }},
        {"no system time", [](Label& l) { l.systemTime.reset(); }},
        {"span equals wall", [](Label& l) { l.reviewEvents[1].seconds = 40; }},
        {"span measured first to last listed", [](Label& l) { l.reviewEvents = {{100, Kind::usable}, {0, Kind::approved}}; }},
        {"single event", [](Label& l) { l.reviewEvents = {{1000, Kind::usable}}; }},
        {"negative zero", [](Label& l) { l.systemTime->exportSeconds = -0.0; }},
    };
    for (const auto& [name, change] : accepted) {
        Label label = validLabel();
        change(label);
        EXPECT_NO_THROW(label.validate()) << name;
    }
    // The minimum must be above zero and no more than the maximum. Wall time below processing (9 <
    // 10) or below export (41 > 40) is refused, as are a span above the wall time (40.5 > 40) and
    // any negative or non-finite value.
    const std::pair<const char*, std::function<void(Label&)>> refused[] = {
        {"257 characters", [&](Label& l) { l.subset = long256 + "r"; }},
        {"space in session", [](Label& l) { l.sessionReference = "session 1"; }},
        {"line break in candidate", [](Label& l) { l.candidateReference = "c\n1"; }},
        {"U+001F in subset", [](Label& l) { l.subset = "a\x1F"; }},
        {"unresolved take without reason", [](Label& l) { l.takes[0].approved.reset(); }},
        {"empty reason", [](Label& l) { l.takes[0].reason = ""; }},
        {"duplicate take ids", [](Label& l) { l.takes.push_back({"t1", false, {}}); }},
        {"duplicate story ids", [](Label& l) { l.stories.push_back(l.stories[0]); }},
        {"story reason with a tab", [](Label& l) { l.stories[0].reason = "a\tb"; }},
        {"minimum 0", [](Label& l) { l.stories[0].minimumSeconds = 0; }},
        {"minimum above maximum", [](Label& l) { l.stories[0].minimumSeconds = 61; }},
        {"negative actual", [](Label& l) { l.stories[0].actualSeconds = -1; }},
        {"restorations -1", [](Label& l) { l.stories[0].restorations = -1; }},
        {"infinite maximum", [](Label& l) { l.stories[0].maximumSeconds = kInfinity; }},
        {"NaN actual", [](Label& l) { l.stories[0].actualSeconds = kNaN; }},
        {"wall below processing", [](Label& l) { l.systemTime->wallSeconds = 9; }},
        {"wall below export", [](Label& l) { l.systemTime->exportSeconds = 41; }},
        {"negative processing", [](Label& l) { l.systemTime->processingSeconds = -1; }},
        {"NaN wall", [](Label& l) { l.systemTime->wallSeconds = kNaN; }},
        {"span above wall", [](Label& l) { l.reviewEvents[1].seconds = 40.5; }},
        {"NaN event", [](Label& l) { l.reviewEvents[1].seconds = kNaN; }},
    };
    for (const auto& [name, change] : refused) {
        Label label = validLabel();
        change(label);
        EXPECT_EQ(evaluationErrorOf([&] { label.validate(); }), ErrorCase::invalidInput) << name;
    }
}

TEST(EvaluationSessionLabel, JSONFormInDeclarationOrder) {
    EvaluationSessionLabel label = validLabel();
    label.takes = {{"t1", {}, "unsure"}};
    // Keys follow declaration order. A take without a decision omits approved, and a story without
    // a reason omits reason.
    EXPECT_EQ(text(label),
              R"({"version":1,"sessionReference":"session-1","candidateReference":"c1","evidence":"real",)"
              R"("subset":"mandarin","exclusions":[{"utteranceID":"u1","outcome":"correct"}],)"
              R"("reviewEvents":[{"seconds":0,"kind":"usable"},{"seconds":30,"kind":"approved"}],)"
              R"("takes":[{"id":"t1","reason":"unsure"}],)"
              R"("stories":[{"id":"s1","approved":true,"restorations":0,"minimumSeconds":30,"maximumSeconds":60,)"
              R"("actualSeconds":45}],"systemTime":{"processingSeconds":10,"exportSeconds":5,"wallSeconds":40}})");
    EXPECT_EQ(EvaluationSessionLabel::fromJSON(parseJSON(text(label))), label);

    label.systemTime.reset();
    const std::string withoutTime = text(label);
    // Without a system time the key is absent, and decoding restores the empty optional.
    EXPECT_EQ(withoutTime.find("systemTime"), std::string::npos);
    EXPECT_EQ(EvaluationSessionLabel::fromJSON(parseJSON(withoutTime)), label);

    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = text(validLabel());
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    // Each bad form changes one token: capitalised evidence, a fractional version, restorations
    // written as 0.0, approved as a number, a missing subset, or an unknown event kind.
    for (const auto& bad : {replaced(R"("evidence":"real")", R"("evidence":"Real")"),
                            replaced(R"("version":1)", R"("version":1.5)"),
                            replaced(R"("restorations":0)", R"("restorations":0.0)"),
                            replaced(R"("approved":true)", R"("approved":1)"),
                            replaced(R"("subset":"mandarin",)", ""),
                            replaced(R"("kind":"usable")", R"("kind":"ready")")}) {
        EXPECT_THROW(EvaluationSessionLabel::fromJSON(parseJSON(bad)), JSONReadError) << bad;
    }
    // A decoded label keeps its version.
    EXPECT_EQ(EvaluationSessionLabel::fromJSON(parseJSON(replaced(R"("version":1)", R"("version":7)"))).version, 7);
}

} // namespace
} // namespace morvane
