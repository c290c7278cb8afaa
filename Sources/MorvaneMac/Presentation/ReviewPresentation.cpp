/*
 * Turns model values into the fixed, localized sentences and labels that several windows show.
 * Functions that switch over an enum return a fallback after the switch, so a value no case names
 * still yields text. The other functions assemble their text from a few fields. Nothing is kept
 * between calls.
 */
#include "MorvaneMac/Presentation/ReviewPresentation.h"

#include "MorvaneMac/Presentation/ErrorPresentation.h"
#include "MorvaneMac/Presentation/Localization.h"

#include <vector>

namespace morvane::ReviewPresentation {

std::string clipFailure(const TranscriptionClipFailure& failure) {
    // A clip with no file name is called "this clip" in every sentence below.
    const std::string name = failure.filename ? *failure.filename : L("this clip");
    // An absent code prints as 0, so a media error without one reads "media error 0".
    const int64_t code = failure.code.value_or(0);
    switch (failure.kind) {
    case TranscriptionClipFailure::Kind::fileNotFound:
        return L("Audio could not be extracted from %@: the file was not found.", name);
    case TranscriptionClipFailure::Kind::permissionDenied:
        return L("Audio could not be extracted from %@: the file could not be read. Check its permissions.", name);
    case TranscriptionClipFailure::Kind::mediaError:
        return L("Audio could not be extracted from %@ (media error %lld).", name, code);
    case TranscriptionClipFailure::Kind::transcription:
        // A nested transcription failure is worded by ErrorPresentation; without one the sentence
        // ends "transcription failed."
        return L("Audio could not be extracted from %@: %@", name,
                 failure.transcription ? ErrorPresentation::transcriptionFailure(*failure.transcription)
                                       : L("transcription failed."));
    case TranscriptionClipFailure::Kind::other:
        // The domain is a program's name for the error's source: never looked up.
        return L("Audio could not be extracted from %@ (%@ error %lld).", name,
                 failure.domain ? *failure.domain : std::string("unknown"), code);
    }
    // For a kind no case names: the same sentence as other, with "unknown" as the domain.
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

std::string rowText(const TranscriptReviewRow& row) {
    if (!row.nonSpeechLabel) {
        return row.text;
    }
    switch (*row.nonSpeechLabel) {
    case NonSpeechRowLabel::noSpeechDetected:
        return L("No speech found in this clip \u00B7 listen to check");
    case NonSpeechRowLabel::visual:
        return L("No speech");
    }
    // A label no case names falls back to the row's own text.
    return row.text;
}

std::string issue(TextCleanupReviewIssue::Code code) {
    using Code = TextCleanupReviewIssue::Code;
    switch (code) {
    case Code::noRetainedSpeech:
        return L("The AI returned nothing to keep, so all speech was kept.");
    case Code::sourceRowsUnidentified:
        return L("The AI's answer did not point at real transcript lines, so the original speech was kept.");
    case Code::sourceTimingUnresolved:
        return L("The timing of this part could not be worked out, so the original speech was kept.");
    case Code::overlappingSelection:
        return L("The AI selected this part twice or out of order, so the original speech was kept.");
    case Code::wordTimingUnavailable:
        return L("Some word timing is missing, so this line was kept as recorded.");
    case Code::implausibleTiming:
        return L("Several spoken characters have almost no recorded timing, so this line was kept as recorded.");
    case Code::enclosedGapRemoved:
        return L("This gap was removed because the speech on both sides was removed. It may hold useful footage; use "
                 "Keep / restore to bring it back.");
    }
    // A code no case names yields an empty string.
    return {};
}

std::string badge(const TakeGroupSnapshot& group) {
    // The preferred take's ordinal comes from the group, and the count is its member total. With
    // ordinal 2 of 3 members and neither creator flag set, the text is "AI picked take 2 of 3".
    const int64_t ordinal = group.preferredOrdinal();
    const auto count = static_cast<int64_t>(group.members.size());
    // Confirmation is tested first, so a group both confirmed and creator-owned reads "Your
    // group".
    if (group.creatorConfirmed) {
        return L("Your group \u00B7 take %lld of %lld", ordinal, count);
    }
    if (group.creatorOwned) {
        return L("You picked take %lld of %lld", ordinal, count);
    }
    return L("AI picked take %lld of %lld", ordinal, count);
}

std::string cutLabel(const CutLabel& label) {
    std::vector<std::string> parts;
    // isCreator wins over any display name; with neither, the name is "AI Cut".
    if (label.isCreator) {
        parts.push_back(L("Creator Cut"));
    } else if (label.displayName) {
        parts.push_back(*label.displayName);
    } else {
        parts.push_back(L("AI Cut"));
    }
    if (label.earlierAnalysis) {
        parts.push_back(L("Earlier analysis"));
    }
    // The ordinal is always present; for example a creator cut with ordinal 3 from an earlier
    // analysis reads "Creator Cut · Earlier analysis · 3".
    parts.push_back(std::to_string(label.ordinal));
    if (label.differentCorrections) {
        parts.push_back(L("Different text corrections"));
    }
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The separator goes before every part but the first, so no leading or trailing dot
        // appears.
        text += (i == 0 ? "" : " \u00B7 ") + parts[i];
    }
    return text;
}

} // namespace morvane::ReviewPresentation
