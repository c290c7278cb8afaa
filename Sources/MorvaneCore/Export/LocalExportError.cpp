/*
 * Gives each LocalExportError case its enumerator's name as text, for showing or logging.
 */
#include "MorvaneCore/Export/LocalExportError.h"

namespace morvane {

std::string LocalExportError::caseName() const {
    switch (kase) {
    case Case::approvalRequired: return "approvalRequired";
    case Case::stalePlan: return "stalePlan";
    case Case::invalidDestination: return "invalidDestination";
    case Case::invalidState: return "invalidState";
    case Case::invalidOutput: return "invalidOutput";
    case Case::sourceUnavailable: return "sourceUnavailable";
    case Case::unsupportedVideoFormat: return "unsupportedVideoFormat";
    }
    // Reached only for a value outside the enumeration, which gets an empty name.
    return {};
}

} // namespace morvane
