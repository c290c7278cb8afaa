/*
 * Tests passage calibration in three ways: assessing whether one passage-mode hypothesis could be
 * auto-selected, comparing hypotheses at four confidence thresholds, and reading those counts from
 * a stored run. The input is eight one-clip utterances, a to h, in passage mode. The flawless
 * hypothesis proposes takes b..d and f..g and prefers the second. Every assessment checked here
 * ends with the boundary and calibration reasons, so even a flawless passage is withheld.
 */
#include "MorvaneCoreTests/TakeAnalysis/RepeatedTakesFixture.h"

#include "MorvaneCore/TakeAnalysis/PassageCalibration.h"

#include <gtest/gtest.h>

#include <cmath>

namespace morvane::test {
namespace {

using Case = TakeAnalysisError::Case;

// The two reasons that close each assessment below.
const std::string kBoundaries = "Passage start/end boundaries have not been validated against audio.";
const std::string kCalibration = "Automatic passage selection has not passed quality calibration.";

// Rows a..h, one clip each from 0 to 7, in passage mode.
TakeAnalysisInput input() {
    TakeAnalysisInput result;
    // Passage detection is on (last field), and the semantic threshold is 0.8, which the equal
    // case below meets exactly.
    result.configuration = {"v1", "openai", "gpt-test", 5, 5, 0.8, 0.9, true};
    int64_t clip = 0;
    for (const char* id : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
        // Each utterance's first and last clip ordinals equal its index, from 0 for a to 7 for h.
        result.utterances.push_back({id, id, clip, clip, std::nullopt, std::nullopt});
        ++clip;
    }
    return result;
}

PassageTakeSpan span(std::string start, std::string end, std::vector<std::string> facts = {}) {
    return {std::move(start), std::move(end), std::move(facts), std::nullopt, std::nullopt};
}

// Takes (b c d) and (f g), the second preferred: flawless at every threshold.
TakeHypothesis flawless() {
    // Similarity 0.9 clears the 0.8 semantic threshold, and confidence 0.995 clears every
    // threshold up to 0.99; candidate 1, the f..g span, is preferred.
    return {{"b", "c", "d", "f", "g"}, std::nullopt, 0.9, TakeProgression::none, 0.995, "Twice.",
            PassageTakeProposal{{span("b", "d"), span("f", "g")}, 1}};
}

// Returns the case of a thrown TakeAnalysisError, or nullopt when the body returns; any other
// exception propagates.
std::optional<Case> errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const TakeAnalysisError& error) {
        return error.kase;
    }
    return std::nullopt;
}

TEST(PassageTakesCalibration, AFlawlessPassageIsStillWithheld) {
    // Both qualifications hold and no utterance is uncertain, yet the two standing reasons remain.
    const PassageSelectionAssessment assessment = PassageCalibration::assess(flawless(), input(), 0.93);
    EXPECT_EQ(assessment, (PassageSelectionAssessment{true, true, {}, {}, {kBoundaries, kCalibration}}));
    // Equal to the threshold qualifies, and equal similarity meets the semantic one.
    TakeHypothesis equal = flawless();
    equal.confidence = 0.96;
    equal.semanticSimilarity = 0.8;
    EXPECT_EQ(PassageCalibration::assess(equal, input(), 0.96).reasons,
              (std::vector<std::string>{kBoundaries, kCalibration}));
    // A threshold of exactly 1 is accepted; only values above it are refused.
    EXPECT_NO_THROW(PassageCalibration::assess(flawless(), input(), 1));
}

TEST(PassageTakesCalibration, ReasonsInTheirOrder) {
    TakeAnalysisInput doubtful = input();
    // c is inside a take, b and g its boundaries, e between the takes, a before them.
    doubtful.uncertainAlignmentUtteranceIDs = {"g", "e", "c", "b", "a"};
    // Ordinal 6 is g, inside the span from b (1) to g (6), so incomplete transcription is crossed.
    doubtful.unresolvedClipOrdinals = {6};
    TakeHypothesis everything = flawless();
    everything.confidence = 0.5;
    everything.semanticSimilarity = 0.7;
    everything.progression = TakeProgression::uncertain;
    // With no preferred take, candidate 1 is no longer kept, so its unique facts call for review.
    everything.passage->preferredCandidate.reset();
    everything.passage->candidates[1].uniqueFacts = {"mentions the oven"};
    const PassageSelectionAssessment assessment = PassageCalibration::assess(everything, doubtful, 0.93);
    EXPECT_FALSE(assessment.confidenceQualified);
    EXPECT_FALSE(assessment.textQualified);
    // b begins the first take and g ends the second, so both are boundaries; e adds only the
    // intervening-speech reason and a adds nothing.
    EXPECT_EQ(assessment.uncertainBoundaryUtteranceIDs, (std::vector<std::string>{"b", "g"}));
    EXPECT_EQ(assessment.uncertainInteriorUtteranceIDs, (std::vector<std::string>{"c"}));
    EXPECT_EQ(assessment.reasons,
              (std::vector<std::string>{
                  "Confidence is below the 0.93 screening threshold.",
                  "The attempts do not meet the semantic-equivalence threshold.",
                  "Story progression is meaningful or uncertain.",
                  "No supported preferred take.",
                  "An excluded take contains unique information that needs review.",
                  "The span crosses incomplete source transcription.",
                  "2 boundary utterance(s) have uncertain alignment; review these against audio first.",
                  "1 interior utterance(s) have uncertain word timing; this does not establish the outer boundaries.",
                  "Intervening speech has uncertain timing and must remain protected.",
                  kBoundaries,
                  kCalibration,
              }));
    // A whole threshold keeps one digit after the point.
    TakeHypothesis low = flawless();
    low.confidence = 0.5;
    // Threshold 1 is written as 1.0 in the reason text.
    EXPECT_EQ(PassageCalibration::assess(low, input(), 1).reasons.front(),
              "Confidence is below the 1.0 screening threshold.");

    // Facts on the preferred take add nothing; on another take they withhold the text.
    TakeHypothesis ownFacts = flawless();
    ownFacts.passage->candidates[1].uniqueFacts = {"mentions the oven"};
    // With candidate 1 preferred, its facts are kept; preferring candidate 0 excludes the take
    // that has them.
    EXPECT_TRUE(PassageCalibration::assess(ownFacts, input(), 0.93).textQualified);
    ownFacts.passage->preferredCandidate = 0;
    EXPECT_FALSE(PassageCalibration::assess(ownFacts, input(), 0.93).textQualified);
    // An unresolved clip at the span's first ordinal crosses it; one outside does not.
    TakeAnalysisInput edge = input();
    edge.unresolvedClipOrdinals = {1};
    // Ordinal 1 is b, the span's first clip, adding the incomplete-transcription reason to the two
    // standing ones.
    EXPECT_EQ(PassageCalibration::assess(flawless(), edge, 0.93).reasons.size(), 3u);
    edge.unresolvedClipOrdinals = {0, 7};
    // Ordinals 0 (a) and 7 (h) lie outside b..g, leaving only the two standing reasons.
    EXPECT_EQ(PassageCalibration::assess(flawless(), edge, 0.93).reasons.size(), 2u);
}

TEST(PassageTakesCalibration, RefusesBadThresholdsInputsAndAnswers) {
    // Thresholds must be finite, above 0 and at most 1; zero, negatives, NaN, infinity and values
    // just past 1 are configuration errors.
    for (const double threshold : std::vector<double>{0.0, 1.0000001, NAN, INFINITY, -0.5}) {
        EXPECT_EQ(errorOf([&] { PassageCalibration::assess(flawless(), input(), threshold); }),
                  Case::invalidConfiguration)
            << threshold;
    }
    TakeAnalysisInput pairMode = input();
    pairMode.configuration.passageDetection = false;
    TakeHypothesis bare = flawless();
    bare.passage.reset();
    TakeAnalysisInput badConfiguration = input();
    badConfiguration.configuration.semanticThreshold = 0;
    TakeAnalysisInput repeated = input();
    // f takes the id a, so an id repeats.
    repeated.utterances[5].id = "a";
    TakeAnalysisInput negative = input();
    negative.utterances[0].firstClipOrdinal = -1;
    TakeAnalysisInput backwards = input();
    // d moves to ordinal 1, behind c at 2, so clip ordinals no longer ascend.
    backwards.utterances[3].firstClipOrdinal = backwards.utterances[3].lastClipOrdinal = 1;
    TakeHypothesis skipping = flawless();
    // Adds e, which neither candidate span covers, so the hypothesis's utterances disagree with
    // its passage.
    skipping.utteranceIDs = {"b", "c", "d", "e", "f", "g"};
    // compare checks the input even for an empty list, and it refuses a hypothesis given twice as
    // invalidOutput.
    const std::vector<std::pair<std::function<void()>, Case>> cases{
        {[&] { PassageCalibration::assess(flawless(), pairMode, 0.93); }, Case::invalidConfiguration},
        {[&] { PassageCalibration::compare({}, pairMode); }, Case::invalidConfiguration},
        {[&] { PassageCalibration::assess(bare, input(), 0.93); }, Case::invalidConfiguration},
        {[&] { PassageCalibration::assess(flawless(), badConfiguration, 0.93); }, Case::invalidConfiguration},
        {[&] { PassageCalibration::assess(flawless(), repeated, 0.93); }, Case::invalidContext},
        {[&] { PassageCalibration::assess(flawless(), negative, 0.93); }, Case::invalidContext},
        {[&] { PassageCalibration::compare({}, backwards); }, Case::invalidContext},
        {[&] { PassageCalibration::assess(skipping, input(), 0.93); }, Case::invalidOutput},
        {[&] { PassageCalibration::compare({flawless(), flawless()}, input()); }, Case::invalidOutput},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(errorOf(cases[i].first), cases[i].second) << i;
}

TEST(PassageTakesCalibration, ComparesAtTheFourThresholds) {
    const std::vector<double> thresholds{0.93, 0.95, 0.96, 0.99};
    // Even an empty list yields one row for each threshold, with all counts zero.
    const auto empty = PassageCalibration::compare({}, input());
    ASSERT_EQ(empty.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(empty[i], (PassageThresholdComparison{thresholds[i], 0, 0, 0, 0}));

    TakeHypothesis first = flawless();
    first.confidence = 0.96;
    TakeHypothesis dropped{{"a", "e"}, std::nullopt, 0.3, TakeProgression::none, 0.99, "Weak.",
                           PassageTakeProposal{{span("a", "a"), span("e", "e")}, 0}};
    // The first count falls from 2 to 1 at 0.99, because first's confidence of 0.96 is below it
    // while dropped's 0.99 meets it. The second count, 1 then 0, counts only first, since
    // dropped's similarity of 0.3 fails the semantic threshold.
    const auto counts = PassageCalibration::compare({first, dropped}, input());
    EXPECT_EQ(counts, (std::vector<PassageThresholdComparison>{
                          {0.93, 2, 1, 2, 0}, {0.95, 2, 1, 2, 0}, {0.96, 2, 1, 2, 0}, {0.99, 1, 0, 2, 0}}));
}

TEST(PassageTakesCalibration, ReadsAStoredRunOfEveryRecommendation) {
    RepeatedTakesFixture f;
    const AnalysisRunID run = f.begin(true);
    // Before completion the run has no results, so reading its calibration is invalidState.
    EXPECT_EQ(errorOf([&] { passageCalibration(f.package.store(), f.package.package(), run); }), Case::invalidState);
    TakeHypothesis second{{f.s[0], f.s[2]}, std::nullopt, 0.9, TakeProgression::none, 0.97, "Twice.",
                          PassageTakeProposal{{{f.s[0], f.s[0], {}, std::nullopt, std::nullopt},
                                               {f.s[2], f.s[2], {}, std::nullopt, std::nullopt}},
                                              1}};
    completeTakeAnalysis(f.package.store(), f.package.package(), run, {second, f.passage(2)});
    const std::string ignored = *f.package.rows("SELECT id FROM ai_recommendation WHERE recommendation_ordinal = 0")[0][0];
    // The ignored recommendation (confidence 0.97) is still counted: calibration covers every
    // recommendation of the run.
    reviewTakeRecommendation(f.package.store(), f.package.package(), run, ignored, TakeReviewStatus::ignored);
    // Confidence 0.97 and 0.8; the passage names a take with unique facts that is not kept.
    EXPECT_EQ(passageCalibration(f.package.store(), f.package.package(), run),
              (std::vector<PassageThresholdComparison>{
                  {0.93, 1, 1, 2, 0}, {0.95, 1, 1, 2, 0}, {0.96, 1, 1, 2, 0}, {0.99, 0, 0, 2, 0}}));

    const AnalysisRunID failed = f.begin(true);
    // A failed run is refused just like an unfinished one.
    failTakeAnalysis(f.package.store(), f.package.package(), failed, false);
    EXPECT_EQ(errorOf([&] { passageCalibration(f.package.store(), f.package.package(), failed); }),
              Case::invalidState);
}

} // namespace
} // namespace morvane::test
