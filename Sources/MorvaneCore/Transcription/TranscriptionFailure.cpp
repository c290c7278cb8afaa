/*
 * Gives TranscriptionFailure its stored raw values, its messages for the creator and its JSON
 * form. One table serves both rawValue and caseFromRawValue, so a case written by
 * encodeTranscriptionFailure reads back as the same case through decodeTranscriptionFailure.
 * Decoding first demands a JSON string, then a known case name, and throws JSONReadError when
 * either is missing.
 */
#include "MorvaneCore/Transcription/TranscriptionFailure.h"

#include "MorvaneCore/Foundation/RawValues.h"
#include "MorvaneCore/JSON/JSONReader.h"

#include <nlohmann/json.hpp>

namespace morvane {

namespace {

using Case = TranscriptionFailure::Case;
// Each text equals its enumerator's spelling and is stored in run progress records, so changing
// one makes stored failures of that case unreadable.
constexpr auto kCases = makeRawValueTable<Case>(
    std::pair{Case::confirmationRequired, "confirmationRequired"}, std::pair{Case::staleSequence, "staleSequence"},
    std::pair{Case::invalidOutput, "invalidOutput"}, std::pair{Case::noUsableAudio, "noUsableAudio"},
    std::pair{Case::notFound, "notFound"}, std::pair{Case::invalidState, "invalidState"},
    std::pair{Case::providerMismatch, "providerMismatch"});

} // namespace

std::string TranscriptionFailure::rawValue(Case kase) { return std::string(kCases.text(kase)); }

std::optional<TranscriptionFailure::Case> TranscriptionFailure::caseFromRawValue(std::string_view text) {
    return kCases.value(text);
}

// Each message is a fixed sentence with no clip or file detail, so it can be shown as it stands.
std::optional<std::string> TranscriptionFailure::userMessage() const {
    switch (kase) {
    case Case::confirmationRequired: return "Confirm the clips before starting transcription.";
    case Case::staleSequence:
        return "The clip sequence changed. Start transcription again with the current sequence.";
    case Case::invalidOutput:
        return "Transcription could not validate the prepared audio or returned transcript. Existing results are "
               "unchanged.";
    case Case::noUsableAudio: return "No usable audio was found in the selected clips.";
    case Case::notFound: return "The requested transcription could not be found.";
    case Case::invalidState: return "This transcription is not in a state that allows this operation.";
    case Case::providerMismatch:
        return "The saved transcription settings differ from the selected provider. Start a new transcription.";
    }
    // Reached only for a value outside the declared cases, since every case returns above.
    return std::nullopt;
}

nlohmann::json encodeTranscriptionFailure(const TranscriptionFailure& failure) {
    return TranscriptionFailure::rawValue(failure.kase);
}

TranscriptionFailure decodeTranscriptionFailure(const nlohmann::json& value) {
    // requireString throws for a non-string value before any lookup; for example "notFound" gives
    // Case::notFound, while "NotFound" reaches the throw below.
    const std::string text = requireString(value);
    const auto kase = TranscriptionFailure::caseFromRawValue(text);
    // A well-typed value outside the known set: the reader's nearest case.
    if (!kase) throw JSONReadError(JSONReadError::Case::outOfRange, "The string is not a known transcription failure.");
    // Decoding keeps only the case, so equality and hashing of the result match the encoded
    // failure.
    return TranscriptionFailure(*kase);
}

} // namespace morvane
