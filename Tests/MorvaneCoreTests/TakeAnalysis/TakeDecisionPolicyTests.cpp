/*
 * Checks how TakeAnalysisPolicy::decisions turns model hypotheses into take decisions. input()
 * builds six utterances over four clips, and selection() and passage() build hypotheses sitting
 * exactly at the configured bounds. Each test changes one field and shows either the resulting
 * decision kind or the error that refuses the call. kinds() lists the kinds of the returned
 * decisions in hypothesis order, and errorOf() reports the thrown error case, or nothing on
 * success. The tests pin three rules: one broken hypothesis refuses the whole answer, dropped
 * hypotheses still count for overlap and duplicate checks, and a malformed input is refused even
 * with no hypotheses.
 */
#include "MorvaneCore/TakeAnalysis/TakeAnalysisPolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace morvane::test {
namespace {

using Kind = TakeRecommendationKind;
// Short names for the two decision kinds used in the expected lists.
constexpr auto kSelection = Kind::takeSelection;
constexpr auto kAlternatives = Kind::possibleAlternatives;

// Rows a..f; a, b on clip 0, c on clip 1, d on clip 2, e, f on clip 3.
// Every pair is eligible in pair mode unless a test takes some away.
TakeAnalysisInput input(bool passages = false) {
    TakeAnalysisInput result;
    // The 0.5 and 0.9 match the similarity and confidence bounds the cases below probe with
    // std::nextafter; the last field is set only in passage mode and left empty otherwise.
    result.configuration = {"v1", "openai", "gpt-test", 5, 5, 0.5, 0.9, passages ? std::optional(true) : std::nullopt};
    const std::vector<std::pair<std::string, int64_t>> rows{{"a", 0}, {"b", 0}, {"c", 1},
                                                            {"d", 2}, {"e", 3}, {"f", 3}};
    // Each utterance sits on one clip, so its first and last clip ordinals are equal, and the ids
    // follow transcript order, which the out-of-order checks rely on.
    for (const auto& [id, clip] : rows) result.utterances.push_back({id, id, clip, clip, std::nullopt, std::nullopt});
    if (!passages) {
        for (size_t i = 0; i < rows.size(); ++i) {
            // Every pair i<j of the six rows is eligible, 15 in all; passage mode gets none.
            for (size_t j = i + 1; j < rows.size(); ++j) result.eligiblePairs.push_back({rows[i].first, rows[j].first});
        }
    }
    return result;
}

// A take selection under input(): preferred last member, no progression,
// similarity and confidence at the thresholds.
TakeHypothesis selection(std::vector<std::string> ids) {
    std::string preferred = ids.back();
    // Similarity 0.5 and confidence 0.9 equal the bounds in input(), so the first case, which
    // expects a selection, shows that values at the bounds are accepted.
    return {std::move(ids), preferred, 0.5, TakeProgression::none, 0.9, "same sentence", std::nullopt};
}

PassageTakeSpan span(std::string start, std::string end) { return {start, end, {}, std::nullopt, std::nullopt}; }

// A passage hypothesis over whole-utterance takes.
TakeHypothesis passage(std::vector<PassageTakeSpan> takes, std::vector<std::string> ids) {
    // No preferred utterance, similarity 0.8 and confidence 1.0; the passage tests expect this to
    // come out as possible alternatives.
    return {std::move(ids), std::nullopt, 0.8, TakeProgression::none, 1.0, "same passage",
            PassageTakeProposal{std::move(takes), std::nullopt}};
}

std::vector<Kind> kinds(const std::vector<TakeHypothesis>& hypotheses, const TakeAnalysisInput& in) {
    std::vector<Kind> result;
    // One decision per kept hypothesis, in hypothesis order; the overlap test checks the order by
    // swapping its inputs.
    for (const TakeAnalysisDecision& decision : TakeAnalysisPolicy::decisions(hypotheses, in)) {
        result.push_back(decision.kind);
    }
    return result;
}

std::optional<TakeAnalysisError::Case> errorOf(const std::vector<TakeHypothesis>& hypotheses,
                                               const TakeAnalysisInput& in) {
    // Only a TakeAnalysisError is caught, so any other exception fails the test instead of passing
    // as a case.
    try {
        TakeAnalysisPolicy::decisions(hypotheses, in);
    } catch (const TakeAnalysisError& error) {
        return error.kase;
    }
    return std::nullopt;
}

TEST(TakeDecisionPolicy, PairModeKinds) {
    const TakeAnalysisInput in = input();
    // No hypotheses over an empty input gives no decisions and no error, unlike a selection over
    // an empty input at the end of the next test.
    EXPECT_TRUE(TakeAnalysisPolicy::decisions({}, TakeAnalysisInput{}).empty());
    const auto with = [](std::function<void(TakeHypothesis&)> change) {
        TakeHypothesis h = selection({"a", "c"});
        change(h);
        return h;
    };
    // Each case alone, so that no two share an utterance as selections.
    const std::vector<std::pair<TakeHypothesis, std::vector<Kind>>> cases{
        {selection({"a", "c"}), {kSelection}},
        {with([](auto& h) { h.semanticSimilarity = std::nextafter(0.5, 0.0); }), {}},
        {with([](auto& h) { h.progression = TakeProgression::meaningful; h.semanticSimilarity = 1; }), {}},
        {with([](auto& h) { h.progression = TakeProgression::uncertain; }), {kAlternatives}},
        {with([](auto& h) { h.preferredUtteranceID.reset(); }), {kAlternatives}},
        {with([](auto& h) { h.confidence = std::nextafter(0.9, 0.0); }), {kAlternatives}},
        {with([](auto& h) { h.semanticSimilarity = -0.0; }), {}},
    };
    // Similarity just under 0.5 or a meaningful progression drops the group; uncertainty, a
    // missing preferred take or confidence just under 0.9 demotes it to alternatives; -0.0 is
    // dropped as under 0.5, not refused as negative.
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(kinds({cases[i].first}, in), cases[i].second) << i;

    // An uncertain utterance between the members, not one of them.
    TakeAnalysisInput uncertain = input();
    uncertain.uncertainAlignmentUtteranceIDs = {"b"};
    // b lies between the members a and c in transcript order, so its uncertain alignment demotes
    // the group.
    EXPECT_EQ(kinds({selection({"a", "c"})}, uncertain), std::vector<Kind>{kAlternatives});
    // An unresolved clip at the last member's last ordinal crosses the span.
    TakeAnalysisInput unresolved = input();
    unresolved.unresolvedClipOrdinals = {1};
    EXPECT_EQ(kinds({selection({"a", "c"})}, unresolved), std::vector<Kind>{kAlternatives});
    unresolved.unresolvedClipOrdinals = {2};
    // Clip 2 holds only d, outside the a..c span, so the selection stands.
    EXPECT_EQ(kinds({selection({"a", "c"})}, unresolved), std::vector<Kind>{kSelection});
}

TEST(TakeDecisionPolicy, OverlapsBetweenSelectionsAndSuggestions) {
    const TakeAnalysisInput in = input();
    TakeHypothesis suggestion = selection({"a", "c", "d"});
    suggestion.progression = TakeProgression::uncertain;
    // A selection and an alternatives suggestion may share a and c, and the output keeps
    // hypothesis order either way.
    EXPECT_EQ(kinds({selection({"a", "c"}), suggestion}, in), (std::vector<Kind>{kSelection, kAlternatives}));
    EXPECT_EQ(kinds({suggestion, selection({"a", "c"})}, in), (std::vector<Kind>{kAlternatives, kSelection}));
    // Two selections sharing c are refused outright rather than one being dropped.
    EXPECT_EQ(errorOf({selection({"a", "c"}), selection({"c", "d"})}, in), TakeAnalysisError::Case::invalidOutput);
}

TEST(TakeDecisionPolicy, RefusesTheWholeAnswerForOneBrokenRule) {
    const TakeAnalysisInput in = input();
    const auto with = [](std::function<void(TakeHypothesis&)> change) {
        TakeHypothesis h = selection({"a", "c", "e"});
        change(h);
        return h;
    };
    // One rule broken each: a single member, a repeated member, members out of transcript order,
    // an unknown id, similarity above 1, below 0 or NaN, infinite confidence, empty evidence, a
    // preferred take outside the group, and a passage proposal in pair mode.
    const std::vector<TakeHypothesis> bad{
        with([](auto& h) { h.utteranceIDs = {"a"}; h.preferredUtteranceID = "a"; }),
        with([](auto& h) { h.utteranceIDs = {"a", "c", "a"}; }),
        with([](auto& h) { h.utteranceIDs = {"c", "a", "e"}; }),
        with([](auto& h) { h.utteranceIDs = {"a", "c", "z"}; h.preferredUtteranceID = "a"; }),
        with([](auto& h) { h.semanticSimilarity = 1.5; }),
        with([](auto& h) { h.semanticSimilarity = -0.1; }),
        with([](auto& h) { h.semanticSimilarity = NAN; }),
        with([](auto& h) { h.confidence = INFINITY; }),
        with([](auto& h) { h.evidence = ""; }),
        with([](auto& h) { h.preferredUtteranceID = "b"; }),
        with([](auto& h) { h.passage = PassageTakeProposal{{span("a", "a"), span("c", "c")}, std::nullopt}; }),
    };
    // Placed last, each discards the decision before it.
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ(errorOf({selection({"b", "d"}), bad[i]}, in), TakeAnalysisError::Case::invalidOutput) << i;
    }
    // A blank evidence passes.
    EXPECT_EQ(kinds({with([](auto& h) { h.evidence = " "; })}, in), std::vector<Kind>{kSelection});

    // The same group twice, even when both are dropped.
    TakeHypothesis low = selection({"a", "c"});
    low.semanticSimilarity = 0.1;
    EXPECT_EQ(errorOf({low, low}, in), TakeAnalysisError::Case::invalidOutput);

    // Every pair of members must be eligible, not only neighbours, even for a dropped group.
    TakeAnalysisInput gaps = input();
    // Only a-e goes while a-c and c-e stay eligible, so checking neighbouring members alone would
    // accept this group.
    std::erase(gaps.eligiblePairs, TakeAnalysisPair{"a", "e"});
    TakeHypothesis dropped = selection({"a", "c", "e"});
    dropped.semanticSimilarity = 0.1;
    EXPECT_EQ(errorOf({dropped}, gaps), TakeAnalysisError::Case::invalidOutput);
    // An empty input knows no utterances and no eligible pairs, so even a well-formed selection is
    // invalid output.
    EXPECT_EQ(errorOf({selection({"a", "c"})}, TakeAnalysisInput{}), TakeAnalysisError::Case::invalidOutput);
}

TEST(TakeDecisionPolicy, PassageMode) {
    // Passage mode: the optional flag is set and no pairs are eligible.
    const TakeAnalysisInput in = input(true);
    const TakeHypothesis kept = passage({span("a", "b"), span("c", "d")}, {"a", "b", "c", "d"});
    // Even at confidence 1.0, the passage is offered as alternatives.
    EXPECT_EQ(kinds({kept}, in), std::vector<Kind>{kAlternatives});

    TakeHypothesis low = kept;
    low.semanticSimilarity = 0.1;
    EXPECT_TRUE(kinds({low}, in).empty());
    // A dropped passage still claims its utterances.
    EXPECT_EQ(errorOf({low, passage({span("d", "d"), span("e", "f")}, {"d", "e", "f"})}, in),
              TakeAnalysisError::Case::invalidOutput);

    TakeHypothesis preferred = kept;
    preferred.preferredUtteranceID = "a";
    TakeHypothesis bare = kept;
    bare.passage.reset();
    // Refused in turn: a passage naming a preferred utterance, a hypothesis without a passage
    // proposal, c outside every take, and e outside every take; the last entry is valid and is
    // checked on its own.
    const std::vector<TakeHypothesis> bad{
        preferred, bare,
        passage({span("a", "b"), span("d", "d")}, {"a", "b", "c", "d"}),   // c belongs to no take
        passage({span("a", "b"), span("c", "d")}, {"a", "b", "c", "d", "e"}),
        passage({span("a", "a"), span("c", "c")}, {"a", "c"}) /* fine */,
    };
    // Stops before the last entry, the valid one.
    for (size_t i = 0; i + 1 < bad.size(); ++i) {
        EXPECT_EQ(errorOf({bad[i]}, in), TakeAnalysisError::Case::invalidOutput) << i;
    }
    EXPECT_EQ(kinds({bad.back()}, in), std::vector<Kind>{kAlternatives});
    PassageTakeProposal wordLevel{{span("a", "a"), span("c", "c")}, std::nullopt};
    // Setting a start word index on the first take is enough to refuse an otherwise valid passage.
    wordLevel.candidates[0].startWordIndex = 0;
    TakeHypothesis words = passage(wordLevel.candidates, {"a", "c"});
    EXPECT_EQ(errorOf({words}, in), TakeAnalysisError::Case::invalidOutput);
}

TEST(TakeDecisionPolicy, RefusesAnInputItsRunCouldNotHaveBuilt) {
    TakeAnalysisInput repeated = input();
    // Utterance d takes the id a, so two rows share it.
    repeated.utterances[3].id = "a";
    TakeAnalysisInput inverted = input();
    // c now starts on clip 2 but ends on clip 1.
    inverted.utterances[2].firstClipOrdinal = 2;
    TakeAnalysisInput backwards = input();
    // e moves to clip 1 although d before it is on clip 2, so the clips run backwards in
    // transcript order.
    backwards.utterances[4].firstClipOrdinal = 1;
    backwards.utterances[4].lastClipOrdinal = 1;
    for (const TakeAnalysisInput* in : {&repeated, &inverted, &backwards}) {
        // Input faults report invalidContext, not invalidOutput, even with no hypotheses to check.
        EXPECT_EQ(errorOf({}, *in), TakeAnalysisError::Case::invalidContext);
    }
}

} // namespace
} // namespace morvane::test
