#pragma once

#include "MorvaneMac/Diagnostics/DiagnosticCode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The review window's edit wording: what each kind of edit reports when it
// fails, the status lines after an edit, and the dialogs and report sheets it
// shows. Pure: nothing here touches the store or a widget.
namespace ReviewEditTexts {

// Every edit and report the window starts, for its failure code and sentence.
enum class Action {
    utterance,
    group,
    ignore,
    history,
    boundary,
    section,
    text,
    analysis,
    pause,
    gaps,
    trim,
    import,
    retakes,
    usage,
    playRow,
    playKept,
    playPassage,
};

struct Failure {
    DiagnosticCode code;
    std::string message;
};
Failure failure(Action action);

// "Cloud request not started.", reported with cloud.authorize when the cloud
// may not be asked before a re-run.
Failure cloudNotStarted();

// The picker title of a newly forked creator cut.
std::string creatorCutTitle();
// "Edit saved · Cut length %@" with the cut's length as minutes, seconds and
// tenths; minutes are not wrapped into hours.
std::string editSaved(int64_t durationUS);
// After removing enclosed gaps: whether the plan changed decides the text.
std::string gapsRemoved(bool planChanged);
// After moving AI cut edges to where they were.
std::string cutEdgesUnchanged();
// When a cut has no AI removal whose edges can move.
std::string noAdjustableRemovals();
// While a new AI Rough Cut is requested.
std::string generatingRoughCut();
// While a saved rough-cut report is loaded.
std::string loadingSavedResult();
// The folder chooser's prompt for a saved rough-cut report.
std::string importPrompt();

// One alert: its message, informative text and buttons in order.
struct Dialog {
    std::string message;
    std::string informative;
    std::string firstButton;
    std::string secondButton;
    std::optional<std::string> thirdButton;
};

// "Shorten this pause?" for a pause of `durationUS`, with its preset field text.
Dialog shortenPause(int64_t durationUS);
std::string shortenPausePreset();

// "Correct this line", naming the text as it was recognized.
Dialog correctText(std::string_view recognizedText);
// The tool tip of a corrected line.
std::string asRecognized(std::string_view recognizedText);

// "Adjust line ends".
Dialog lineEnds();
// The first dialog of the AI cut edges and its entry for removal `index`
// (from 0) between two clip times.
Dialog chooseRemoval();
std::string removalEntry(int64_t index, int64_t startUS, int64_t endUS);
// The second dialog, within the store's limits.
Dialog adjustRemoval(int64_t minimumStartUS, int64_t maximumEndUS);
// A time as the seconds fields show it ("%.6f").
std::string secondsField(int64_t us);

// A read-only report shown in a sheet over the window.
struct Sheet {
    std::string message;
    std::string informative;
    std::string closeButton;
};
Sheet possibleRetakesSheet();
Sheet usageSheet();

} // namespace ReviewEditTexts

} // namespace morvane
