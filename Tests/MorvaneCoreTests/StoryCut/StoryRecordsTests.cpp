/*
 * Checks the story-cut records around storyPlan: JSON encoding and decoding of the run input,
 * evidence, proposals and target status, the target-range limits, and the reading order of lines.
 * JSON tests compare the exact encoded text, whose keys come out sorted and whose slashes are
 * escaped, then decode it back and compare with the value. The ordering tests share one three-clip
 * sequence from orderingContext. They contrast storyReadingOrder, which refuses a misplaced line
 * with StoryCutError, with storyUtterances, which throws a range-validation failure instead.
 */
#include "MorvaneCoreTests/Editing/CutPlanTestSupport.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "MorvaneCore/StoryCut/StoryCut.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

using ReadCase = JSONReadError::Case;

StoryCutInput sampleInput() {
    // Run id, clean cut id, a 180–300 s target, configuration, a 400 s clean length, then a line
    // with an empty id, text and zero duration so empty values are encoded too.
    return {AnalysisRunID("run-1"), CutVariantID("cut/1"), {180'000'000, 300'000'000}, {"v1", "fake", "m"},
            400'000'000, {{UtteranceID("u1"), "第一 / one", 12}, {UtteranceID(""), "", 0}}};
}

// Returns the kind of a JSONReadError thrown by body, or nullopt when body finishes; other
// exceptions pass through.
std::optional<ReadCase> decodeFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const JSONReadError& error) {
        return error.kind;
    }
    return std::nullopt;
}

TEST(StoryRecords, EvidenceOfANewRunHoldsOnlyVersionAndInput) {
    // With proposal, explanation and requests unset, their keys are left out entirely instead of
    // written as null.
    const std::string text = takeJSON(encodeStoryEvidence({1, sampleInput(), {}, {}, {}}));
    EXPECT_EQ(text,
              "{\"input\":{\"cleanCutID\":\"cut\\/1\",\"cleanDurationUS\":400000000,\"configuration\":{\"model\":\"m\","
              "\"provider\":\"fake\",\"version\":\"v1\"},\"runID\":\"run-1\",\"target\":{\"maximumUS\":300000000,"
              "\"minimumUS\":180000000},\"utterances\":[{\"id\":\"u1\",\"includedDurationUS\":12,\"text\":\"第一 \\/ "
              "one\"},{\"id\":\"\",\"includedDurationUS\":0,\"text\":\"\"}]},\"version\":1}");
    const StoryEvidence decoded = decodeStoryEvidence(parseJSON(text));
    EXPECT_EQ(decoded.input, sampleInput());
    EXPECT_FALSE(decoded.proposal);
    EXPECT_FALSE(decoded.explanation);
    EXPECT_FALSE(decoded.requests);
    // Null reads as absent too.
    EXPECT_FALSE(decodeStoryEvidence(parseJSON("{\"version\":1,\"input\":" + takeJSON(encodeStoryCutInput(sampleInput())) +
                                               ",\"proposal\":null,\"explanation\":null,\"requests\":null}"))
                     .proposal);
}

TEST(StoryRecords, CompletedEvidenceRoundTripsWithItsKeysSorted) {
    // Every optional field is set, including a requests list that starts empty and then gets one
    // usage entry.
    StoryEvidence evidence{1, sampleInput(), StoryCutProposal{{{{UtteranceID("u1")}, "Aside", true}}, "Shorter."},
                           "Within the requested range. Shorter.", std::vector<AnalysisRequestUsage>{}};
    evidence.requests->push_back(AnalysisRequestUsage::make("m", "v1", "t1", "none", 10, 20));
    const std::string text = takeJSON(encodeStoryEvidence(evidence));
    EXPECT_EQ(decodeStoryEvidence(parseJSON(text)), evidence);
    size_t last = 0;
    // Each marker must appear at or after the previous one, so top-level keys are alphabetical;
    // the proposal marker also shows the input's utterances array and object closing just before
    // it.
    for (const char* key : {"{\"explanation\":", ",\"input\":", "]},\"proposal\":", ",\"requests\":", ",\"version\":1}"}) {
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GE(at, last) << key;
        last = at;
    }
    // Keys inside a section proposal are sorted too.
    EXPECT_NE(text.find("{\"preservesCoherence\":true,\"reason\":\"Aside\",\"utteranceIDs\":[\"u1\"]}"),
              std::string::npos);
}

TEST(StoryRecords, DecodersRefuseMissingAndMistypedKeysAndIgnoreUnknownOnes) {
    const nlohmann::json input = encodeStoryCutInput(sampleInput());
    // Both lambdas copy the valid encoded sample and change one key, so each case isolates one
    // fault.
    const auto with = [&](const std::string& key, nlohmann::json value) {
        nlohmann::json changed = input;
        changed[key] = std::move(value);
        return changed;
    };
    const auto without = [&](const std::string& key) {
        nlohmann::json changed = input;
        changed.erase(key);
        return changed;
    };
    // Identifiers are bare strings: the object form other records use fails.
    EXPECT_EQ(decodeFailure([&] { decodeStoryCutInput(with("runID", {{"rawValue", "run-1"}})); }),
              ReadCase::typeMismatch);
    EXPECT_EQ(decodeFailure([&] {
                  decodeStorySectionProposal(parseJSON(
                      "{\"utteranceIDs\":[{\"rawValue\":\"u1\"}],\"reason\":\"r\",\"preservesCoherence\":true}"));
              }),
              ReadCase::typeMismatch);
    EXPECT_EQ(decodeFailure([&] { decodeStoryCutInput(without("utterances")); }), ReadCase::missingKey);
    // A number written as a string is not coerced.
    EXPECT_EQ(decodeFailure([&] { decodeStoryCutInput(with("cleanDurationUS", "400")); }), ReadCase::typeMismatch);
    // A proposal without its explanation fails even with a valid sections list.
    EXPECT_EQ(decodeFailure([&] { decodeStoryCutProposal(parseJSON("{\"sections\":[]}")); }), ReadCase::missingKey);
    EXPECT_EQ(decodeFailure([&] {
                  // 1 is not accepted as a boolean.
                  decodeStorySectionProposal(parseJSON("{\"utteranceIDs\":[],\"reason\":\"r\",\"preservesCoherence\":1}"));
              }),
              ReadCase::typeMismatch);
    // Evidence without its version key fails.
    EXPECT_EQ(decodeFailure([&] { decodeStoryEvidence(parseJSON("{\"input\":" + input.dump() + "}")); }),
              ReadCase::missingKey);
    // Unknown keys are ignored and the rest decodes to the sample.
    EXPECT_EQ(decodeStoryCutInput(with("extra", {{"anything", 1}})), sampleInput());
}

TEST(StoryRecords, TargetStatusUsesExactRawValuesAndItsBoundaries) {
    for (const auto status : {StoryTargetStatus::withinRange, StoryTargetStatus::belowRange,
                              StoryTargetStatus::aboveRange}) {
        EXPECT_EQ(decodeStoryTargetStatus(encodeStoryTargetStatus(status)), status);
    }
    // Raw values are matched case-sensitively and must be strings.
    EXPECT_EQ(decodeFailure([] { decodeStoryTargetStatus("WithinRange"); }), ReadCase::typeMismatch);
    EXPECT_EQ(decodeFailure([] { decodeStoryTargetStatus(1); }), ReadCase::typeMismatch);

    const StoryTargetRange target{100, 200};
    // Both limits are inclusive: 100 and 200 are within, 99 and 201 are not.
    EXPECT_EQ(storyTargetStatus(200, target), StoryTargetStatus::withinRange);
    EXPECT_EQ(storyTargetStatus(201, target), StoryTargetStatus::aboveRange);
    EXPECT_EQ(storyTargetStatus(99, target), StoryTargetStatus::belowRange);
    EXPECT_EQ(storyTargetStatus(100, target), StoryTargetStatus::withinRange);
    // Below wins when the range is inverted.
    EXPECT_EQ(storyTargetStatus(150, {200, 100}), StoryTargetStatus::belowRange);

    // A valid range needs a positive minimum no greater than the maximum; equal limits pass.
    EXPECT_TRUE((StoryTargetRange{1, 1}.isValid()));
    EXPECT_FALSE((StoryTargetRange{0, 300}.isValid()));
    EXPECT_FALSE((StoryTargetRange{2, 1}.isValid()));
    EXPECT_TRUE(StoryTargetRange::standard().isValid());
}

EditingCutContext orderingContext(std::vector<ReviewUtterance> utterances) {
    EditingCutContext context;
    // Sequence order is b, x, a; a line placed only on x is refused in the test below.
    context.sequence = memorySequence({{"b"}, {"x", 10'000'000, false}, {"a"}});
    context.utterances = std::move(utterances);
    return context;
}

std::vector<std::string> ids(const std::vector<ReviewUtterance>& utterances) {
    std::vector<std::string> result;
    for (const ReviewUtterance& utterance : utterances) result.push_back(utterance.id);
    return result;
}

TEST(StoryRecords, ReadingOrderFollowsClipPositionThenStartThenId) {
    // b precedes a in the sequence, so late-in-a is last despite starting at 0; first starts
    // earliest in b; y and z both start at 5 in b and are ordered by id, and y's extra range in a
    // does not move it.
    const EditingCutContext context = orderingContext({
        {"late-in-a", "", {R("a", 0, 1)}, {}},
        {"z", "", {R("b", 5, 6)}, {}},
        {"y", "", {R("b", 5, 7), R("a", 0, 1)}, {}},
        {"first", "", {R("b", 1, 2)}, {}},
    });
    EXPECT_EQ(ids(storyUtterances(context)), (std::vector<std::string>{"first", "y", "z", "late-in-a"}));
    // On a valid context both functions give the same order.
    EXPECT_EQ(ids(storyReadingOrder(context)), ids(storyUtterances(context)));
}

TEST(StoryRecords, AnUtteranceWithoutAPlaceIsRefused) {
    // Three ways to lack a place: no ranges, a range only on clip x, or a range on clip q, which
    // is not in the sequence.
    for (const ReviewUtterance& broken : {ReviewUtterance{"none", "", {}, {}},
                                          ReviewUtterance{"excluded", "", {R("x", 0, 1)}, {}},
                                          ReviewUtterance{"foreign", "", {R("q", 0, 1)}, {}}}) {
        const EditingCutContext context = orderingContext({{"ok", "", {R("a", 0, 1)}, {}}, broken});
        EXPECT_EQ(caseOf<StoryCutError>([&] { storyReadingOrder(context); }), StoryCutError::Case::invalidContext)
            << broken.id;
        // Take-group callers keep their own refusal.
        EXPECT_THROW(storyUtterances(context), SequenceRangeValidation::Failure) << broken.id;
    }
    EditingCutContext draft = orderingContext({});
    draft.sequence.status = RecordingSequence::Status::draft;
    // A draft sequence fails range validation before any ordering.
    EXPECT_THROW(storyReadingOrder(draft), SequenceRangeValidation::Failure);
}

} // namespace
} // namespace morvane::test
