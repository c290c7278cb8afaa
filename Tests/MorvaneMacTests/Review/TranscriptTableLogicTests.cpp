/*
 * Drives TranscriptTableLogic against the fixture's transcript. The logic fetches its data through
 * the context closure on each call, so a test can change the fixture's takes, cut or snapshot
 * between calls and see the effect on the next read. Row tests call reload, or a method that
 * rebuilds the table itself, and then read visibleRows, displayItems or the per-row texts. Display
 * items mix clip headers with lines, and line(k) maps an item index back to its row. The last test
 * covers the ReviewPresentation text helpers on their own.
 */
#include "MorvaneMac/Presentation/ReviewPresentation.h"
#include "MorvaneMac/Presentation/TranscriptTableLogic.h"
#include "MorvaneMacTests/Review/TranscriptTableFixture.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using Kind = TranscriptTableLogic::DisplayItem::Kind;
using Status = TranscriptTableLogic::Status;

using namespace testing_review;

// Binds a table logic to the inherited fixture state and adds two readers that turn its output
// into plain id lists for comparison.
struct Fixture : TranscriptFixture {
    TranscriptTableLogic logic;

    Fixture() {
        // The closure captures this, so a Fixture must stay where it was built; a copy's logic
        // would still read the original fixture.
        logic.context = [this] { return context(); };
    }

    std::vector<std::string> visibleIDs() {
        std::vector<std::string> ids;
        // Ids come in the order reload left visibleRows, after filters and search are applied.
        for (const auto& r : logic.visibleRows) ids.push_back(r.id);
        return ids;
    }

    // "#file(count)" for headers, the row id for lines.
    std::vector<std::string> items() {
        std::vector<std::string> out;
        for (size_t k = 0; k < logic.displayItems.size(); ++k) {
            const auto& item = logic.displayItems[k];
            // Any item that is not a group is a line, so line(k) is dereferenced here without a
            // check.
            out.push_back(item.kind == Kind::group ? "#" + item.filename + "(" + std::to_string(item.count) + ")"
                                                   : logic.line(k)->id);
        }
        return out;
    }
};

TEST(TranscriptTableLogicTests, VisibleRowsFollowTakeReviewFiltersAndSearch) {
    Fixture f;
    f.withTakes = true;
    f.logic.reload();
    EXPECT_EQ(f.logic.visibleRows.size(), 7u) << "u5 is a hidden take";
    // expandedGroups is read by reload, so the group must be expanded before the reload that
    // should show the hidden take.
    f.logic.expandedGroups.insert(TakeGroupID("group-1"));
    f.logic.reload();
    EXPECT_EQ(f.logic.visibleRows.size(), 8u);
    // The cases run with the take group collapsed again; the reload inside the loop applies that.
    f.logic.expandedGroups.clear();

    struct Case {
        bool pauses, needsReview;
        std::string search;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        // Only one-range pauses; g2 spans two clips.
        {true, false, "", {"context:g1"}},
        // u1 and u3 have AI notes; the removed pause g1 has its gap note.
        {false, true, "", {"utterance:u1", "context:g1", "utterance:u3"}},
        // Case-insensitive text search; the take review does not hide u5.
        {false, false, "  TAKE ", {"utterance:u4", "utterance:u5"}},
        // A file name matches every row with a range on that clip.
        {false, false, "interview", {"utterance:u3", "context:g2"}},
        // A search narrows the filtered rows.
        {false, true, "hello", {"utterance:u1"}},
        {false, false, "nothing like it", {}},
    };
    // Each case sets all three inputs and reloads, so no case depends on the one before it.
    for (const auto& c : cases) {
        f.logic.pausesOnly = c.pauses;
        f.logic.needsReviewOnly = c.needsReview;
        f.logic.search = c.search;
        f.logic.reload();
        // The failure message names the case's search and its two filter flags.
        EXPECT_EQ(f.visibleIDs(), c.ids) << c.search << c.pauses << c.needsReview;
    }
}

// Turning needsReviewOnly on turns pausesOnly off and clears the search; turning it off leaves the
// search in place. The search is assigned directly, because only the filters have setters.
TEST(TranscriptTableLogicTests, FiltersEndEachOtherAndTheSearchOnlyWhenSwitchedOn) {
    Fixture f;
    f.logic.setPausesOnly(true);
    f.logic.search = "x";
    f.logic.setNeedsReviewOnly(true);
    EXPECT_FALSE(f.logic.pausesOnly);
    EXPECT_EQ(f.logic.search, "");
    f.logic.search = "y";
    f.logic.setNeedsReviewOnly(false);
    EXPECT_EQ(f.logic.search, "y");
}

TEST(TranscriptTableLogicTests, DisplayItemsGroupRunsOfOneClipAndCollapseUnlessFiltering) {
    Fixture f;
    f.withTakes = false;
    f.logic.reload();
    EXPECT_EQ(f.items(), (std::vector<std::string>{"#a.mov(3)", "utterance:u1", "context:g1", "utterance:u2",
                                                   "#Interview B.mov(1)", "utterance:u3", "#a.mov(3)",
                                                   "utterance:u4", "utterance:u5", "context:g2", "#Clip(1)",
                                                   "utterance:u6"}));

    // toggleClip rebuilds the items itself: both a.mov headers stay, with their counts, and their
    // lines go.
    f.logic.toggleClip(clipA);
    EXPECT_EQ(f.items(), (std::vector<std::string>{"#a.mov(3)", "#Interview B.mov(1)", "utterance:u3", "#a.mov(3)",
                                                   "#Clip(1)", "utterance:u6"}));
    f.logic.search = "a";
    f.logic.reload();
    EXPECT_TRUE(f.logic.lineItem("utterance:u1")) << "a search shows collapsed lines";
    // Clearing the search and reloading hides u1 again, so the collapsed state outlives the
    // search.
    f.logic.search.clear();
    f.logic.reload();
    EXPECT_FALSE(f.logic.lineItem("utterance:u1"));

    // Selecting inside a collapsed clip expands it for good.
    EXPECT_TRUE(f.logic.expandClipOf("utterance:u2"));
    EXPECT_FALSE(f.logic.expandClipOf("utterance:u2"));
    EXPECT_TRUE(f.logic.lineItem("utterance:u1"));

    // A row without ranges stands alone.
    f.snapshot.rows.push_back(speech("u7", "No ranges", {}));
    // Changing the snapshot needs a reload before the items reflect it.
    f.logic.reload();
    EXPECT_EQ(f.items().back(), "utterance:u7");
    // The item before u7 is u6 and not a header, so a row with no ranges gets no group.
    EXPECT_EQ(f.items()[f.items().size() - 2], "utterance:u6");

    // Out-of-range indexes and headers are no lines.
    EXPECT_EQ(f.logic.line(0), nullptr);
    EXPECT_EQ(f.logic.line(999), nullptr);
    EXPECT_FALSE(f.logic.lineItem("utterance:none"));
}

// Without a context closure there is no snapshot: reload yields no items even with a search, and
// filename falls back to Clip.
TEST(TranscriptTableLogicTests, NoSnapshotGivesAnEmptyTable) {
    TranscriptTableLogic logic;
    logic.search = "x";
    logic.reload();
    EXPECT_TRUE(logic.displayItems.empty());
    EXPECT_EQ(logic.filename(clipA), "Clip");
}

// markPreview returns the rows whose marked state changed, that is, the difference between the old
// and new sets of previewed rows.
TEST(TranscriptTableLogicTests, PreviewMarksReportOnlyChangedRowsAndExpandTheirClips) {
    Fixture f;
    f.logic.reload();
    // A position in u1: the utterance wins over nothing else.
    const TranscriptPlaybackPosition inU1{clipA, 500'000};
    EXPECT_EQ(f.logic.markPreview(inU1), (std::set<std::string>{"utterance:u1"}));
    EXPECT_TRUE(f.logic.markPreview(inU1).empty()) << "the same rows twice change nothing";
    // Moving to 2 * S leaves u1 and enters g1, so both change: u1 is unmarked and g1 is marked,
    // and previewRowIDs then holds g1 alone.
    EXPECT_EQ(f.logic.markPreview(TranscriptPlaybackPosition{clipA, 2 * S}),
              (std::set<std::string>{"utterance:u1", "context:g1"}));
    EXPECT_EQ(f.logic.previewRowIDs, (std::set<std::string>{"context:g1"}));

    // With clipA collapsed, g1 has no line item, so firstMarkedItem finds nothing until
    // expandPreviewClips opens the clip of a marked row; a second call has nothing left to open.
    f.logic.toggleClip(clipA);
    EXPECT_FALSE(f.logic.firstMarkedItem());
    EXPECT_TRUE(f.logic.expandPreviewClips());
    EXPECT_EQ(f.logic.firstMarkedItem(), f.logic.lineItem("context:g1"));
    EXPECT_FALSE(f.logic.expandPreviewClips());

    // No position unmarks everything, and the change set is the rows that were marked.
    EXPECT_EQ(f.logic.markPreview(std::nullopt), (std::set<std::string>{"context:g1"}));
    EXPECT_TRUE(f.logic.previewRowIDs.empty());
}

TEST(TranscriptTableLogicTests, RevealExpandsEveryGroupOfTheUtteranceAndClearsTheSearch) {
    Fixture f;
    f.withTakes = true;
    f.logic.search = "hello";
    f.logic.reload();
    // prepareReveal only changes state; the reload that follows builds the rows in which u5 must
    // now appear.
    f.logic.prepareReveal(UtteranceID("u5"));
    f.logic.reload();
    EXPECT_TRUE(f.logic.expandedGroups.contains(TakeGroupID("group-1")));
    ASSERT_NE(f.logic.firstVisibleRow(UtteranceID("u5")), nullptr);

    // A row a filter box hides stays hidden.
    f.logic.pausesOnly = true;
    f.logic.prepareReveal(UtteranceID("u5"));
    f.logic.reload();
    EXPECT_EQ(f.logic.firstVisibleRow(UtteranceID("u5")), nullptr);
}

TEST(TranscriptTableLogicTests, NotesComeFromTheAIReviewAndTheGapRule) {
    Fixture f;
    // Coded notes use the shared sentence, duplicates go, the rest sorts.
    EXPECT_EQ(f.logic.cleanupNotes(f.row("utterance:u3")),
              (std::vector<std::string>{"Some word timing is missing, so this line was kept as recorded.",
                                        "Zebra reason"}));
    EXPECT_TRUE(f.logic.cleanupNotes(f.row("utterance:u2")).empty());
    const std::string plainGap = "This gap was removed. Check its footage; use Keep / restore if you want it back.";
    const std::string enclosedGap = ReviewPresentation::issue(TextCleanupReviewIssue::Code::enclosedGapRemoved);
    EXPECT_EQ(f.logic.cleanupNotes(f.row("context:g1")), std::vector<std::string>{plainGap});
    // A kept pause has no notes.
    EXPECT_TRUE(f.logic.cleanupNotes(f.row("context:g2")).empty());

    // Removing both neighbours encloses the gap; the new plan hash renews the
    // cached set, while a new snapshot under the same plan keeps it.
    f.cut.ranges = {range(clipB, 0, 3 * S), range(clipA, 5 * S, 8 * S), range(clipGone, 0, 1 * S)};
    f.cut.planHash = "plan-2";
    EXPECT_EQ(f.logic.cleanupNotes(f.row("context:g1")), std::vector<std::string>{enclosedGap});
    // Marking coverage incomplete under the same plan hash leaves the cached enclosed note in
    // place.
    f.snapshot.incompleteCoverage = true;
    EXPECT_EQ(f.logic.cleanupNotes(f.row("context:g1")), std::vector<std::string>{enclosedGap});
    // Once plan-3 forces a recompute, incomplete coverage gives only the plain gap note.
    f.cut.planHash = "plan-3";
    EXPECT_EQ(f.logic.cleanupNotes(f.row("context:g1")), std::vector<std::string>{plainGap});

    // Without a cut no row has notes of either kind.
    f.withCut = false;
    EXPECT_TRUE(f.logic.cleanupNotes(f.row("utterance:u3")).empty());
    EXPECT_TRUE(f.logic.cleanupNotes(f.row("context:g1")).empty());
}

TEST(TranscriptTableLogicTests, RowTextsAndStatuses) {
    Fixture f;
    f.withTakes = true;
    PassageGroupSnapshot passage;
    passage.id = "passage-1";
    // Three candidates give the 3 takes shown in u4's passage line.
    passage.candidates = {{"c1", {"u4"}}, {"c2", {"u5"}}, {"c3", {"u1"}}};
    f.takes.passages = {passage};
    // u4 and u2 share a possible-alternatives entry, so both texts end with that line.
    f.takes.possibleAlternatives = {{PossibleAlternativesID("alt-1"), {UtteranceID("u4"), UtteranceID("u2")}, false}};

    // A kept line with notes.
    EXPECT_EQ(f.logic.status(f.row("utterance:u1")), Status::needsReview);
    EXPECT_EQ(f.logic.status(f.row("utterance:u6")), Status::kept);
    // A take with a passage, a group and a suggestion.
    EXPECT_EQ(f.logic.displayText(f.row("utterance:u4")),
              "Take one of the ending\nRepeated passage \u00B7 3 takes \u00B7 See the AI Rough Cut section\n"
              "AI picked take 1 of 2 \u00B7 Show alternatives\n"
              "Possible alternative takes \u00B7 See the AI Rough Cut section");

    // A partly kept, corrected, unplayable line with a stored note.
    TranscriptReviewRow u2 = f.row("utterance:u2");
    u2.canPlay = false;
    u2.recognizedText = "Hallo again";
    u2.reviewNotes = {"no_speech_detected", "quiet"};
    EXPECT_EQ(f.logic.status(u2), Status::partlyKept);
    // The row text leads, not recognizedText. The coded note is replaced by its sentence while
    // quiet is shown as stored, and the kept range 3.4–4.2 s comes from the cut.
    EXPECT_EQ(f.logic.displayText(u2),
              "Hello again\nClip missing \u2014 relink it to play\n"
              "Note: No speech was found in this clip. Listen for quiet or missed speech. The whole clip is kept and "
              "nothing is cut automatically. \u00B7 quiet\n"
              "You corrected this text \u00B7 Correct text\u2026 shows the original\n"
              "Partly kept \u00B7 Kept: 00:03.4\u201300:04.2 \u00B7 Play kept part hears the edit; Keep / restore "
              "keeps the whole line\n"
              "Possible alternative takes \u00B7 See the AI Rough Cut section");

    // A removed 2.4 s pause: the length joins the label, the removed line
    // stays only in the full text.
    const auto& g1 = f.row("context:g1");
    EXPECT_EQ(f.logic.status(g1), Status::removed);
    EXPECT_EQ(f.logic.displayText(g1),
              "No speech\n\u26A0 Needs review \u00B7 This gap was removed. Check its footage; use Keep / restore if "
              "you want it back.\nNo speech for 2.4 s \u00B7 Check the picture before shortening\n"
              "Removed \u00B7 Keep / restore puts it back");
    // compactText keeps the label and the note and appends the length to the last line after a
    // separator.
    EXPECT_EQ(f.logic.compactText(g1),
              "No speech\n\u26A0 Needs review \u00B7 This gap was removed. Check its footage; use Keep / restore if "
              "you want it back. \u00B7 2.4s");
    // Without a note between them, the label and the length share one line.
    f.withCut = false;
    EXPECT_EQ(f.logic.compactText(g1), "No speech \u00B7 2.4s");
    f.withCut = true;
    // A kept pause never needs review.
    EXPECT_EQ(f.logic.status(f.row("context:g2")), Status::kept);

    // Without a cut the row's own clean-cut state decides.
    f.withCut = false;
    // Without a cut, u2's partly kept status disappears and the row reads as kept.
    TranscriptReviewRow excluded = f.row("utterance:u3");
    excluded.cleanCutState = CleanCutUtteranceState::excluded;
    EXPECT_EQ(f.logic.status(excluded), Status::removed);
    EXPECT_EQ(f.logic.status(u2), Status::kept);
}

TEST(TranscriptTableLogicTests, TimesAndToolTips) {
    struct Case {
        int64_t us;
        const char* text;
    };
    // Minutes never wrap into hours (60:00.0, 75:00.0), and tenths are cut rather than rounded, so
    // 59 999 999 µs gives 00:59.9; 62 345 678 µs is 1 min 2.3 s.
    for (const auto& c : std::vector<Case>{{0, "00:00.0"},
                                           {62'345'678, "01:02.3"},
                                           {3'600'000'000, "60:00.0"},
                                           {4'500'000'000, "75:00.0"},
                                           {59'999'999, "00:59.9"}}) {
        EXPECT_EQ(TranscriptTableLogic::formatTime(c.us), c.text);
    }
    Fixture f;
    // timeText is the row's start. The tool tip adds the file, the start and end, and the length,
    // here 3.4 − 1.0 = 2.4 s for g1.
    EXPECT_EQ(f.logic.timeText(f.row("context:g1")), "00:01.0");
    EXPECT_EQ(f.logic.timeToolTip(f.row("context:g1")), "a.mov \u00B7 00:01.0\u201300:03.4 \u00B7 2.4s");
    EXPECT_EQ(f.logic.timeToolTip(f.row("utterance:u6")), "Clip \u00B7 00:00.0\u201300:01.0 \u00B7 1.0s");
}

TEST(TranscriptTableLogicTests, TextSizeStaysBetweenTwelveAndTwentyTwo) {
    TranscriptTableLogic logic;
    // Only the ends are checked: six steps up land on 22, then six steps down land on 12.
    for (int i = 0; i < 6; ++i) logic.stepFontSize(+1);
    EXPECT_EQ(logic.fontSize, 22);
    for (int i = 0; i < 6; ++i) logic.stepFontSize(-1);
    EXPECT_EQ(logic.fontSize, 12);
}

TEST(ReviewPresentationTests, RowTextsBadgesAndCutLabels) {
    TranscriptReviewRow row;
    row.text = "Own text";
    row.kind = TranscriptReviewRow::Kind::nonSpeech;
    // rowText keeps the row's own text until a non-speech label is set, which replaces it.
    EXPECT_EQ(ReviewPresentation::rowText(row), "Own text");
    row.nonSpeechLabel = NonSpeechRowLabel::noSpeechDetected;
    EXPECT_EQ(ReviewPresentation::rowText(row), "No speech found in this clip \u00B7 listen to check");

    TakeGroupSnapshot group;
    group.members = {UtteranceID("a"), UtteranceID("b"), UtteranceID("c")};
    group.preferred = UtteranceID("b");
    // The take number is the preferred member's 1-based position: b is the second of three.
    EXPECT_EQ(ReviewPresentation::badge(group), "AI picked take 2 of 3");
    // Ownership changes the wording, and confirmation takes precedence over ownership.
    group.creatorOwned = true;
    EXPECT_EQ(ReviewPresentation::badge(group), "You picked take 2 of 3");
    group.creatorConfirmed = true;
    EXPECT_EQ(ReviewPresentation::badge(group), "Your group \u00B7 take 2 of 3");

    struct Case {
        CutLabel label;
        const char* text;
    };
    // The first flag makes a Creator Cut whatever the name, and a missing name gives AI Cut. The
    // second flag inserts Earlier analysis before the number, and the third appends the
    // corrections note after it.
    for (const auto& c : std::vector<Case>{
             {{std::nullopt, false, false, false, 1}, "AI Cut \u00B7 1"},
             {{"Named", true, false, false, 2}, "Creator Cut \u00B7 2"},
             {{"AI Clean Cut", false, true, true, 3},
              "AI Clean Cut \u00B7 Earlier analysis \u00B7 3 \u00B7 Different text corrections"},
             {{"", false, false, false, 4}, " \u00B7 4"},
         }) {
        EXPECT_EQ(ReviewPresentation::cutLabel(c.label), c.text);
    }
}

} // namespace
} // namespace morvane
