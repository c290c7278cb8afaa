/*
 * Maps each failure case to a stable case name and to the sentence shown to the user. Both
 * switches cover the same six cases, so a case added to the enum needs an entry in each.
 */
#include "MorvaneCore/Sequence/SourceRelinkFailure.h"

namespace morvane {

std::string SourceRelinkFailure::caseName() const {
    switch (kase) {
    case Case::sourceClipNotFound: return "sourceClipNotFound";
    case Case::candidateUnavailable: return "candidateUnavailable";
    case Case::fingerprintAlgorithmCannotBeCompared: return "fingerprintAlgorithmCannotBeCompared";
    case Case::fingerprintMismatch: return "fingerprintMismatch";
    case Case::metadataMismatch: return "metadataMismatch";
    case Case::invalidStoredRelink: return "invalidStoredRelink";
    }
    // Reached only for a value outside the six enumerators, such as one cast from an integer. The
    // name is then empty, and userMessage likewise gives no message.
    return {};
}

std::optional<std::string> SourceRelinkFailure::userMessage() const {
    switch (kase) {
    case Case::sourceClipNotFound: return "The source clip is not part of this project.";
    case Case::candidateUnavailable: return "The selected file could not be inspected.";
    case Case::fingerprintAlgorithmCannotBeCompared: return "The selected file's identity could not be compared safely.";
    case Case::fingerprintMismatch: return "The selected file is a different video.";
    case Case::metadataMismatch: return "The selected file's media properties do not match the original video.";
    case Case::invalidStoredRelink: return "The stored source relink history is invalid.";
    }
    return std::nullopt;
}

} // namespace morvane
