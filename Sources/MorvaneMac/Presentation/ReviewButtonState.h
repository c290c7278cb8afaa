/*
 * Holds the snapshot of window state (Input) and the resulting control states, all filled in by
 * the one constructor, and compares two states field by field so a caller can tell whether
 * anything changed.
 */
#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <cstdint>
#include <optional>
#include <string>

namespace morvane {

// Which review controls may be used, decided in one place from a snapshot of
// the window's state. Pure: the same input always gives the same state.
struct ReviewButtonState {
    // Every field defaults to false or empty; such an Input is idle, so the constructor still
    // enables reload, pauses only, needs review and previous analysis from it.
    struct Input {
        bool busy = false;
        bool transcriptLoaded = false;
        bool cleanCutReady = false;
        bool editingEnabled = false;
        bool hasEditSession = false;
        bool hasCuts = false;
        // An empty value disables every rule that tests it: undo, redo, retake trim, removing
        // enclosed gaps and playing the kept part.
        std::optional<EditingCutKind> cutKind;
        bool cutPlayable = false;
        std::optional<TranscriptReviewRow::Kind> rowKind;
        bool rowCanPlay = false;
        bool rowHasUtterance = false;
        bool rowCorrected = false;
        // Read only by the shorten-pause rule, together with rowRangeCount, against
        // shortestShortenablePauseUS.
        int64_t rowDurationUS = 0;
        int64_t rowRangeCount = 0;
        // Empty makes the row not actionable, which turns off remove, restore, shorten pause and
        // the boundary actions.
        std::optional<UtteranceInclusion> rowInclusion;
        bool rowHasBoundaries = false;
        bool canUndo = false;
        bool canRedo = false;
        bool reanalysisAvailable = false;
        bool previewReady = false;
        bool previewed = false;
        bool approved = false;
        bool canExport = false;
        bool exportRunning = false;
        bool hasSection = false;
        std::optional<UtteranceInclusion> sectionInclusion;
        bool sectionHasDuration = false;
        bool sectionPlayable = false;
    };

    // A pause must be longer than this to be shortened.
    static constexpr int64_t shortestShortenablePauseUS = 600'000;

    bool exportEnabled = false;
    bool cancelExportEnabled = false;
    bool approveEnabled = false;
    bool reloadEnabled = false;
    bool cutPickerEnabled = false;
    bool playEnabled = false;
    std::string removeTitle;
    bool removeEnabled = false;
    bool restoreEnabled = false;
    bool pausesOnlyEnabled = false;
    bool removeEnclosedGapsEnabled = false;
    bool shortenPauseEnabled = false;
    bool boundaryEnabled = false;
    bool retakeTrimEnabled = false;
    bool restoreBoundaryEnabled = false;
    bool correctionEnabled = false;
    bool revertTextEnabled = false;
    bool reanalyzeEnabled = false;
    bool importCleanupEnabled = false;
    bool needsReviewEnabled = false;
    bool playKeptEnabled = false;
    bool previousAnalysisEnabled = false;
    bool undoEnabled = false;
    bool redoEnabled = false;
    bool restoreSectionEnabled = false;
    bool removeSectionEnabled = false;
    std::string reanalyzeToolTip;

    explicit ReviewButtonState(const Input& input);
    // Compares every field, the two localized strings included.
    bool operator==(const ReviewButtonState&) const = default;
};

} // namespace morvane
