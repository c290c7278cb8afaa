/*
 * Derives each control's enabled state, the remove button's title and the reanalysis tool tip from
 * one Input snapshot. A few shared conditions, chiefly idle, actionable and the section and
 * creator-cut checks, are computed first, and each flag then combines them with its own inputs.
 */
#include "MorvaneMac/Presentation/ReviewButtonState.h"

#include "MorvaneMac/Presentation/Localization.h"

namespace morvane {

ReviewButtonState::ReviewButtonState(const Input& in) {
    using Kind = TranscriptReviewRow::Kind;
    const bool idle = !in.busy;
    // An optional in a boolean test means a value is present, so a row with no inclusion state is
    // never actionable.
    const bool actionable = in.rowInclusion && in.rowCanPlay && in.cleanCutReady && in.cutPlayable;
    // With no inclusion both of these are true; playKept uses notExcluded without actionable, so
    // such a row can still play its kept part.
    const bool notExcluded = in.rowInclusion != UtteranceInclusion::excluded;
    const bool notIncluded = in.rowInclusion != UtteranceInclusion::included;
    const bool sectionUsable = idle && in.hasEditSession && in.hasSection && in.sectionHasDuration &&
                               in.sectionPlayable;
    const bool creatorEditable =
        idle && in.hasEditSession && in.cutKind == EditingCutKind::creator && in.cutPlayable;

    exportEnabled = idle && !in.exportRunning && in.canExport;
    // Not gated on busy, so it stays on whenever an export runs.
    cancelExportEnabled = in.exportRunning;
    approveEnabled = idle && in.previewReady && in.previewed && !in.approved;
    reloadEnabled = idle;
    cutPickerEnabled = idle && in.hasCuts;
    playEnabled = idle && in.rowCanPlay;
    removeTitle = in.rowKind == Kind::nonSpeech ? L("Remove gap") : L("Remove line");
    removeEnabled = idle && actionable && notExcluded;
    restoreEnabled = idle && actionable && notIncluded;
    pausesOnlyEnabled = idle;
    removeEnclosedGapsEnabled = idle && in.hasEditSession && in.cutKind && in.editingEnabled && in.cutPlayable;
    // Needs a single range and a length strictly above the limit: 600,000 µs stays disabled,
    // 600,001 µs is enabled.
    shortenPauseEnabled = idle && actionable && in.hasEditSession && in.rowKind == Kind::nonSpeech &&
                          in.rowRangeCount == 1 && in.rowDurationUS > shortestShortenablePauseUS && notExcluded;
    boundaryEnabled = idle && actionable && in.hasEditSession && in.rowHasUtterance && in.rowHasBoundaries;
    retakeTrimEnabled = idle && in.hasEditSession && in.cutKind;
    restoreBoundaryEnabled = boundaryEnabled && in.rowInclusion == UtteranceInclusion::partial;
    correctionEnabled = idle && in.editingEnabled && in.rowHasUtterance;
    revertTextEnabled = correctionEnabled && in.rowCorrected;
    reanalyzeEnabled = idle && in.reanalysisAvailable && in.transcriptLoaded;
    importCleanupEnabled = idle && in.transcriptLoaded;
    needsReviewEnabled = idle;
    playKeptEnabled = idle && in.rowCanPlay && in.cutKind && notExcluded;
    previousAnalysisEnabled = idle;
    undoEnabled = creatorEditable && in.canUndo;
    redoEnabled = creatorEditable && in.canRedo;
    // An empty section inclusion differs from both values, so both section buttons come on.
    restoreSectionEnabled = sectionUsable && in.sectionInclusion != UtteranceInclusion::included;
    removeSectionEnabled = sectionUsable && in.sectionInclusion != UtteranceInclusion::excluded;
    reanalyzeToolTip = in.reanalysisAvailable
                           ? L("Generate a new AI Rough Cut from the transcript and all saved text corrections. "
                               "Existing cuts are kept.")
                           : L("The AI Rough Cut is unavailable: no OpenAI key is set up.");
}

} // namespace morvane
