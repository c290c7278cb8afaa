#pragma once

#include "MorvaneCore/Foundation/TypedID.h"
#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/Sequence/SourceClip.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The values the transcription road speaks in: what goes to a speech
// provider, what comes back, the sealed transcript and the snapshot of a run.
// All are plain values holding no connection or file; every time is a count
// of microseconds on the source clip's own media timeline.

// ---------------------------------------------------------------------------
// Identifiers and configuration

// A transcription_run.id. Has no JSON form.
using TranscriptionRunID = TypedID<struct TranscriptionRunIDTag>;

// The provider set-up a run was made with. A stored run is executed, retried,
// cleaned up or has its saved clips reused only under an equal configuration,
// and equal means all four texts equal exactly, letter case included.
struct TranscriptionConfiguration {
    std::string provider;  // transcription_run.model_provider
    std::string model;     // transcription_run.model_name
    std::string version;   // transcription_run.configuration_version
    std::string language;  // transcription_run.language_code
    bool operator==(const TranscriptionConfiguration&) const = default;
};

// ---------------------------------------------------------------------------
// What goes to a provider

// One whole encoded audio file of one clip. A request holds the audio of
// every clip at once and hands it between threads, so the bytes are shared,
// never copied; they are never changed once made.
struct TranscriptionAudio {
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

    SourceClipID clipID;
    // Null reads as no bytes.
    Bytes bytes;
    // "audio/mp4" for extracted clip audio, "audio/wav" for audio prepared
    // for upload.
    std::string contentType;
    int64_t durationUS = 0;

    std::span<const uint8_t> byteView() const;
    // Equal by content: two buffers with the same bytes are equal, shared or not.
    bool operator==(const TranscriptionAudio& other) const;
};

// One piece of a clip's audio as prepared for upload, with the position on
// the clip's timeline where the piece begins (0 for the clip's start).
struct TranscriptionAudioChunk {
    TranscriptionAudio audio;
    int64_t sourceStartUS = 0;
};

struct TranscriptionRequest {
    TranscriptionRunID runID;
    TranscriptionConfiguration configuration;
    // One per clip to transcribe, in sequence order, each clip at most once.
    std::vector<TranscriptionAudio> audio;
};

// ---------------------------------------------------------------------------
// What comes back

struct TranscriptionWord {
    // The raw value of each case is its name; it is what word_alignment.token_kind
    // stores.
    enum class Kind { word, punctuation, filler, unknown };

    std::string text;
    int64_t startUS = 0;
    int64_t endUS = 0;
    // Absent when the provider gives none; an absent confidence equals only
    // an absent one.
    std::optional<double> confidence;
    Kind kind = Kind::word;

    static std::string rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(std::string_view text);
    bool operator==(const TranscriptionWord&) const = default;
};

// Utterances carry no id: ids are minted when a transcript is sealed.
struct TranscriptionUtterance {
    SourceClipID clipID;
    std::string text;
    int64_t startUS = 0;
    int64_t endUS = 0;
    // In time order.
    std::vector<TranscriptionWord> words;
    // Human-readable notes on this utterance, e.g. a timing-review note.
    std::vector<std::string> reviewNotes;
    bool operator==(const TranscriptionUtterance&) const = default;
};

// A note about a whole clip.
struct TranscriptionClipReviewNote {
    SourceClipID clipID;
    std::string note;
    bool operator==(const TranscriptionClipReviewNote&) const = default;
};

// Note texts with a meaning of their own. noSpeechDetected ("no_speech_detected")
// marks a clip the provider finished without finding speech.
enum class TranscriptionReviewNoteCode { noSpeechDetected };

// A provider's result, for a whole request or for one finished clip. Not
// comparable as a whole.
struct TranscriptionOutput {
    // The clips the provider finished, a clip without speech included.
    std::set<SourceClipID> completedClipIDs;
    std::vector<TranscriptionUtterance> utterances;
    // One provider-specific JSON text per provider response, kept verbatim.
    std::vector<std::string> providerEvidence;
    std::vector<TranscriptionClipReviewNote> clipReviewNotes;
};

// ---------------------------------------------------------------------------
// The sealed transcript and the run

struct ProjectTranscript {
    TranscriptVersionID id;
    // In transcript order.
    std::vector<TranscriptionUtterance> utterances;
    // The clips whose coverage the transcript version records as unresolved.
    std::set<SourceClipID> unresolvedClipIDs;
    // In stored order. The one field that readers replace after construction
    // (as a whole); treat the others as fixed.
    std::vector<TranscriptionClipReviewNote> clipReviewNotes;

    // True exactly when no clip is unresolved, even with no utterance at all.
    bool isComplete() const { return unresolvedClipIDs.empty(); }
    bool operator==(const ProjectTranscript&) const = default;
};

// transcription_run.lifecycle_state; raw values are the case names.
enum class TranscriptionRunState { requested, processing, sealed, failed };

// processing_stage.stage_kind: "audio_extraction", "transcription".
enum class TranscriptionStageKind { audioExtraction, transcription };

// processing_stage.status; raw values are the case names. No operation writes
// cancelled (a cancelled run fails its stages with error code "cancelled"),
// but a stored cancelled reads back.
enum class TranscriptionStageStatus { pending, running, succeeded, failed, cancelled };

// transcription_job.cleanup_status: "not_required", "pending", "succeeded",
// "failed". No operation writes notRequired; it is what a new job holds
// before the provider is prepared.
enum class TranscriptionCleanupStatus { notRequired, pending, succeeded, failed };

// Stored raw values. Reading one back compares the whole text exactly, letter
// case included and nothing trimmed: any other text gives nothing.
std::string rawValue(TranscriptionReviewNoteCode code);
std::string rawValue(TranscriptionRunState state);
std::string rawValue(TranscriptionStageKind kind);
std::string rawValue(TranscriptionStageStatus status);
std::string rawValue(TranscriptionCleanupStatus status);
std::optional<TranscriptionReviewNoteCode> transcriptionReviewNoteCodeFromRawValue(std::string_view text);
std::optional<TranscriptionRunState> transcriptionRunStateFromRawValue(std::string_view text);
std::optional<TranscriptionStageKind> transcriptionStageKindFromRawValue(std::string_view text);
std::optional<TranscriptionStageStatus> transcriptionStageStatusFromRawValue(std::string_view text);
std::optional<TranscriptionCleanupStatus> transcriptionCleanupStatusFromRawValue(std::string_view text);

struct TranscriptionStageSnapshot {
    TranscriptionStageKind kind = TranscriptionStageKind::audioExtraction;
    TranscriptionStageStatus status = TranscriptionStageStatus::pending;
    // The stored fraction, 0 to 1.
    double progress = 0;
    std::optional<std::string> errorCode;
    bool operator==(const TranscriptionStageSnapshot&) const = default;
};

// Not comparable as a whole.
struct TranscriptionRunSnapshot {
    TranscriptionRunID id;
    // The sequence revision the run transcribes.
    SequenceRevisionID sequenceID;
    TranscriptionRunState state = TranscriptionRunState::requested;
    TranscriptionConfiguration configuration;
    TranscriptionCleanupStatus cleanupStatus = TranscriptionCleanupStatus::notRequired;
    // Ordered by the stage kind's raw text: audio extraction first.
    std::vector<TranscriptionStageSnapshot> stages;
    // The transcript version sealed from this run, once there is one.
    std::optional<ProjectTranscript> transcript;
};

// ---------------------------------------------------------------------------
// JSON form: the per-clip checkpoint in transcription_clip_checkpoint.output_json,
// read back when a failed run is retried.
//
// Keys are the field names. A SourceClipID is its one-key object
// {"rawValue": "..."}, never a bare string; a word's kind is its raw value; an
// absent confidence is left out. Key order is not part of the format, nor is
// the order of "completedClipIDs".
//
// Decoding is strict and defaults nothing: every key but "confidence" is
// required with its JSON type (integers must be written as integers), a
// missing or null "confidence" is no confidence, an unknown kind fails, and
// keys not named here are ignored. Duplicate completed clips collapse into
// one. Decoders throw JSONReadError; encoders throw JSONWriteError (from the
// writer) for a confidence that is not finite, so such a value can never come
// back as "no confidence".

nlohmann::json encodeTranscriptionWordKind(TranscriptionWord::Kind kind);
TranscriptionWord::Kind decodeTranscriptionWordKind(const nlohmann::json& value);
nlohmann::json encodeTranscriptionWord(const TranscriptionWord& word);
TranscriptionWord decodeTranscriptionWord(const nlohmann::json& value);
nlohmann::json encodeTranscriptionUtterance(const TranscriptionUtterance& utterance);
TranscriptionUtterance decodeTranscriptionUtterance(const nlohmann::json& value);
nlohmann::json encodeTranscriptionClipReviewNote(const TranscriptionClipReviewNote& note);
TranscriptionClipReviewNote decodeTranscriptionClipReviewNote(const nlohmann::json& value);
nlohmann::json encodeTranscriptionOutput(const TranscriptionOutput& output);
TranscriptionOutput decodeTranscriptionOutput(const nlohmann::json& value);

// The checkpoint text: compact, "/" written as "\/", non-ASCII as UTF-8.
std::string writeTranscriptionOutputJSON(const TranscriptionOutput& output);
// Parses a checkpoint text strictly (a JSON object, see parseJSON) and decodes it.
TranscriptionOutput readTranscriptionOutputJSON(std::string_view text);

} // namespace morvane
