/*
 * Implements the raw-value conversions of the transcription enums, content equality of audio and
 * the JSON checkpoint form of a provider output. Each enum has one table that both its rawValue
 * and its fromRawValue function read, so stored texts read back as the same case. Encoders build
 * the nested objects bottom-up (word, utterance, clip note, output) and decoders mirror them,
 * requiring each key through the JSON reader, so one missing or mistyped key anywhere fails the
 * whole output. writeTranscriptionOutputJSON and readTranscriptionOutputJSON wrap that encoder and
 * decoder with text writing and parsing.
 */
#include "MorvaneCore/Transcription/TranscriptionModels.h"

#include "MorvaneCore/Foundation/RawValues.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace morvane {

namespace {

using json = nlohmann::json;

using Kind = TranscriptionWord::Kind;
// These texts are what word_alignment.token_kind stores and what the JSON "kind" holds, so
// changing one makes stored words of that kind unreadable.
constexpr auto kKinds = makeRawValueTable<Kind>(std::pair{Kind::word, "word"},
                                                std::pair{Kind::punctuation, "punctuation"},
                                                std::pair{Kind::filler, "filler"}, std::pair{Kind::unknown, "unknown"});

// A clip review note with this text marks a clip the provider finished without finding speech.
constexpr auto kNoteCodes = makeRawValueTable<TranscriptionReviewNoteCode>(
    std::pair{TranscriptionReviewNoteCode::noSpeechDetected, "no_speech_detected"});

using RunState = TranscriptionRunState;
// Run state texts are the case names and are compared exactly when read back from
// transcription_run.
constexpr auto kRunStates = makeRawValueTable<RunState>(
    std::pair{RunState::requested, "requested"}, std::pair{RunState::processing, "processing"},
    std::pair{RunState::sealed, "sealed"}, std::pair{RunState::failed, "failed"});

using StageKind = TranscriptionStageKind;
// Stage kinds use snake_case texts rather than their case names; run snapshots order stages by
// these texts, so "audio_extraction" sorts before "transcription".
constexpr auto kStageKinds = makeRawValueTable<StageKind>(std::pair{StageKind::audioExtraction, "audio_extraction"},
                                                          std::pair{StageKind::transcription, "transcription"});

using StageStatus = TranscriptionStageStatus;
constexpr auto kStageStatuses = makeRawValueTable<StageStatus>(
    std::pair{StageStatus::pending, "pending"}, std::pair{StageStatus::running, "running"},
    std::pair{StageStatus::succeeded, "succeeded"}, std::pair{StageStatus::failed, "failed"},
    std::pair{StageStatus::cancelled, "cancelled"});

using CleanupStatus = TranscriptionCleanupStatus;
// notRequired is stored as "not_required", the one cleanup text that differs from its case name.
constexpr auto kCleanupStatuses = makeRawValueTable<CleanupStatus>(
    std::pair{CleanupStatus::notRequired, "not_required"}, std::pair{CleanupStatus::pending, "pending"},
    std::pair{CleanupStatus::succeeded, "succeeded"}, std::pair{CleanupStatus::failed, "failed"});

template <class Decode>
auto decodeArray(const json& object, std::string_view key, Decode decode) {
    // The element type is whatever decode returns for one JSON value, so one helper serves
    // strings, words, utterances, notes and clip ids.
    std::vector<decltype(decode(object))> values;
    // requiredArray rejects a missing or non-array key; a throwing element decoder ends the whole
    // decode, so no partial vector is ever returned.
    for (const json& element : requiredArray(object, key)) values.push_back(decode(element));
    return values;
}

std::vector<std::string> decodeStrings(const json& object, std::string_view key) {
    // Every element must itself be a string; for example ["a", 1] throws at the 1.
    return decodeArray(object, key, [](const json& element) { return requireString(element); });
}

} // namespace

std::span<const uint8_t> TranscriptionAudio::byteView() const {
    // A null buffer reads as an empty span, so null bytes and an empty vector compare equal.
    if (!bytes) return {};
    return {bytes->data(), bytes->size()};
}

bool TranscriptionAudio::operator==(const TranscriptionAudio& other) const {
    const auto mine = byteView();
    const auto theirs = other.byteView();
    // The four-iterator std::equal also compares lengths, so a buffer that is a prefix of the
    // other is unequal.
    return clipID == other.clipID && contentType == other.contentType && durationUS == other.durationUS &&
           std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end());
}

// Both directions read kKinds, so the JSON kind and the stored token kind share one text.
std::string TranscriptionWord::rawValue(Kind kind) { return std::string(kKinds.text(kind)); }
std::optional<Kind> TranscriptionWord::kindFromRawValue(std::string_view text) { return kKinds.value(text); }

// Each overload differs only in its table; the enum type of the argument selects it.
std::string rawValue(TranscriptionReviewNoteCode code) { return std::string(kNoteCodes.text(code)); }
std::string rawValue(TranscriptionRunState state) { return std::string(kRunStates.text(state)); }
std::string rawValue(TranscriptionStageKind kind) { return std::string(kStageKinds.text(kind)); }
std::string rawValue(TranscriptionStageStatus status) { return std::string(kStageStatuses.text(status)); }
std::string rawValue(TranscriptionCleanupStatus status) { return std::string(kCleanupStatuses.text(status)); }

std::optional<TranscriptionReviewNoteCode> transcriptionReviewNoteCodeFromRawValue(std::string_view text) {
    return kNoteCodes.value(text);
}
std::optional<TranscriptionRunState> transcriptionRunStateFromRawValue(std::string_view text) {
    return kRunStates.value(text);
}
std::optional<TranscriptionStageKind> transcriptionStageKindFromRawValue(std::string_view text) {
    return kStageKinds.value(text);
}
std::optional<TranscriptionStageStatus> transcriptionStageStatusFromRawValue(std::string_view text) {
    return kStageStatuses.value(text);
}
std::optional<TranscriptionCleanupStatus> transcriptionCleanupStatusFromRawValue(std::string_view text) {
    return kCleanupStatuses.value(text);
}

json encodeTranscriptionWordKind(Kind kind) { return TranscriptionWord::rawValue(kind); }

Kind decodeTranscriptionWordKind(const json& value) {
    // requireString rejects a non-string before the lookup, so 3 and "Word" fail with different
    // reasons.
    const auto kind = TranscriptionWord::kindFromRawValue(requireString(value));
    // A well-typed value outside the known set: the reader's nearest case.
    if (!kind) throw JSONReadError(JSONReadError::Case::outOfRange, "The value is not a known word kind.");
    return *kind;
}

json encodeTranscriptionWord(const TranscriptionWord& word) {
    json object{
        {"text", word.text},
        {"startUS", word.startUS},
        {"endUS", word.endUS},
        {"kind", encodeTranscriptionWordKind(word.kind)},
    };
    // An absent confidence leaves the key out rather than writing null, and the decoder reads a
    // missing key as absent.
    if (word.confidence) object["confidence"] = *word.confidence;
    return object;
}

TranscriptionWord decodeTranscriptionWord(const json& value) {
    const json& object = requireObject(value);
    // The kind starts as Kind::word and is replaced below only once the stored text is a known
    // kind.
    TranscriptionWord word{
        requiredString(object, "text"),
        requiredInt64(object, "startUS"),
        requiredInt64(object, "endUS"),
        optionalDouble(object, "confidence"),
        Kind::word,
    };
    // Unlike decodeTranscriptionWordKind, this error names the key; a stored "Word" fails here
    // because matching is exact.
    const auto kind = TranscriptionWord::kindFromRawValue(requiredString(object, "kind"));
    if (!kind) {
        throw JSONReadError(JSONReadError::Case::outOfRange, "The value of key \"kind\" is not a known word kind.");
    }
    word.kind = *kind;
    return word;
}

json encodeTranscriptionUtterance(const TranscriptionUtterance& utterance) {
    json words = json::array();
    for (const auto& word : utterance.words) words.push_back(encodeTranscriptionWord(word));
    // reviewNotes is a vector of strings, so it is written as a JSON string array that
    // decodeStrings reads back.
    return json{
        {"clipID", encodeSourceClipID(utterance.clipID)},
        {"text", utterance.text},
        {"startUS", utterance.startUS},
        {"endUS", utterance.endUS},
        {"words", std::move(words)},
        {"reviewNotes", utterance.reviewNotes},
    };
}

TranscriptionUtterance decodeTranscriptionUtterance(const json& value) {
    const json& object = requireObject(value);
    // clipID must be an object, so a bare string id fails in requiredObject before
    // decodeSourceClipID runs.
    return TranscriptionUtterance{
        decodeSourceClipID(requiredObject(object, "clipID")),
        requiredString(object, "text"),
        requiredInt64(object, "startUS"),
        requiredInt64(object, "endUS"),
        decodeArray(object, "words", decodeTranscriptionWord),
        decodeStrings(object, "reviewNotes"),
    };
}

json encodeTranscriptionClipReviewNote(const TranscriptionClipReviewNote& note) {
    // Both keys are always written, and the decoder requires both.
    return json{{"clipID", encodeSourceClipID(note.clipID)}, {"note", note.note}};
}

TranscriptionClipReviewNote decodeTranscriptionClipReviewNote(const json& value) {
    const json& object = requireObject(value);
    return TranscriptionClipReviewNote{
        decodeSourceClipID(requiredObject(object, "clipID")),
        requiredString(object, "note"),
    };
}

json encodeTranscriptionOutput(const TranscriptionOutput& output) {
    json completed = json::array();
    // Completed clips come out in the set's sorted order, which the format does not rely on.
    for (const auto& clip : output.completedClipIDs) completed.push_back(encodeSourceClipID(clip));
    json utterances = json::array();
    for (const auto& utterance : output.utterances) utterances.push_back(encodeTranscriptionUtterance(utterance));
    json notes = json::array();
    for (const auto& note : output.clipReviewNotes) notes.push_back(encodeTranscriptionClipReviewNote(note));
    return json{
        {"completedClipIDs", std::move(completed)},
        {"utterances", std::move(utterances)},
        {"providerEvidence", output.providerEvidence},
        {"clipReviewNotes", std::move(notes)},
    };
}

TranscriptionOutput decodeTranscriptionOutput(const json& value) {
    const json& object = requireObject(value);
    // Read into a vector first and then collapsed by the set, so ["a", "a", "b"] gives two
    // completed clips.
    const auto completed = decodeArray(object, "completedClipIDs", decodeSourceClipID);
    return TranscriptionOutput{
        std::set<SourceClipID>(completed.begin(), completed.end()),
        decodeArray(object, "utterances", decodeTranscriptionUtterance),
        decodeStrings(object, "providerEvidence"),
        decodeArray(object, "clipReviewNotes", decodeTranscriptionClipReviewNote),
    };
}

std::string writeTranscriptionOutputJSON(const TranscriptionOutput& output) {
    // Key order is not part of the format; sorting only makes equal outputs
    // give equal texts.
    return writeJSON(encodeTranscriptionOutput(output),
                     JSONWriteOptions{.pretty = false, .sortedKeys = true, .escapeSlash = true});
}

// Any error from parsing or decoding propagates to the caller; there is no fallback output.
TranscriptionOutput readTranscriptionOutputJSON(std::string_view text) {
    return decodeTranscriptionOutput(parseJSON(text));
}

} // namespace morvane
