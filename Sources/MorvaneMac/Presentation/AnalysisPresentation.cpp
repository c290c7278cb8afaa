/*
 * Picks the analysis area's title, detail and button titles from two flags, with three outcomes.
 * Both flags set gives the complete texts. A transcript alone gives the review-transcript texts.
 * No transcript gives the transcribe texts, whatever hasCleanCut says.
 */
#include "MorvaneMac/Presentation/AnalysisPresentation.h"

#include "MorvaneMac/Presentation/Localization.h"

namespace morvane {

AnalysisPresentation::AnalysisPresentation(bool hasTranscript, bool hasCleanCut)
    : complete(hasTranscript && hasCleanCut) {
    if (complete) {
        title = L("Analysis complete \u2014 ready to review");
        detail = L("Your transcript and AI Rough Cut are saved. Open Review results to check and play the cut. AI "
                   "suggestions need your review, and every removal can be restored.");
        analyzeTitle = L("Run analysis again\u2026");
        reviewTitle = L("Review results\u2026");
        return;
    }
    // The two incomplete stages share these button titles; only the heading and detail depend on
    // the transcript.
    analyzeTitle = L("Generate rough cut\u2026");
    reviewTitle = L("Review transcript\u2026");
    if (hasTranscript) {
        title = L("Transcript saved \u2014 ready to review");
        detail = L("Review the saved transcript now. Transcribe with Doubao creates a new transcript; the rough cut is "
                   "a separate, optional step.");
    } else {
        title = L("Sequence confirmed \u2014 ready to transcribe");
        detail = L("Choose Transcribe with Doubao to create the transcript. The rough cut does not start on its own.");
    }
}

} // namespace morvane
