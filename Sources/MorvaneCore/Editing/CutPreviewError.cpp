/*
 * Gives each CutPreviewError case its stable name and the sentence the interface shows for it.
 * Both switches return for every case of the enum, so the trailing returns are reached only for a
 * value outside it.
 */
#include "MorvaneCore/Editing/CutPreviewError.h"

namespace morvane {

std::string CutPreviewError::caseName() const {
    switch (kase) {
    case Case::emptyPlan: return "emptyPlan";
    case Case::sourceUnavailable: return "sourceUnavailable";
    case Case::stalePlan: return "stalePlan";
    case Case::incompletePlayback: return "incompletePlayback";
    case Case::invalidPlayback: return "invalidPlayback";
    }
    return {};
}

// A value that is none of the five cases yields no message at all (nullopt) rather than an empty
// sentence.
std::optional<std::string> CutPreviewError::userMessage() const {
    switch (kase) {
    case Case::emptyPlan: return "This cut is empty, so there is nothing to preview.";
    case Case::sourceUnavailable: return "A clip this cut needs is missing. Relink it from the project window.";
    case Case::stalePlan: return "The cut changed since the preview was prepared. Preview it again.";
    case Case::incompletePlayback:
        return "The preview did not play all the way through, so it does not count as reviewed.";
    case Case::invalidPlayback: return "The preview's playback could not be verified.";
    }
    return std::nullopt;
}

} // namespace morvane
