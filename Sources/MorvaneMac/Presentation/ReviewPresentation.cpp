#include "MorvaneMac/Presentation/ReviewPresentation.h"

#include "MorvaneMac/Presentation/ErrorPresentation.h"
#include "MorvaneMac/Presentation/Localization.h"

namespace morvane::ReviewPresentation {

std::string clipFailure(const TranscriptionClipFailure& failure) {
    const std::string name = failure.filename ? *failure.filename : L("this clip");
    const int64_t code = failure.code.value_or(0);
    switch (failure.kind) {
    case TranscriptionClipFailure::Kind::fileNotFound:
        return L("Audio could not be extracted from %@: the file was not found.", name);
    case TranscriptionClipFailure::Kind::permissionDenied:
        return L("Audio could not be extracted from %@: the file could not be read. Check its permissions.", name);
    case TranscriptionClipFailure::Kind::mediaError:
        return L("Audio could not be extracted from %@ (media error %lld).", name, code);
    case TranscriptionClipFailure::Kind::transcription:
        return L("Audio could not be extracted from %@: %@", name,
                 failure.transcription ? ErrorPresentation::transcriptionFailure(*failure.transcription)
                                       : L("transcription failed."));
    case TranscriptionClipFailure::Kind::other:
        // The domain is a program's name for the error's source: never looked up.
        return L("Audio could not be extracted from %@ (%@ error %lld).", name,
                 failure.domain ? *failure.domain : std::string("unknown"), code);
    }
    return L("Audio could not be extracted from %@ (%@ error %lld).", name, std::string("unknown"), code);
}

std::string availability(SourceClipLocation::Availability availability) {
    switch (availability) {
    case SourceClipLocation::Availability::unvalidated: return L("not checked yet");
    case SourceClipLocation::Availability::available: return L("found");
    case SourceClipLocation::Availability::missing: return L("missing");
    case SourceClipLocation::Availability::ambiguous: return L("could not be checked");
    }
    return L("could not be checked");
}

} // namespace morvane::ReviewPresentation
