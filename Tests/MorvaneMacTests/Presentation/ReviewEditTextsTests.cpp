/*
 * Pins the user-facing strings that ReviewEditTexts and StorySectionTexts build for the review
 * window: status lines after edits, dialog texts with their number formats, the diagnostic code
 * each failed action reports, and the story-section panel. The expectations fix how microsecond
 * values become text. Cut lengths truncate to tenths, removal bounds show two decimals, adjustment
 * limits three, and the editable seconds field six. story() and row() build a proposal with one
 * kept and one applied section, plus transcript rows that the section texts look up by utterance
 * ID.
 */
#include "MorvaneMac/Presentation/ReviewEditTexts.h"
#include "MorvaneMac/Presentation/StorySectionTexts.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

TEST(ReviewEditTextsTests, StatusLinesAfterAnEdit) {
    // Minutes are not wrapped into hours; every division truncates.
    EXPECT_EQ(ReviewEditTexts::editSaved(3'725'450'000), "Edit saved \u00B7 Cut length 62:05.4");
    // 9,899,999 µs is 9.899999 s; truncation gives 09.8 where rounding would give 09.9.
    EXPECT_EQ(ReviewEditTexts::editSaved(9'899'999), "Edit saved \u00B7 Cut length 00:09.8");
    EXPECT_EQ(ReviewEditTexts::gapsRemoved(false), "No more enclosed gaps to remove.");
    EXPECT_EQ(ReviewEditTexts::gapsRemoved(true),
              "Enclosed gaps removed. Check the marked rows; Keep / restore and Undo are available.");
}

TEST(ReviewEditTextsTests, DialogNumbersAndTheirRounding) {
    const ReviewEditTexts::Dialog pause = ReviewEditTexts::shortenPause(2'049'999);
    // Index 0 is shown as Removal 1, and 1,234,567 µs as 1.23.
    const std::string removal = ReviewEditTexts::removalEntry(0, 1'234'567, 2'500'000);
    // 12,345,678 µs is shown as 12.346, so these limits round to three decimals rather than
    // truncate.
    const ReviewEditTexts::Dialog edges = ReviewEditTexts::adjustRemoval(500'000, 12'345'678);
    // The field keeps all six decimals, so a microsecond value survives the trip to text
    // unchanged.
    const std::string field = ReviewEditTexts::secondsField(12'345'679);

    EXPECT_EQ(pause.message, "Shorten this pause?");
    // Only a slice of the informative text is checked. The 0.4 s it names is the same lower bound
    // that ReviewSecondsTests checks for pauseRetainingMicroseconds.
    EXPECT_NE(pause.informative.find("use Keep / restore or Undo to lengthen it again.\n\nOriginal length: 2.0 "
                                     "seconds. Seconds to keep (at least 0.4):"),
              std::string::npos);
    EXPECT_EQ(pause.firstButton, "Shorten pause");
    EXPECT_EQ(removal, "Removal 1 \u00B7 1.23\u20132.50 seconds in the clip");
    EXPECT_EQ(edges.informative.rfind("Seconds in the clip, within 0.500\u201312.346. Move", 0), 0u);
    EXPECT_EQ(edges.thirdButton, "Cancel");
    EXPECT_EQ(field, "12.345679");
}

TEST(ReviewEditTextsTests, CorrectionDialogNamesTheRecognizedText) {
    // The recognized text contains "%@" to show that it is inserted literally and not treated as a
    // format placeholder.
    const ReviewEditTexts::Dialog dialog = ReviewEditTexts::correctText("hello %@ world");
    EXPECT_EQ(dialog.informative, "As recognized: hello %@ world\n\nOnly the displayed text changes. Timing, clips and "
                                  "existing AI results stay the same.");
    EXPECT_EQ(dialog.firstButton, "Save");
}

TEST(ReviewActionsTests, EachActionReportsWithItsOwnCode) {
    using Action = ReviewEditTexts::Action;
    // One pair per Action case; a case left out of this table is not checked.
    const std::pair<Action, const char*> codes[] = {
        {Action::utterance, "edit.utterance"}, {Action::group, "edit.group"},      {Action::ignore, "edit.ignore"},
        {Action::history, "edit.history"},     {Action::boundary, "edit.boundary"}, {Action::section, "edit.section"},
        {Action::text, "edit.text"},           {Action::analysis, "analysis.request"}, {Action::pause, "edit.pause"},
        {Action::gaps, "edit.gaps"},           {Action::trim, "edit.trim"},        {Action::import, "cleanup.import"},
        {Action::retakes, "report.retakes"},   {Action::usage, "report.usage"},      {Action::playRow, "playback.range"},
        {Action::playKept, "playback.kept"},   {Action::playPassage, "playback.take"},
    };
    // Each failure must carry the expected diagnostic code and a non-empty message. The code is
    // streamed on failure so the report names the action.
    for (const auto& [action, code] : codes) {
        const ReviewEditTexts::Failure failure = ReviewEditTexts::failure(action);
        EXPECT_EQ(DiagnosticCodes::rawValue(failure.code), code);
        EXPECT_FALSE(failure.message.empty()) << code;
    }
    EXPECT_EQ(ReviewEditTexts::failure(Action::utterance).message,
              "The edit was not applied. Refresh if the cut changed, or relink missing clips. Overlapping content is "
              "always kept.");
    // cloudNotStarted reports its own code, separate from the Action table.
    EXPECT_EQ(DiagnosticCodes::rawValue(ReviewEditTexts::cloudNotStarted().code), "cloud.authorize");
}

// The duration of 3,725,450,000 µs shows as 62:05.4, and the target of 180 to 300 s as
// 03:00.0–05:00.0. The first section is not applied and lists u3 before u1. The second is applied
// and points only at an utterance that has no row.
StoryCutSnapshot story() {
    StoryCutSnapshot result;
    result.cut.durationUS = 3'725'450'000;
    result.target = {180'000'000, 300'000'000};
    result.explanation = "Tightened the middle.";
    StorySectionSnapshot first;
    first.id = StorySectionID("s1");
    first.reason = "Repeats the intro.";
    first.durationUS = 12'000'000;
    first.utteranceIDs = {UtteranceID("u3"), UtteranceID("u1")};
    StorySectionSnapshot second;
    second.id = StorySectionID("s2");
    second.applied = true;
    second.durationUS = 65'440'000;
    second.reason = "Off topic.";
    second.utteranceIDs = {UtteranceID("gone")};
    result.sections = {first, second};
    return result;
}

// Builds a row whose text can be checked apart from its optional utterance ID.
TranscriptReviewRow row(std::optional<std::string> utteranceID, const std::string& text) {
    TranscriptReviewRow result;
    result.utteranceID = std::move(utteranceID);
    result.text = text;
    return result;
}

TEST(ReviewActionsTests, StorySectionPanel) {
    const StoryCutSnapshot cut = story();
    // An applied section is labelled as a proposed removal, and 65,440,000 µs shows as 65.4s. The
    // index passed in is shown one higher.
    EXPECT_EQ(StorySectionTexts::sectionEntry(1, cut.sections[1]), "Section 2 \u00B7 Proposed removal \u00B7 65.4s");
    EXPECT_EQ(StorySectionTexts::sectionEntry(0, cut.sections[0]), "Section 1 \u00B7 Kept or partly kept \u00B7 12.0s");

    // The section's lines in row order, not the section's order; a row without an utterance never matches.
    const std::vector<TranscriptReviewRow> rows{row("u1", "First"), row(std::nullopt, "u3"), row("u2", "Second"),
                                                row("u3", "Third")};
    const std::string head = "Story proposal \u00B7 Length 62:05.4 \u00B7 Target 03:00.0\u201305:00.0\n"
                             "Tightened the middle.\n";
    // Only rows u1 and u3 match. They are joined by a space in row order, giving "First Third".
    EXPECT_EQ(StorySectionTexts::details(cut, &cut.sections[0], rows), head + "Repeats the intro.\nFirst Third");
    // With no matching rows, the line after the reason stays empty.
    EXPECT_EQ(StorySectionTexts::details(cut, &cut.sections[1], rows), head + "Off topic.\n");
    // A null section replaces the reason with a fixed sentence.
    EXPECT_EQ(StorySectionTexts::details(cut, nullptr, rows), head + "No section removals.\n");
    EXPECT_EQ(StorySectionTexts::cleanupSummary(4, 0),
              "AI Rough Cut \u00B7 4 passages kept \u00B7 0 review notes. Removed and partly kept lines are marked in "
              "the transcript.");
}

} // namespace
} // namespace morvane
