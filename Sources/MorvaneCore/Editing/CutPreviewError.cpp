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

} // namespace morvane
