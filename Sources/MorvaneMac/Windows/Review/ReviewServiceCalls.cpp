/*
 * Turns one shared `DesktopProjectService` into the table of `std::function` calls that the review
 * window's jobs hold. Each lambda captures the `shared_ptr` by value, so any copy of any call
 * keeps the service alive.
 */
#include "MorvaneMac/Windows/Review/ReviewServiceCalls.h"

#include "MorvaneMac/Service/DesktopProjectService.h"

namespace morvane {

ReviewServiceCalls ReviewServiceCalls::from(std::shared_ptr<DesktopProjectService> service) {
    ReviewServiceCalls calls;
    // Arguments go through by reference, and results and exceptions come back from the service
    // unchanged, since nothing here catches.
    calls.beginEditSession = [service](const Package& at) { return service->beginEditSession(at); };
    calls.endEditSession = [service](const Package& at, const EditSessionID& session) {
        service->endEditSession(at, session);
    };
    calls.editingReview = [service](const Package& at) { return service->editingReview(at); };
    calls.reanalysisAvailable = [service] { return service->reanalysisAvailable(); };
    calls.storyReview = [service](const Package& at, const CutVariantID& cut) { return service->storyReview(at, cut); };
    calls.cleanupReview = [service](const Package& at, const CutVariantID& cut) {
        return service->cleanupReview(at, cut);
    };
    calls.editHistory = [service](const Package& at, const EditingCutSnapshot& cut, const EditSessionID& session) {
        return service->editHistory(at, cut, session);
    };
    // `refreshSources` is passed through as given.
    calls.previewCut = [service](const Package& at, const CutVariantID& cut, bool refreshSources) {
        return service->previewCut(at, cut, refreshSources);
    };
    calls.transcriptionEvidence = [service](const Package& at, const TranscriptVersionID& transcript) {
        return service->transcriptionEvidence(at, transcript);
    };
    return calls;
}

} // namespace morvane
