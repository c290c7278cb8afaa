/*
 * Gives each review error case its raw value, the case's own name, which caseName returns; an
 * unlisted value gives an empty string.
 */
#include "MorvaneCore/Transcription/TranscriptReviewError.h"

namespace morvane {

std::string TranscriptReviewError::rawValue(Case kase) {
    switch (kase) {
    case Case::noTranscript: return "noTranscript";
    case Case::inconsistentContext: return "inconsistentContext";
    case Case::sourceUnavailable: return "sourceUnavailable";
    }
    return {};
}

} // namespace morvane
