/*
 * Checks the enabled flags, titles and tooltips that ReviewButtonState works out from an Input of
 * window, cut, row and section facts. ready() builds a baseline that allows every line action but
 * restoring, and pauseRow() turns that baseline into a non-speech row. Each case changes one or
 * two fields and checks the resulting state through a predicate. The busy test checks that a
 * single flag switches off every action except cancelling a running export, while titles and
 * tooltips still follow the row and the reanalysis flag.
 */
#include "MorvaneMac/Presentation/ReviewButtonState.h"

#include <gtest/gtest.h>

#include <functional>

namespace morvane {
namespace {

using Input = ReviewButtonState::Input;
using Kind = TranscriptReviewRow::Kind;

// A loaded creator cut with a session and a playable, kept utterance line
// selected: every line action but restoring is allowed.
Input ready() {
    // Fields not set here, such as busy, previewReady, approved, canExport and rowCorrected, keep
    // whatever Input gives them; the cases that need them set them to true themselves.
    Input in;
    in.transcriptLoaded = true;
    in.cleanCutReady = true;
    in.editingEnabled = true;
    in.hasEditSession = true;
    in.hasCuts = true;
    in.cutKind = EditingCutKind::creator;
    in.cutPlayable = true;
    in.rowKind = Kind::utterance;
    in.rowCanPlay = true;
    in.rowHasUtterance = true;
    // Two seconds, well past the 600,000 us line that the pause cases probe, so only the kind and
    // range count decide shortening.
    in.rowDurationUS = 2'000'000;
    in.rowRangeCount = 1;
    in.rowInclusion = UtteranceInclusion::included;
    in.rowHasBoundaries = true;
    in.canUndo = true;
    in.canRedo = true;
    in.reanalysisAvailable = true;
    in.hasSection = true;
    // A partial section is the one case where the tests expect both section buttons on; the
    // included and excluded cases each turn one of them off.
    in.sectionInclusion = UtteranceInclusion::partial;
    in.sectionHasDuration = true;
    in.sectionPlayable = true;
    return in;
}

// Keeps the rest of ready(), so cut, session and boundaries still allow edits. The cases read
// together say shortening needs more than 600,000 us and exactly one range: 600,000 is refused,
// 600,001 is allowed, and two ranges are refused.
Input pauseRow(int64_t durationUS, int64_t ranges) {
    Input in = ready();
    in.rowKind = Kind::nonSpeech;
    in.rowHasUtterance = false;
    in.rowDurationUS = durationUS;
    in.rowRangeCount = ranges;
    return in;
}

// Starts from a pause row so the title under test is the gap title rather than the line title.
TEST(ReviewButtonStateTests, BusyTurnsEverythingOffButCancellingARunningExport) {
    Input in = pauseRow(2'000'000, 1);
    in.busy = true;
    in.exportRunning = true;
    in.canExport = true;
    // Preview facts are set so that approval would be allowed if busy did not override it.
    in.previewReady = in.previewed = true;
    const ReviewButtonState state(in);
    // Every enabled flag except cancelExportEnabled; a flag left out of this list is not checked
    // against busy.
    const bool flags[] = {state.exportEnabled,          state.approveEnabled,     state.reloadEnabled,
                          state.cutPickerEnabled,       state.playEnabled,        state.removeEnabled,
                          state.restoreEnabled,         state.pausesOnlyEnabled,  state.removeEnclosedGapsEnabled,
                          state.shortenPauseEnabled,    state.boundaryEnabled,    state.retakeTrimEnabled,
                          state.restoreBoundaryEnabled, state.correctionEnabled,  state.revertTextEnabled,
                          state.reanalyzeEnabled,       state.importCleanupEnabled, state.needsReviewEnabled,
                          state.playKeptEnabled,        state.previousAnalysisEnabled, state.undoEnabled,
                          state.redoEnabled,            state.restoreSectionEnabled, state.removeSectionEnabled};
    for (bool flag : flags) EXPECT_FALSE(flag);
    EXPECT_TRUE(state.cancelExportEnabled);
    // The title follows the row kind even while busy.
    EXPECT_EQ(state.removeTitle, "Remove gap");
    EXPECT_EQ(state.reanalyzeToolTip, "Generate a new AI Rough Cut from the transcript and all saved text corrections. "
                                      "Existing cuts are kept.");
    // Cancelling needs an export that is running. Without reanalysis the tooltip names the missing
    // key instead of describing the action, and busy does not change that.
    in.exportRunning = false;
    in.reanalysisAvailable = false;
    EXPECT_FALSE(ReviewButtonState(in).cancelExportEnabled);
    EXPECT_EQ(ReviewButtonState(in).reanalyzeToolTip, "The AI Rough Cut is unavailable: no OpenAI key is set up.");
}

// Each case starts from ready() or pauseRow() and checks only the outcomes its name claims, so one
// case does not depend on another.
TEST(ReviewButtonStateTests, RulesByCase) {
    using Check = std::function<bool(const ReviewButtonState&)>;
    // Copies the baseline and applies one change, so every case begins from the same ready line.
    const auto input = [](std::function<void(Input&)> change) {
        Input in = ready();
        change(in);
        return in;
    };
    struct Case {
        const char* name;
        Input in;
        Check check;
    };
    // Pairs of cases walk a single fact across its values. For example, inclusion moves from
    // included to excluded to partial, and the boundary and restore flags follow it.
    const std::vector<Case> cases = {
        {"ready line: remove, not restore", ready(),
         [](auto& s) { return s.removeEnabled && !s.restoreEnabled && s.boundaryEnabled && !s.restoreBoundaryEnabled &&
                              s.removeTitle == "Remove line" && s.undoEnabled && s.redoEnabled; }},
        {"pause of 600,000 us cannot be shortened", pauseRow(600'000, 1), [](auto& s) { return !s.shortenPauseEnabled; }},
        {"pause of 600,001 us can", pauseRow(600'001, 1), [](auto& s) { return s.shortenPauseEnabled; }},
        {"pause with two ranges cannot", pauseRow(2'000'000, 2), [](auto& s) { return !s.shortenPauseEnabled; }},
        {"excluded line", input([](Input& in) { in.rowInclusion = UtteranceInclusion::excluded; }),
         [](auto& s) { return !s.removeEnabled && s.restoreEnabled && !s.playKeptEnabled; }},
        {"excluded pause", [] { Input in = pauseRow(2'000'000, 1); in.rowInclusion = UtteranceInclusion::excluded; return in; }(),
         [](auto& s) { return !s.shortenPauseEnabled && s.restoreEnabled; }},
        {"partial line", input([](Input& in) { in.rowInclusion = UtteranceInclusion::partial; }),
         [](auto& s) { return s.removeEnabled && s.restoreEnabled && s.restoreBoundaryEnabled; }},
        {"partial line without boundaries", input([](Input& in) {
             // A partial row without boundaries still allows removal, but neither boundary action
             // is allowed.
             in.rowInclusion = UtteranceInclusion::partial;
             in.rowHasBoundaries = false;
         }),
         [](auto& s) { return s.removeEnabled && !s.boundaryEnabled && !s.restoreBoundaryEnabled; }},
        {"story cut: no undo or redo, trims and gap removal allowed",
         input([](Input& in) { in.cutKind = EditingCutKind::story; }),
         [](auto& s) { return !s.undoEnabled && !s.redoEnabled && s.retakeTrimEnabled && s.removeEnclosedGapsEnabled; }},
        {"unplayable cut: no line actions", input([](Input& in) { in.cutPlayable = false; }),
         [](auto& s) { return !s.removeEnabled && !s.restoreEnabled && !s.removeEnclosedGapsEnabled && !s.undoEnabled &&
                              s.playEnabled; }},
        {"clean cut not ready: no line edits", input([](Input& in) { in.cleanCutReady = false; }),
         [](auto& s) { return !s.removeEnabled && !s.boundaryEnabled && s.correctionEnabled; }},
        {"no session: no edits that need one", input([](Input& in) { in.hasEditSession = false; }),
         [](auto& s) { return s.removeEnabled && !s.boundaryEnabled && !s.retakeTrimEnabled && !s.undoEnabled &&
                              !s.removeEnclosedGapsEnabled && !s.removeSectionEnabled; }},
        {"no transcript: no reanalysis or import", input([](Input& in) { in.transcriptLoaded = false; }),
         [](auto& s) { return !s.reanalyzeEnabled && !s.importCleanupEnabled; }},
        {"no cuts: picker off", input([](Input& in) { in.hasCuts = false; }), [](auto& s) { return !s.cutPickerEnabled; }},
        {"no row", input([](Input& in) {
             // Resetting the optional kind and inclusion leaves no row selected; the title then
             // falls back to the line wording.
             in.rowKind.reset();
             in.rowCanPlay = in.rowHasUtterance = false;
             in.rowInclusion.reset();
         }),
         [](auto& s) { return !s.playEnabled && !s.removeEnabled && !s.restoreEnabled && !s.correctionEnabled &&
                              s.removeTitle == "Remove line"; }},
        {"corrected line can be reverted", input([](Input& in) { in.rowCorrected = true; }),
         [](auto& s) { return s.revertTextEnabled; }},
        {"corrected line with editing locked", input([](Input& in) { in.rowCorrected = true; in.editingEnabled = false; }),
         [](auto& s) { return !s.correctionEnabled && !s.revertTextEnabled && !s.removeEnclosedGapsEnabled; }},
        {"approve after a full preview only", input([](Input& in) { in.previewReady = in.previewed = true; }),
         [](auto& s) { return s.approveEnabled && !s.exportEnabled; }},
        {"approved cut exports, not twice", input([](Input& in) {
             // Approval is turned off once approved is set, even though the preview is still
             // ready.
             in.previewReady = in.previewed = in.approved = in.canExport = true;
         }),
         [](auto& s) { return !s.approveEnabled && s.exportEnabled && !s.cancelExportEnabled; }},
        {"running export", input([](Input& in) { in.canExport = in.exportRunning = true; }),
         [](auto& s) { return !s.exportEnabled && s.cancelExportEnabled; }},
        {"section of no duration", input([](Input& in) { in.sectionHasDuration = false; }),
         [](auto& s) { return !s.restoreSectionEnabled && !s.removeSectionEnabled; }},
        {"included section can only be removed", input([](Input& in) { in.sectionInclusion = UtteranceInclusion::included; }),
         [](auto& s) { return !s.restoreSectionEnabled && s.removeSectionEnabled; }},
        {"excluded section can only be restored", input([](Input& in) { in.sectionInclusion = UtteranceInclusion::excluded; }),
         [](auto& s) { return s.restoreSectionEnabled && !s.removeSectionEnabled; }},
        {"unplayable section", input([](Input& in) { in.sectionPlayable = false; }),
         [](auto& s) { return !s.restoreSectionEnabled && !s.removeSectionEnabled; }},
    };
    // Every case runs even if an earlier one fails, and a failure is reported under its name.
    for (const auto& c : cases) {
        EXPECT_TRUE(c.check(ReviewButtonState(c.in))) << c.name;
    }
}

} // namespace
} // namespace morvane
