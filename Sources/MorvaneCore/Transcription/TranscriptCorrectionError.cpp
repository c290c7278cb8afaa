/*
 * Maps each correction error case to the fixed name that caseName reports; a value outside the
 * enum gives an empty string.
 */
#include "MorvaneCore/Transcription/TranscriptCorrectionError.h"

namespace morvane {

std::string TranscriptCorrectionError::rawValue(Case kase) {
    switch (kase) {
    case Case::staleRevision: return "staleRevision";
    case Case::invalidContext: return "invalidContext";
    case Case::editingUnavailable: return "editingUnavailable";
    case Case::invalidText: return "invalidText";
    }
    return {};
}

} // namespace morvane
