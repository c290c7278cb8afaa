/*
 * Checks the JSON form of a take analysis input and the rules a configuration must meet. Inputs
 * are encoded with encodeTakeAnalysisInput and printed by takeJSON with sorted keys. They are then
 * decoded back, and the result must equal the original value. Damaged objects must throw Error.
 * Configuration cases call validate directly and expect TakeAnalysisError for each value it
 * refuses.
 */
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace morvane {
namespace {

using nlohmann::json;

TakeAnalysisConfiguration configuration() {
    // In order: version, provider, model, 3 intervening utterances, 2 intervening clips, semantic
    // threshold 0.8, automatic confidence 0.95, and passageDetection unset.
    return TakeAnalysisConfiguration{"v1", "openai", "gpt-5.6-sol", 3, 2, 0.8, 0.95, std::nullopt};
}

TakeAnalysisInput sampleInput() {
    TakeAnalysisInput input;
    input.runID = AnalysisRunID("run-1");
    input.sequenceID = SequenceRevisionID("seq/1");
    input.transcriptID = TranscriptVersionID("tr-1");
    input.configuration = configuration();
    // U1 has source ranges and no words, while U2 has words and no ranges, so the encoding of each
    // absent optional is seen once. U2's one word has no range and unusable timing.
    input.utterances = {
        {"U1", "你好", 0, 1, std::vector{SourceMediaRange{SourceClipID("A"), 0, 1'500}}, std::nullopt},
        {"U2", "B", 2, 2, std::nullopt,
         std::vector{AnalysisWordAnchor{"B", std::nullopt, false}}},
    };
    input.eligiblePairs = {{"U1", "U2"}};
    input.unresolvedClipOrdinals = {3};
    return input;
}

TEST(TakeAnalysisInput, IsWrittenWithBareIdsAndTheAlwaysPresentUncertainList) {
    const std::string text = takeJSON(encodeTakeAnalysisInput(sampleInput()));
    // Keys are sorted, and the slash in seq/1 is escaped. Absent correctionRevisionID and
    // passageDetection are left out, but uncertainAlignmentUtteranceIDs is written as [] even when
    // empty.
    EXPECT_EQ(text,
              "{\"configuration\":{\"automaticConfidence\":0.95,\"maxInterveningClips\":2,"
              "\"maxInterveningUtterances\":3,\"model\":\"gpt-5.6-sol\",\"provider\":\"openai\","
              "\"semanticThreshold\":0.8,\"version\":\"v1\"},"
              "\"eligiblePairs\":[{\"first\":\"U1\",\"second\":\"U2\"}],\"runID\":\"run-1\",\"sequenceID\":\"seq\\/1\","
              "\"transcriptID\":\"tr-1\",\"uncertainAlignmentUtteranceIDs\":[],\"unresolvedClipOrdinals\":[3],"
              "\"utterances\":[{\"firstClipOrdinal\":0,\"id\":\"U1\",\"lastClipOrdinal\":1,\"sourceRanges\":"
              "[{\"endUS\":1500,\"sourceClipID\":\"A\",\"startUS\":0}],\"text\":\"你好\"},"
              "{\"firstClipOrdinal\":2,\"id\":\"U2\",\"lastClipOrdinal\":2,\"text\":\"B\",\"words\":"
              "[{\"text\":\"B\",\"timingUsable\":false}]}]}");
    EXPECT_EQ(decodeTakeAnalysisInput(parseJSON(text)), sampleInput());

    // Setting a revision, an uncertain id and passageDetection false makes those keys appear.
    // False is written out, unlike an unset value, which is dropped.
    TakeAnalysisInput corrected = sampleInput();
    corrected.correctionRevisionID = TranscriptCorrectionRevisionID("rev-2");
    corrected.uncertainAlignmentUtteranceIDs = {"U2"};
    corrected.configuration.passageDetection = false;
    const json written = encodeTakeAnalysisInput(corrected);
    EXPECT_EQ(written.at("correctionRevisionID"), "rev-2");
    EXPECT_EQ(written.at("configuration").at("passageDetection"), false);
    EXPECT_EQ(decodeTakeAnalysisInput(parseJSON(takeJSON(written))), corrected);
}

TEST(TakeAnalysisInput, ReadsMissingOrNullOptionalsAsAbsentAndRefusesMissingRequiredKeys) {
    // One object collects every tolerated deviation, so both decodes below must agree with a
    // single expected value.
    json object = encodeTakeAnalysisInput(sampleInput());
    object.erase("uncertainAlignmentUtteranceIDs");
    object["correctionRevisionID"] = nullptr;
    // Unknown keys are ignored when reading.
    object["unknown"] = 1;
    object["configuration"]["semanticThreshold"] = 1;  // an integer is a number too
    TakeAnalysisInput expected = sampleInput();
    expected.configuration.semanticThreshold = 1;
    EXPECT_EQ(decodeTakeAnalysisInput(object), expected);
    // A null list reads the same as a missing one: empty.
    object["uncertainAlignmentUtteranceIDs"] = nullptr;
    EXPECT_EQ(decodeTakeAnalysisInput(object), expected);

    const struct {
        const char* name;
        std::function<void(json&)> damage;
    } cases[] = {
        {"no eligiblePairs", [](json& o) { o.erase("eligiblePairs"); }},
        {"no runID", [](json& o) { o.erase("runID"); }},
        {"runID as object", [](json& o) { o["runID"] = json{{"rawValue", "run-1"}}; }},
        {"ordinal as text", [](json& o) { o["unresolvedClipOrdinals"] = json::array({"3"}); }},
        {"fractional ordinal", [](json& o) { o["utterances"][0]["firstClipOrdinal"] = 1.5; }},
        {"empty range", [](json& o) { o["utterances"][0]["sourceRanges"][0]["endUS"] = 0; }},
        {"no configuration model", [](json& o) { o["configuration"].erase("model"); }},
        {"passageDetection as text", [](json& o) { o["configuration"]["passageDetection"] = "true"; }},
        {"pair without second", [](json& o) { o["eligiblePairs"][0].erase("second"); }},
        {"uncertain id as number", [](json& o) { o["uncertainAlignmentUtteranceIDs"] = json::array({1}); }},
    };
    // Each damage is applied to a fresh encoding, so each case fails for its own change alone.
    for (const auto& c : cases) {
        json damaged = encodeTakeAnalysisInput(sampleInput());
        c.damage(damaged);
        EXPECT_THROW(decodeTakeAnalysisInput(damaged), Error) << c.name;
    }
}

// validate accepts a blank but non-empty version, zero limits and a threshold of exactly 1. It
// refuses empty texts, negative limits, and thresholds or confidences that are 0, above 1, NaN or
// infinite.
TEST(TakeAnalysisConfiguration, ValidatesTextsLimitsAndThresholds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::function<void(TakeAnalysisConfiguration&)> change;
        bool valid;
    } cases[] = {
        {"as given", [](auto&) {}, true},
        {"blank version", [](auto& c) { c.version = " "; }, true},
        {"empty version", [](auto& c) { c.version = ""; }, false},
        {"empty provider", [](auto& c) { c.provider = ""; }, false},
        {"empty model", [](auto& c) { c.model = ""; }, false},
        {"zero limits", [](auto& c) { c.maxInterveningUtterances = 0, c.maxInterveningClips = 0; }, true},
        {"negative utterances", [](auto& c) { c.maxInterveningUtterances = -1; }, false},
        {"negative clips", [](auto& c) { c.maxInterveningClips = -1; }, false},
        {"threshold 1", [](auto& c) { c.semanticThreshold = 1; }, true},
        {"threshold 0", [](auto& c) { c.semanticThreshold = 0; }, false},
        {"threshold above 1", [](auto& c) { c.semanticThreshold = 1.0000001; }, false},
        {"threshold NaN", [nan](auto& c) { c.semanticThreshold = nan; }, false},
        {"threshold inf", [inf](auto& c) { c.semanticThreshold = inf; }, false},
        {"confidence 0", [](auto& c) { c.automaticConfidence = 0; }, false},
        {"confidence NaN", [nan](auto& c) { c.automaticConfidence = nan; }, false},
        {"confidence above 1", [](auto& c) { c.automaticConfidence = 1.5; }, false},
    };
    for (const auto& c : cases) {
        TakeAnalysisConfiguration value = configuration();
        c.change(value);
        if (c.valid) {
            EXPECT_NO_THROW(value.validate()) << c.name;
        } else {
            EXPECT_THROW(value.validate(), TakeAnalysisError) << c.name;
        }
    }
    // passageDetection false is not equal to unset, and an unset value is left out of the encoded
    // configuration entirely.
    TakeAnalysisConfiguration withFalse = configuration();
    withFalse.passageDetection = false;
    EXPECT_NE(withFalse, configuration());
    EXPECT_FALSE(encodeTakeAnalysisConfiguration(configuration()).contains("passageDetection"));
}

} // namespace
} // namespace morvane
