/*
 * Covers the JSON of take hypotheses and analysis evidence, and the raw text values of the take
 * enums. Hypotheses round-trip through encodeTakeHypothesis and decodeTakeHypothesis. Nulls read
 * as absent, while a wrong or missing progression fails with a JSONReadError id. Evidence decoding
 * keeps only its known keys and does not write null ones back.
 */
#include "MorvaneCoreTests/Transcription/ReviewPackageFixture.h"

#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

using nlohmann::json;

TEST(TakeAnalysisRunModelsTest, HypothesisJSON) {
    // Fields in order: utterance ids, no preferred id, similarity 0.75, progression, confidence
    // 1.0, evidence text, no passage.
    const TakeHypothesis plain{{"u1", "u2"}, std::nullopt, 0.75, TakeProgression::meaningful, 1.0, "a/b", {}};
    // A confidence of 1.0 is written as 1, the slash is escaped, and absent optionals are left
    // out.
    EXPECT_EQ(takeJSON(encodeTakeHypothesis(plain)),
              R"({"confidence":1,"evidence":"a\/b","progression":"meaningful","semanticSimilarity":0.75,)"
              R"("utteranceIDs":["u1","u2"]})");
    EXPECT_EQ(decodeTakeHypothesis(encodeTakeHypothesis(plain)), plain);

    TakeHypothesis passage = plain;
    passage.preferredUtteranceID = "u2";
    // One span has start word index 0 and a fact, the other end word index 3, and take 1 is
    // preferred.
    passage.passage = PassageTakeProposal{{{"u1", "u1", {"fact"}, 0, std::nullopt}, {"u2", "u2", {}, {}, 3}}, 1};
    EXPECT_EQ(decodeTakeHypothesis(parseJSON(takeJSON(encodeTakeHypothesis(passage)))), passage);

    // Null reads absent; an unknown progression or a missing key fails.
    json withNulls = encodeTakeHypothesis(plain);
    withNulls["preferredUtteranceID"] = nullptr;
    withNulls["passage"] = nullptr;
    EXPECT_EQ(decodeTakeHypothesis(withNulls), plain);
    json bad = encodeTakeHypothesis(plain);
    // Raw values are case-sensitive, so "None" is a type mismatch, not an unknown key.
    bad["progression"] = "None";
    EXPECT_EQ(errorIDOf([&] { decodeTakeHypothesis(bad); }), "JSONReadError.typeMismatch");
    bad.erase("progression");
    EXPECT_EQ(errorIDOf([&] { decodeTakeHypothesis(bad); }), "JSONReadError.missingKey");
}

TEST(TakeAnalysisRunModelsTest, RawValues) {
    // Raw values are snake_case and exact. The camelCase and capitalised spellings read as
    // nullopt, and every status round-trips through rawValue.
    EXPECT_EQ(takeRecommendationKindFromRawValue("possible_alternatives"), TakeRecommendationKind::possibleAlternatives);
    EXPECT_EQ(takeRecommendationKindFromRawValue("possibleAlternatives"), std::nullopt);
    EXPECT_EQ(rawValue(TakeRecommendationKind::takeSelection), "take_selection");
    for (auto status : {TakeAnalysisStatus::pending, TakeAnalysisStatus::running, TakeAnalysisStatus::succeeded,
                        TakeAnalysisStatus::failed, TakeAnalysisStatus::cancelled}) {
        EXPECT_EQ(takeAnalysisStatusFromRawValue(rawValue(status)), status);
    }
    for (auto status : {TakeReviewStatus::unreviewed, TakeReviewStatus::accepted, TakeReviewStatus::rejected,
                        TakeReviewStatus::ignored, TakeReviewStatus::deferred}) {
        EXPECT_EQ(takeReviewStatusFromRawValue(rawValue(status)), status);
    }
    EXPECT_EQ(takeReviewStatusFromRawValue("Accepted"), std::nullopt);
    EXPECT_EQ(takeProgressionFromRawValue("uncertain"), TakeProgression::uncertain);
}

TEST(TakeAnalysisRunModelsTest, EvidenceKeepsItsFourKeys) {
    TakeAnalysisInput input;
    input.runID = AnalysisRunID("run");
    // Passage detection is set to true here, and the input must still round-trip inside the
    // evidence.
    input.configuration = {"v", "p", "m", 0, 0, 1.0, 1.0, true};
    const std::string stored = R"({"cleanupRawResponse":"raw","diagnostics":null,"hypotheses":[],"input":)" +
                               takeJSON(encodeTakeAnalysisInput(input)) + R"(,"requests":null})";
    // cleanupRawResponse is dropped. The null diagnostics and requests read as absent and are not
    // written back, which leaves only hypotheses and input.
    const TakeAnalysisEvidence evidence = decodeTakeAnalysisEvidence(parseJSON(stored));
    EXPECT_EQ(evidence, (TakeAnalysisEvidence{input, std::vector<TakeHypothesis>{}, std::nullopt, std::nullopt}));
    EXPECT_EQ(takeJSON(encodeTakeAnalysisEvidence(evidence)),
              R"({"hypotheses":[],"input":)" + takeJSON(encodeTakeAnalysisInput(input)) + "}");
    // Without input, the evidence is refused with a missing-key error.
    EXPECT_EQ(errorIDOf([] { decodeTakeAnalysisEvidence(parseJSON(R"({"hypotheses":[]})")); }),
              "JSONReadError.missingKey");
}

} // namespace
} // namespace morvane::test
