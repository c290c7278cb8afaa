/*
 * Drives storyPlan and its range helpers against one fixture: a SQLite coverage table that marks
 * which clips of transcript t are complete, a two-clip sequence with eleven timed lines, a
 * protected context range and a clean cut. Each test builds section proposals with the section
 * helper and runs them through plan, which forwards to storyPlan with a default target and
 * explanation. It then checks which sections were applied, their reasons and durations, and the
 * ranges left. Clean ranges must be changed only through setClean, because the snapshot duration
 * that planning starts from is computed there.
 */
#include "MorvaneCoreTests/Editing/CutPlanTestSupport.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "MorvaneCore/StoryCut/StoryCutPlan.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

// Converts whole seconds to microseconds, the unit of the ranges and durations built here; s(300)
// is 300'000'000.
constexpr int64_t s(int64_t value) { return value * 1'000'000; }

// The layout of the story package fixture in memory: clip a (300 s,
// complete), clip b (160 s, not complete); lines u0..u10 with the protected
// span inside u6; a clean cut that leaves out u10.
class StoryPlan : public ::testing::Test {
protected:
    StoryPlan() {
        // For transcript t only clip a is marked complete and b is unresolved; u9 in b is refused
        // in the first test even though transcript other marks b complete, so that row does not
        // count for t.
        database.executeScript(
            "CREATE TABLE transcript_clip_coverage (transcript_version_id TEXT, source_clip_id TEXT, status TEXT);"
            "INSERT INTO transcript_clip_coverage VALUES ('t', 'a', 'complete'), ('t', 'b', 'unresolved'), "
            "('t', NULL, 'complete'), ('other', 'b', 'complete');");
        context.sequence = memorySequence({{"a", s(300)}, {"b", s(160)}});
        context.transcriptID = "t";
        // Each tuple is clip, start and end in seconds, and index i becomes id ui: u10 is b 40–100
        // s, exactly the stretch the clean cut leaves out, while 140–150 s and 288–290 s in a
        // belong to no line.
        const std::vector<std::tuple<std::string, int64_t, int64_t>> lines{
            {"a", 0, 20},    {"a", 20, 80},   {"a", 80, 140}, {"a", 150, 200}, {"a", 200, 260}, {"a", 260, 270},
            {"a", 270, 280}, {"a", 280, 288}, {"a", 290, 300}, {"b", 0, 40},   {"b", 40, 100}};
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto& [clip, start, end] = lines[i];
            context.utterances.push_back({"u" + std::to_string(i), "", {R(clip, s(start), s(end))}, {}});
        }
        // The protected range 274–276 s lies inside u6 (a 270–280 s), which is why the section
        // holding u6 is refused.
        context.context = {R("a", s(274), s(276))};
        // Keeps all of a and b except 40–100 s, a starting length of 300 + 40 + 60 = 400 s.
        setClean({R("a", 0, s(300)), R("b", 0, s(40)), R("b", s(100), s(160))});
    }

    void setClean(std::vector<SourceMediaRange> ranges) {
        // The duration is measured before the ranges are moved into the snapshot; swapping the two
        // lines would measure a moved-from vector.
        context.snapshot.durationUS = CleanCutPlan::identify(ranges, context.sequence).duration;
        context.snapshot.ranges = std::move(ranges);
    }

    // Defaults the reason and coherence flag so tests state only what they vary.
    static StorySectionProposal section(std::vector<std::string> lines, std::string reason = "Aside",
                                        bool coherent = true) {
        StorySectionProposal result;
        for (std::string& line : lines) result.utteranceIDs.emplace_back(std::move(line));
        result.reason = std::move(reason);
        result.preservesCoherence = coherent;
        return result;
    }

    // The default explanation is non-blank, so proposals built here pass the explanation check and
    // only their sections are tested.
    morvane::StoryPlan plan(std::vector<StorySectionProposal> sections,
                            const StoryTargetRange& target = StoryTargetRange::standard(),
                            std::string explanation = "Shorter.") {
        return storyPlan(database, context, target, {std::move(sections), std::move(explanation)});
    }

    TemporaryDirectory folder;
    SQLiteDatabase database{folder / "plan.sqlite", true, false};
    EditingCutContext context;
};

TEST_F(StoryPlan, SectionsApplyInOrderWhileTheCutStaysAtOrAboveTheMinimum) {
    // From 400 s, u1 and u2 (60 s each) reach 280 s; the 110 s span u3–u4 (150–260 s) would leave
    // 170 s and is refused; u5 reaches 270 s; u6 holds the protected range; u7–u8 spans 280–300 s;
    // u9 lies in unresolved clip b.
    const auto result = plan({section({"u1"}, "one"), section({"u2"}, "two"), section({"u3", "u4"}, "long"),
                              section({"u5"}, "short"), section({"u6"}, "protected"), section({"u7", "u8"}, "pause"),
                              section({"u9"}, "uncertain")});
    const std::string suffix = storyNotAppliedSuffix;
    EXPECT_EQ(suffix, " — Not applied: preserve coherence, protected/uncertain content, or the target minimum.");
    // Refused sections keep their measured duration and get the shared suffix after their reason;
    // applied ones keep the reason as given.
    const std::vector<std::tuple<bool, std::string, int64_t>> expected{
        {true, "one", s(60)},           {true, "two", s(60)},
        {false, "long" + suffix, s(110)}, {true, "short", s(10)},
        {false, "protected" + suffix, s(10)}, {false, "pause" + suffix, s(20)},
        {false, "uncertain" + suffix, s(40)}};
    ASSERT_EQ(result.sections.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result.sections[i].applied, std::get<0>(expected[i])) << i;
        EXPECT_EQ(result.sections[i].reason, std::get<1>(expected[i])) << i;
        EXPECT_EQ(result.sections[i].duration, std::get<2>(expected[i])) << i;
    }
    // The refused section still carries its proposal unchanged; the suffix appears only in the
    // reported reason.
    EXPECT_EQ(result.sections[2].proposal, section({"u3", "u4"}, "long"));
    // Only u1, u2 and u5 are cut, leaving 20 + 120 + 30 + 40 + 60 = 270 s.
    EXPECT_EQ(result.ranges, (std::vector<SourceMediaRange>{R("a", 0, s(20)), R("a", s(140), s(260)),
                                                            R("a", s(270), s(300)), R("b", 0, s(40)),
                                                            R("b", s(100), s(160))}));
}

TEST_F(StoryPlan, ACleanCutAtOrBelowTheMaximumIsNeverShortened) {
    const std::vector<StorySectionProposal> sections{section({"u1"}), section({"u5"})};
    // A 400 s cut already inside a 180–400 s target comes back unchanged.
    EXPECT_EQ(plan(sections, {s(180), s(400)}).ranges, context.snapshot.ranges);
    // A 250 s cut under the standard target is left alone, and both valid sections are marked not
    // applied.
    setClean({R("a", 0, s(250))});
    const auto result = plan(sections);
    EXPECT_EQ(result.ranges, context.snapshot.ranges);
    EXPECT_FALSE(result.sections[0].applied);
    EXPECT_FALSE(result.sections[1].applied);
    // The maximum is compared with the starting length: with 400 s, sections
    // keep applying after the cut is inside the range.
    setClean({R("a", 0, s(300)), R("b", 0, s(40)), R("b", s(100), s(160))});
    const auto all = plan({section({"u1"}), section({"u2"}), section({"u5"})}, {s(10), s(300)});
    EXPECT_TRUE(all.sections[2].applied);
}

TEST_F(StoryPlan, UnsafeOrEmptySectionsAreKeptNotRefused) {
    // u10 lies wholly in what the clean cut removed.
    const auto removed = plan({section({"u10"})}, {s(1), s(300)});
    // The duration is zero because none of u10's media is in the clean cut, so there is nothing to
    // remove.
    EXPECT_TRUE(removed.sections[0].applied == false && removed.sections[0].duration == 0);
    // A section flagged as breaking coherence is refused though u1 would otherwise be removable.
    EXPECT_FALSE(plan({section({"u1"}, "Aside", false)}).sections[0].applied);
    // No complete clip at all protects everything.
    database.executeScript("DELETE FROM transcript_clip_coverage");
    EXPECT_FALSE(plan({section({"u1"})}).sections[0].applied);
    // A proposal with nothing to remove keeps the plan.
    const auto none = plan({});
    EXPECT_EQ(none.ranges, context.snapshot.ranges);
    EXPECT_TRUE(none.sections.empty());
}

TEST_F(StoryPlan, AMalformedAnswerFailsAsAWhole) {
    // Each case breaks one rule of the answer: non-blank explanation and reasons, known ids,
    // sections in reading order without overlap, and each section a run of one or more consecutive
    // lines. Any such fault throws invalidOutput for the whole proposal instead of refusing one
    // section.
    const std::vector<std::pair<std::string, StoryCutProposal>> cases{
        {"blank explanation", {{}, " \n\t"}},
        {"blank reason", {{section({"u1"}, "  ")}, "Shorter."}},
        {"invented id", {{section({"nope"})}, "Shorter."}},
        {"out of reading order", {{section({"u2"}), section({"u1"})}, "Shorter."}},
        {"starts inside the previous", {{section({"u1", "u2"}), section({"u2", "u3"})}, "Shorter."}},
        {"skips a line", {{section({"u1", "u3"})}, "Shorter."}},
        {"lines out of order", {{section({"u2", "u1"})}, "Shorter."}},
        {"one line twice", {{section({"u1", "u1"})}, "Shorter."}},
        {"no lines", {{section({})}, "Shorter."}},
        {"runs past the last line", {{section({"u10", "u11"})}, "Shorter."}},
    };
    for (const auto& [name, proposal] : cases) {
        EXPECT_EQ(caseOf<StoryCutError>([&] { storyPlan(database, context, StoryTargetRange::standard(), proposal); }),
                  StoryCutError::Case::invalidOutput)
            << name;
    }
}

TEST_F(StoryPlan, ASectionSpanTakingAnotherLinesMediaIsMalformed) {
    // u0 also speaks inside u2's stretch: removing u2 would take u0's words.
    context.utterances[0].ranges.push_back(R("a", s(100), s(101)));
    // u2's span is a 80–140 s, so u0's extra 100–101 s range falls inside it.
    EXPECT_EQ(caseOf<StoryCutError>([&] { plan({section({"u2"})}); }), StoryCutError::Case::invalidOutput);
    // A line with a range before its own first: its span does not hold it.
    context.utterances[0].ranges = {R("a", 0, s(20))};
    context.utterances[3].ranges = {R("a", s(150), s(190)), R("a", s(145), s(149)), R("a", s(195), s(200))};
    // storySectionRanges refuses this by itself, not only when called from planning.
    EXPECT_EQ(caseOf<StoryCutError>([&] { storySectionRanges({"u3"}, context); }), StoryCutError::Case::invalidOutput);
}

TEST_F(StoryPlan, SectionRangesRunThroughClipsAndKeepOnlyWhatTheCutPlays) {
    // u8 ends clip a and u9 starts clip b, so the span runs a 290–300 s then b 0–40 s, each piece
    // cut down to the clean ranges.
    EXPECT_EQ(storySectionRanges({"u8", "u9"}, context),
              (std::vector<SourceMediaRange>{R("a", s(290), s(300)), R("b", 0, s(40))}));
    setClean({R("a", s(295), s(300)), R("b", s(10), s(20))});
    EXPECT_EQ(storySectionRanges({"u8", "u9"}, context),
              (std::vector<SourceMediaRange>{R("a", s(295), s(300)), R("b", s(10), s(20))}));
    // u1 (a 20–80 s) lies wholly outside the narrowed clean cut.
    EXPECT_TRUE(storySectionRanges({"u1"}, context).empty());

    // Only ranges of the same clip meet; the result is ordered a before b and by start within a
    // clip.
    EXPECT_EQ(intersectStoryRanges({R("a", 0, 10), R("b", 0, 10)}, {R("b", 5, 20), R("a", 5, 6), R("a", 8, 30)}),
              (std::vector<SourceMediaRange>{R("a", 5, 6), R("a", 8, 10), R("b", 5, 10)}));
    // Ranges are half-open, so touching at 10 yields nothing.
    EXPECT_TRUE(intersectStoryRanges({R("a", 0, 10)}, {R("a", 10, 20)}).empty());
}

TEST_F(StoryPlan, AContextItCannotOrderIsRefused) {
    context.utterances[4].ranges.clear();
    // A line with no ranges has no place in reading order, so planning stops with invalidContext.
    EXPECT_EQ(caseOf<StoryCutError>([&] { plan({section({"u1"})}); }), StoryCutError::Case::invalidContext);
    context.utterances[4].ranges = {R("a", s(200), s(260))};
    context.sequence.status = RecordingSequence::Status::draft;
    // A draft sequence fails range validation even with an empty proposal, so that check does not
    // depend on any section.
    EXPECT_THROW(plan({section({"u1"})}), SequenceRangeValidation::Failure);
    EXPECT_THROW(plan({}), SequenceRangeValidation::Failure);
}

} // namespace
} // namespace morvane::test
