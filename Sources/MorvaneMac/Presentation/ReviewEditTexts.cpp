/*
 * Builds the user-facing texts of the review window's edits through the localization lookup L,
 * filling printf-style placeholders with times converted from microseconds to seconds. failure
 * pairs each Action with a diagnostic code and a sentence. The dialog builders return Dialog
 * values whose optional third button is set only where a third choice exists. The seconds shown
 * here are read back by ReviewSeconds, so the 0.4-second minimum and the 0.6 preset agree with its
 * checks.
 */
#include "MorvaneMac/Presentation/ReviewEditTexts.h"

#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Presentation/TranscriptTableLogic.h"

namespace morvane::ReviewEditTexts {

namespace {

// Plain division with no rounding, e.g. 1,500,000 µs gives 1.5; the format strings decide the
// shown precision.
double seconds(int64_t us) { return static_cast<double>(us) / 1'000'000.0; }

} // namespace

Failure failure(Action action) {
    switch (action) {
    case Action::utterance:
        return {DiagnosticCode::editUtterance, L("The edit was not applied. Refresh if the cut changed, or relink missing "
                                                 "clips. Overlapping content is always kept.")};
    case Action::group:
        return {DiagnosticCode::editGroup, L("The group was not changed. Check its members, the preferred take and "
                                             "clip availability, then refresh.")};
    case Action::ignore:
        return {DiagnosticCode::editIgnore, L("The suggestion changed. Refresh before ignoring it.")};
    case Action::history:
        return {DiagnosticCode::editHistory,
                L("Undo / redo was not applied. Refresh if the cut changed, or relink missing clips.")};
    case Action::boundary:
        return {DiagnosticCode::editBoundary,
                L("The line ends were not changed. Keep both ends inside the original range and restore removed "
                  "content first. Refresh or relink changed clips.")};
    case Action::section:
        return {DiagnosticCode::editSection, L("The section was not changed. Refresh or relink clips. Overlapping "
                                               "speech and footage are always kept.")};
    case Action::text:
        return {DiagnosticCode::editText, L("The correction was not saved. Enter some text, refresh if the transcript "
                                            "changed, or relink missing clips.")};
    case Action::analysis:
        return {DiagnosticCode::analysisRequest, L("The rough cut request failed. Earlier results and Creator Cuts are "
                                                   "unchanged; refresh before retrying.")};
    case Action::pause:
        return {DiagnosticCode::editPause, L("The pause was not changed. Refresh or relink its clip. Speech and other "
                                             "protected content are always kept.")};
    case Action::gaps:
        return {DiagnosticCode::editGaps, L("The gaps were not changed. Refresh or relink the clip and try again.")};
    case Action::trim:
        return {DiagnosticCode::editTrim, L("The cut edges could not be changed. Keep them within the shown limits; "
                                            "refresh or relink changed clips.")};
    case Action::import:
        return {DiagnosticCode::cleanupImport,
                L("The saved result was not loaded. Choose a report made for this exact transcript and clip order. "
                  "Existing cuts are unchanged.")};
    case Action::retakes:
        return {DiagnosticCode::reportRetakes, L("Could not read the possible retakes. Saved cuts are unchanged.")};
    case Action::usage:
        return {DiagnosticCode::reportUsage, L("Could not read the saved AI usage.")};
    case Action::playRow:
        return {DiagnosticCode::playbackRange, L("This part cannot be played. Refresh or relink its clip.")};
    case Action::playKept:
        return {DiagnosticCode::playbackKept, L("The kept part cannot be played. Refresh or relink its clip.")};
    case Action::playPassage:
        return {DiagnosticCode::playbackTake, L("This take cannot be played. Refresh or relink its clips.")};
    }
    // Reached only for an Action value no case names; it falls back to the utterance failure.
    return failure(Action::utterance);
}

// Uses the cloud authorization code rather than one of the edit codes.
Failure cloudNotStarted() { return {DiagnosticCode::cloudAuthorize, L("Cloud request not started.")}; }

std::string creatorCutTitle() { return L("Creator Cut"); }

std::string editSaved(int64_t durationUS) {
    return L("Edit saved \u00B7 Cut length %@", TranscriptTableLogic::formatTime(durationUS));
}

// Only the changed-plan text mentions Keep / restore and Undo; false means no enclosed gap was
// left to remove.
std::string gapsRemoved(bool planChanged) {
    return planChanged ? L("Enclosed gaps removed. Check the marked rows; Keep / restore and Undo are available.")
                       : L("No more enclosed gaps to remove.");
}

std::string cutEdgesUnchanged() { return L("Cut edges left unchanged."); }

std::string noAdjustableRemovals() { return L("This cut has no AI removals whose edges can be adjusted."); }

std::string generatingRoughCut() {
    return L("Generating a rough cut from the saved transcript and corrections. Existing cuts stay available.");
}

std::string loadingSavedResult() { return L("Loading the saved result. No new cloud request."); }

std::string importPrompt() { return L("Choose the folder of a saved rough cut report"); }

// A 2,500,000 µs pause shows "Original length: 2.5 seconds"; the stated 0.4-second minimum is the
// bound pauseRetainingMicroseconds enforces, and no third button is offered.
Dialog shortenPause(int64_t durationUS) {
    return {L("Shorten this pause?"),
            L("This removes the middle of the selected no-speech stretch and keeps time at both ends. Check the "
              "picture first: a quiet moment may still be useful. Earlier removals stay removed; use Keep / restore "
              "or Undo to lengthen it again.") +
                "\n\n" + L("Original length: %.1f seconds. Seconds to keep (at least 0.4):", seconds(durationUS)),
            L("Shorten pause"), L("Cancel"), std::nullopt};
}

// The shorten action is enabled only for pauses longer than 600,000 µs, so 0.6 seconds is always
// below the pause length and pauseRetainingMicroseconds accepts it unedited.
std::string shortenPausePreset() { return "0.6"; }

// The informative text opens with the same "As recognized" line that a corrected row shows as its
// tool tip.
Dialog correctText(std::string_view recognizedText) {
    return {L("Correct this line"),
            asRecognized(recognizedText) + "\n\n" +
                L("Only the displayed text changes. Timing, clips and existing AI results stay the same."),
            L("Save"), L("Cancel"), std::nullopt};
}

std::string asRecognized(std::string_view recognizedText) { return L("As recognized: %@", recognizedText); }

// No number is filled in here; the matching check, timeMicroseconds in ReviewSeconds, accepts only
// zero or more seconds.
Dialog lineEnds() {
    return {L("Adjust line ends"),
            L("Seconds within the clip: the start in the first clip, the end in the last. Only the outer ends change, "
              "and values snap to nearby frames."),
            L("Apply"), L("Cancel"), std::nullopt};
}

// The first of two steps: after a removal is picked from removalEntry lines, adjustRemoval asks
// for its new edges.
Dialog chooseRemoval() {
    return {L("Choose an AI removal"),
            L("Adjust the removed stretch without rebuilding the edit. Changes are saved to a Creator Cut and can be "
              "undone."),
            L("Continue"), L("Cancel"), std::nullopt};
}

// Shows the index counted from 1 with two decimals: index 0 from 1,250,000 to 2,500,000 µs reads
// "Removal 1 · 1.25–2.50 seconds in the clip".
std::string removalEntry(int64_t index, int64_t startUS, int64_t endUS) {
    return L("Removal %lld \u00B7 %.2f\u2013%.2f seconds in the clip", index + 1, seconds(startUS), seconds(endUS));
}

// The only dialog here with three buttons; the limits are shown to three decimals, e.g. 500,000 µs
// as 0.500.
Dialog adjustRemoval(int64_t minimumStartUS, int64_t maximumEndUS) {
    return {L("Adjust the removed stretch"),
            L("Seconds in the clip, within %.3f\u2013%.3f. Move the start later or the end earlier to bring back "
              "nearby footage. The original AI cut stays available.",
              seconds(minimumStartUS), seconds(maximumEndUS)),
            L("Apply"), L("Bring back the removed footage"), L("Cancel")};
}

// Six decimals keep whole microseconds: 1,234,567 µs becomes "1.234567", which timeMicroseconds
// rounds back to 1,234,567. The pattern goes to Localization::format directly, not through L.
std::string secondsField(int64_t us) { return Localization::format("%.6f", {seconds(us)}); }

// A report sheet has only a close button, unlike a Dialog.
Sheet possibleRetakesSheet() {
    return {L("Possible retakes"),
            L("Latest analysis for the current transcript. Rejected proposals are shown for information only; use the "
              "AI Rough Cut section to play valid takes."),
            L("Close")};
}

Sheet usageSheet() {
    return {L("AI usage & cost"),
            L("Saved usage for each AI text request. Select and copy the details to compare with your provider bill."),
            L("Close")};
}

} // namespace morvane::ReviewEditTexts
