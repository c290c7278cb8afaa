/*
 * Tests `TextCleanupApplication::build`, which turns cleanup passages quoting transcript rows into
 * the source ranges to keep plus review issues. It runs on the repeated-takes fixture, whose three
 * clips hold three takes of a sentence and three takes of a two-line passage. Tests change the
 * analysis input or the protected context and compare the resulting ranges and issue codes. Other
 * tests cover the stored JSON form and issue codes. A randomised test checks that `subtractRanges`
 * gives the same result as `CreatorRangePlan::subtract`.
 */
#include "MorvaneCoreTests/RoughCut/TextCleanupFixture.h"
#include "MorvaneCoreTests/TakeAnalysis/RepeatedTakesFixture.h"

#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+TextCleanup.h"
#include "MorvaneCore/RoughCut/TextCleanupApplication.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include "MorvaneCore/Editing/CreatorCut.h"

#include <gtest/gtest.h>

#include <random>

namespace morvane::test {
namespace {

using nlohmann::json;
using Code = TextCleanupReviewIssue::Code;
using Ranges = std::vector<SourceMediaRange>;

// The repeated-takes talk: u1-u3 the sentence three times on clip one, u4-u9
// the two-line passage three times on clips two and three.
class TextCleanupApplicationTest : public ::testing::Test {
protected:
    // The cleanup input and the review snapshot are read once per test. Tests copy `input` and
    // change the copy. The review's sequence and rows always come from the unchanged package.
    TextCleanupApplicationTest()
        : input(beginTextCleanup(f.package.store(), f.package.package())),
          review(transcriptReview(f.package.store(), f.package.package())) {}

    TextCleanupApplication build(const std::vector<TextCleanupResponse::Passage>& list,
                                 const TakeAnalysisInput& changed, const Ranges& context = {}) const {
        return TextCleanupApplication::build(passages(list), changed, review.sequence, context, review.rows);
    }
    TextCleanupApplication build(const std::vector<TextCleanupResponse::Passage>& list) const {
        return build(list, input);
    }

    // Keeps only codes that report doubt. Enclosed-gap notices and issues without a code are
    // dropped.
    std::vector<Code> codes(const TextCleanupApplication& application) const {
        std::vector<Code> result;
        for (const auto& issue : application.issues) {
            if (issue.code && *issue.code != Code::enclosedGapRemoved) result.push_back(*issue.code);
        }
        return result;
    }

    // The full extent of each clip: clips one and two run 10 s, clip three 5 s. `build` returns
    // this when nothing may be removed.
    Ranges wholeClips() const { return {{f.one, 0, 10'000'000}, {f.two, 0, 10'000'000}, {f.three, 0, 5'000'000}}; }

    RepeatedTakesFixture f;
    TakeAnalysisInput input;
    TranscriptReviewSnapshot review;
    // Quotes the third and last take of the sentence, which lies at 5.0–6.5 s on clip one.
    const TextCleanupResponse::Passage lastSentence{"u3", "u3", "Welcome back to the kitchen"};
    const TextCleanupResponse::Passage lastPassage{"u8", "u9", "First we mix the flour, then we add the water."};
};

TEST_F(TextCleanupApplicationTest, KeepsTheQuotedTakesAndRemovesTheOthersWithTheGapsBetweenThem) {
    const TextCleanupApplication application = build({lastSentence, lastPassage});
    // The pauses inside the kept passage stay; the gaps between removed takes
    // go; silence at the clip edges and before a kept take stays.
    EXPECT_EQ(application.ranges, (Ranges{{f.one, 0, 500'000},
                                          {f.one, 4'500'000, 10'000'000},
                                          {f.two, 0, 500'000},
                                          {f.two, 7'000'000, 10'000'000},
                                          {f.three, 0, 5'000'000}}));
    // Each enclosed-gap issue names one gap row as "gap:<clip>:<start µs>". Four gaps go: one on
    // clip one and three on clip two. The order of the expected list is the order of the issues.
    std::vector<std::string> gaps;
    for (const auto& issue : application.issues) {
        EXPECT_EQ(issue.code, Code::enclosedGapRemoved);
        EXPECT_EQ(issue.passage, std::nullopt);
        EXPECT_EQ(issue.reason, "Gap removed because both surrounding utterances are removed. It may contain useful "
                                "visual content; use Keep / restore if needed.");
        gaps.insert(gaps.end(), issue.rowIDs.begin(), issue.rowIDs.end());
    }
    EXPECT_EQ(gaps, (std::vector<std::string>{"gap:" + f.one.rawValue + ":2000000", "gap:" + f.two.rawValue + ":2000000",
                                              "gap:" + f.two.rawValue + ":3500000", "gap:" + f.two.rawValue + ":5500000"}));
    // Both proposed passages were accepted and retained.
    EXPECT_EQ(application.retainedPassages, 2);
    EXPECT_EQ(application.proposedPassages, 2);

    // With a clip left unresolved no gap is removed.
    TakeAnalysisInput unresolved = input;
    // One unresolved clip stops every gap removal. There are then no issues, and the 2.0–2.5 s gap
    // on clip one survives as its own range.
    unresolved.unresolvedClipOrdinals = {2};
    const TextCleanupApplication kept = build({lastSentence, lastPassage}, unresolved);
    EXPECT_TRUE(kept.issues.empty());
    EXPECT_EQ(kept.ranges.at(1), (SourceMediaRange{f.one, 2'000'000, 2'500'000}));
}

TEST_F(TextCleanupApplicationTest, DoubtfulPassagesKeepTheRowsTheyName) {
    const std::vector<std::string> all{f.s[0], f.s[1], f.s[2], f.p[0], f.p[1], f.p[2], f.p[3], f.p[4], f.p[5]};
    struct Case {
        const char* name;
        std::vector<TextCleanupResponse::Passage> passages;
        std::vector<TextCleanupReviewIssue> issues;
        int64_t retained;
    };
    const auto coded = TextCleanupReviewIssue::coded;
    // Passage numbers in issues start at 1. No passages gives `noRetainedSpeech` over every row. A
    // label with the wrong case, or one far too long to be a number, gives
    // `sourceRowsUnidentified` over every row for that passage. In every case nothing is cut.
    for (const Case& c : std::vector<Case>{
             {"no passages", {}, {coded(std::nullopt, all, Code::noRetainedSpeech)}, 0},
             {"bad labels keep everything",
              {lastSentence, {"U1", "u1", "Welcome"}, lastPassage},
              {coded(2, all, Code::sourceRowsUnidentified)},
              2},
             {"bad labels u99999999999999999999",
              {{"u1", "u99999999999999999999", "Welcome"}},
              {coded(1, all, Code::sourceRowsUnidentified)},
              0},
         }) {
        const TextCleanupApplication application = build(c.passages);
        EXPECT_EQ(application.issues, c.issues) << c.name;
        EXPECT_EQ(application.ranges, wholeClips()) << c.name;
        EXPECT_EQ(application.retainedPassages, c.retained) << c.name;
        // The proposed count is always the number of passages given, whatever was retained.
        EXPECT_EQ(application.proposedPassages, static_cast<int64_t>(c.passages.size())) << c.name;
    }

    // A quotation the rows do not hold: the validator's own message, no code.
    const TextCleanupApplication invented = build({{"u1", "u2", "Welcome back to our kitchen"}, lastPassage});
    ASSERT_FALSE(invented.issues.empty());
    // An invented quotation carries the validator's reason without a code, and it names only the
    // rows the passage labels.
    EXPECT_EQ(invented.issues[0], (TextCleanupReviewIssue{1, {f.s[0], f.s[1]}, "text is not an exact source quotation",
                                                          std::nullopt}));
    // u1 and u2 stay with the gaps beside them; the unnamed u3 goes, and so
    // does the gap from it across the clip change to the removed u4.
    EXPECT_EQ(invented.ranges.at(0), (SourceMediaRange{f.one, 0, 5'000'000}));
    // Clip two keeps only the part from 7 s, where the retained final take begins.
    EXPECT_EQ(invented.ranges.at(1), (SourceMediaRange{f.two, 7'000'000, 10'000'000}));

    // Accepted with uncertain timing: the quotation starts inside a word.
    const TextCleanupApplication midWord = build({{"u3", "u3", "elcome back to the kitchen"}, lastPassage});
    // The quotation drops the first letter, so the passage is flagged with
    // `sourceTimingUnresolved` for u3. Only one passage counts as retained.
    EXPECT_EQ(midWord.issues.at(0), coded(1, {f.s[2]}, Code::sourceTimingUnresolved));
    EXPECT_EQ(midWord.retainedPassages, 1);

    // Passage 2 quotes rows before the end of passage 1: both flagged, both kept.
    const TextCleanupApplication overlapping =
        build({{"u4", "u5", "First we mix the flour then we add the water"}, {"u4", "u4", "First we mix"}});
    // The second passage restarts at u4 before the first ends, so both are flagged and both keep
    // their rows. Clip two's first 4 s stays.
    EXPECT_EQ(overlapping.issues.at(0), coded(1, {f.p[0], f.p[1]}, Code::overlappingSelection));
    EXPECT_EQ(overlapping.issues.at(1), coded(2, {f.p[0]}, Code::overlappingSelection));
    EXPECT_EQ(overlapping.retainedPassages, 2);
    EXPECT_EQ(overlapping.ranges.at(2), (SourceMediaRange{f.two, 0, 4'000'000}));
}

TEST_F(TextCleanupApplicationTest, ConsecutiveQuotationsOfOneRowCutOnlyWhatNoneQuotes) {
    const TextCleanupApplication application =
        build({{"u3", "u3", "back to"}, {"u3", "u3", "the kitchen"}, lastPassage});
    EXPECT_TRUE(codes(application).empty());
    // Five words over 5.0-6.5 s: "Welcome" (5.0-5.3 s) goes, with the two
    // earlier takes and the gap between them.
    EXPECT_EQ(application.ranges.at(1), (SourceMediaRange{f.one, 4'500'000, 5'000'000}));
    // The cut runs from 5.0 s to 5.3 s, so clip one resumes at 5.3 s.
    EXPECT_EQ(application.ranges.at(2), (SourceMediaRange{f.one, 5'300'000, 10'000'000}));
}

TEST_F(TextCleanupApplicationTest, RowsOfDoubtfulTimingAndProtectedContextStay) {
    TakeAnalysisInput changed = input;
    // An uncertain alignment for u1 gives `wordTimingUnavailable` without a passage number and
    // keeps u1 whole. The 2.2–2.7 s context is also protected.
    changed.uncertainAlignmentUtteranceIDs = {f.s[0]};
    const TextCleanupApplication uncertain = build({lastSentence, lastPassage}, changed, {{f.one, 2'200'000, 2'700'000}});
    EXPECT_EQ(uncertain.issues.at(0), TextCleanupReviewIssue::coded(std::nullopt, {f.s[0]}, Code::wordTimingUnavailable));
    // u1 whole, then the protected stretch over the gap and into u2.
    EXPECT_EQ(uncertain.ranges.at(0), (SourceMediaRange{f.one, 0, 2'700'000}));

    struct Case {
        std::string text;
        int64_t length;
        bool asWord;
        size_t ranges;
        bool implausible;
    };
    // Fields: row text, timed length in µs, timing taken from a word anchor or from the row's
    // source ranges, the number of ranges, and whether `implausibleTiming` alone is expected.
    // Three characters in 20,000 µs are flagged, but one µs more is not. Four characters over one
    // 15,000 µs range are flagged, but not when a second range is added.
    for (const Case& c : std::vector<Case>{{"你好吗", 20'000, true, 1, true},
                                           {"你好吗", 20'001, true, 1, false},
                                           {"你好", 1'000, true, 1, false},
                                           {"abcdef", 1'000, true, 1, false},
                                           {"今天很好", 15'000, false, 1, true},
                                           {"今天很好", 15'000, false, 2, false}}) {
        TakeAnalysisInput timed = input;
        TakeAnalysisUtterance& row = timed.utterances[0];
        row.text = c.text;
        if (c.asWord) {
            // The first word has no range. The second spans the test length from 0.5 s on clip
            // one.
            row.words = std::vector<AnalysisWordAnchor>{
                {"x", std::nullopt, true}, {c.text, SourceMediaRange{f.one, 500'000, 500'000 + c.length}, true}};
        } else {
            row.words.reset();
            row.sourceRanges = Ranges{{f.one, 500'000, 500'000 + c.length}};
            if (c.ranges == 2) row.sourceRanges->push_back({f.one, 600'000, 700'000});
        }
        const TextCleanupApplication application = build({lastSentence, lastPassage}, timed);
        EXPECT_EQ(codes(application) == std::vector<Code>{Code::implausibleTiming}, c.implausible)
            << c.text << " " << c.length;
    }
}

TEST_F(TextCleanupApplicationTest, AKeptRowKeepsEveryRowWithItsID) {
    // u1 and u2 kept by a rejected passage naming both ...
    const TextCleanupApplication named = build({lastSentence, {"u1", "u2", "Welcome to nowhere"}, lastPassage});
    // ... or by one naming u1 alone, when u2 carries u1's id.
    TakeAnalysisInput shared = input;
    // u2 now carries u1's id. A passage naming u1 alone then keeps u2 as well, giving the same
    // ranges as naming both. Without the shared id, the ranges differ.
    shared.utterances[1].id = f.s[0];
    const TextCleanupApplication byID = build({lastSentence, {"u1", "u1", "Welcome to nowhere"}, lastPassage}, shared);
    EXPECT_EQ(byID.ranges, named.ranges);
    EXPECT_NE(byID.ranges, build({lastSentence, {"u1", "u1", "Welcome to nowhere"}, lastPassage}).ranges);
}

TEST_F(TextCleanupApplicationTest, RangesThatDoNotFitTheSequenceFailBeforeAnyIssue) {
    TakeAnalysisInput withoutRanges = input;
    // A row without ranges, a range past clip one's 10 s end, or a draft sequence each throw
    // `SequenceRangeValidation::Failure`. `build` returns no issues for them.
    withoutRanges.utterances[4].sourceRanges.reset();
    EXPECT_THROW(build({}, withoutRanges), SequenceRangeValidation::Failure);
    TakeAnalysisInput outside = input;
    outside.utterances[0].sourceRanges = Ranges{{f.one, 9'000'000, 11'000'000}};
    EXPECT_THROW(build({}, outside), SequenceRangeValidation::Failure);
    RecordingSequence draft = review.sequence;
    draft.status = RecordingSequence::Status::draft;
    EXPECT_THROW(TextCleanupApplication::build(passages({}), input, draft, {}, review.rows),
                 SequenceRangeValidation::Failure);
}

TEST(TextCleanupApplication, StoredFormNeedsEveryKeyButIssuesMayLackPassageAndCode) {
    TextCleanupApplication application;
    application.ranges = {{SourceClipID("c"), 0, 10}};
    application.issues = {TextCleanupReviewIssue::coded(3, {"u"}, Code::overlappingSelection),
                          {std::nullopt, {"v"}, "text is not an exact source quotation", std::nullopt}};
    application.retainedPassages = 2;
    application.proposedPassages = 3;
    const json encoded = encodeTextCleanupApplication(application);
    // Issue keys are sorted, and a coded issue gets its code's fixed reason text. The uncoded
    // issue omits both `code` and `passage` instead of writing null.
    EXPECT_EQ(takeJSON(encoded.at("issues")),
              "[{\"code\":\"overlapping_selection\",\"passage\":3,\"reason\":\"Overlapping or out-of-order source "
              "selection. Original speech kept.\",\"rowIDs\":[\"u\"]},{\"reason\":\"text is not an exact source "
              "quotation\",\"rowIDs\":[\"v\"]}]");
    const TextCleanupApplication decoded = decodeTextCleanupApplication(parseJSON(takeJSON(encoded)));
    EXPECT_EQ(decoded.issues, application.issues);
    EXPECT_EQ(decoded.ranges, application.ranges);
    for (const char* key : {"ranges", "issues", "retainedPassages", "proposedPassages"}) {
        json missing = encoded;
        missing.erase(key);
        // All four top-level keys are required.
        EXPECT_THROW(decodeTextCleanupApplication(missing), JSONReadError) << key;
    }
    json unknownCode = encoded;
    unknownCode["issues"][0]["code"] = "somethingElse";
    // An unknown issue code fails the read instead of being dropped.
    EXPECT_THROW(decodeTextCleanupApplication(unknownCode), JSONReadError);
    EXPECT_EQ(textCleanupReviewCodeFromRawValue("enclosed_gap_removed"), Code::enclosedGapRemoved);
    EXPECT_EQ(textCleanupReviewCodeFromRawValue("nope"), std::nullopt);
}

} // namespace
} // namespace morvane::test

namespace morvane::test {
namespace {

// The fixed seed makes every round reproducible. Each round draws two lists of 0 to 11 ranges
// spread over three clips. Starts fall in 0–100, with lengths 1–30 for removed ranges and 1–60 for
// the others. Both subtractions take the removed list first and must return exactly the same
// ranges.
TEST(TextCleanupApplication, FastSubtractionLeavesWhatCuttingRangeByRangeLeaves) {
    std::mt19937 random(19);
    const std::vector<SourceClipID> clips{SourceClipID("a"), SourceClipID("b"), SourceClipID("c")};
    const auto some = [&](size_t count, int64_t longest) {
        std::vector<SourceMediaRange> list;
        for (size_t i = 0; i < count; ++i) {
            const int64_t start = std::uniform_int_distribution<int64_t>(0, 100)(random);
            list.push_back({clips[random() % clips.size()], start,
                            start + std::uniform_int_distribution<int64_t>(1, longest)(random)});
        }
        return list;
    };
    for (int round = 0; round < 500; ++round) {
        // `random() % 12` yields 0 through 11, so empty lists are also covered.
        const auto removed = some(random() % 12, 30);
        const auto ranges = some(random() % 12, 60);
        ASSERT_EQ(subtractRanges(removed, ranges), CreatorRangePlan::subtract(removed, ranges)) << round;
    }
}

} // namespace
} // namespace morvane::test
