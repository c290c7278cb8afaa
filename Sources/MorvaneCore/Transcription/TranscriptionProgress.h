#pragma once

#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "MorvaneCore/Transcription/TranscriptionModels.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Why the audio of one clip of a run could not be obtained, in a form a
// program can read; TranscriptionFailureReason makes it from an error and
// turns it into the sentence the creator sees.
struct TranscriptionClipFailure {
    // Raw values: "file_not_found", "permission_denied", "media_error",
    // "transcription", "other".
    enum class Kind { fileNotFound, permissionDenied, mediaError, transcription, other };

    Kind kind = Kind::other;
    // The last path component of the clip's file.
    std::optional<std::string> filename;
    // Set when the cause was one of the transcription failures.
    std::optional<TranscriptionFailure> transcription;
    // The error domain and code of a media or other error.
    std::optional<std::string> domain;
    std::optional<int64_t> code;

    static std::string rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(std::string_view text);
    bool operator==(const TranscriptionClipFailure&) const = default;
};

// The progress of one transcription run as one value, rebuilt by the run's
// tracker on every change, stored in the run's transcription stage and read
// back by any window that shows the run. Times are seconds since 1970 UTC.
struct TranscriptionProgress {
    // Raw values are the case names.
    enum class Phase { preparing, transcribing, saving, complete, failed };

    // A closed range of seconds.
    struct SecondsRange {
        double lowerBound = 0;
        double upperBound = 0;
        bool operator==(const SecondsRange&) const = default;
    };

    // The raw value of the run's TranscriptionRunID.
    std::string runID;
    Phase phase = Phase::preparing;
    // When the run's tracker was made, and when this record was built.
    double startedAt = 0;
    double updatedAt = 0;
    int64_t totalClips = 0;
    // Clips whose audio preparation has finished, successfully or not.
    int64_t preparedClips = 0;
    // Clips whose transcription is saved, reused clips included.
    int64_t completedClips = 0;
    int64_t reusedClips = 0;
    int64_t totalAudioUS = 0;
    int64_t completedAudioUS = 0;
    // Clip ordinals (1-based positions in the run's clips), ascending.
    std::vector<int64_t> activeClips;
    std::vector<int64_t> validatingClips;
    std::vector<int64_t> failedClips;
    // Clips completed by this run's own requests; reused clips never count.
    int64_t newCompletions = 0;
    // Smoothed microseconds of clip audio transcribed per wall-clock second;
    // absent until the first measurement.
    std::optional<double> audioUSPerSecond;
    // Keyed by the ordinal as decimal text ("1", "2", ...). Both are absent
    // together, when no clip has a recorded failure.
    std::optional<std::map<std::string, std::string>> failureReasons;
    std::optional<std::map<std::string, TranscriptionClipFailure>> failureDetails;

    static std::string rawValue(Phase phase);
    static std::optional<Phase> phaseFromRawValue(std::string_view text);

    // The share of the run's audio that is done, 0 to 1. Only a complete run
    // reaches 1: every other phase stops at 0.99, so the bar never looks
    // finished while the transcript is still being saved.
    double fraction() const;
    // How long the rest may take, or nothing while there is too little to go
    // on: only while transcribing, after at least two clips of this run's own
    // requests, with a measured throughput. `now` is seconds since 1970.
    std::optional<SecondsRange> remainingSeconds(double now) const;

    bool operator==(const TranscriptionProgress&) const = default;
};

// Seconds since 1970 UTC as the record counts them.
double secondsSince1970(Timestamp time);

// ---------------------------------------------------------------------------
// JSON form, stored in processing_stage.output_ref_json of the run's
// transcription stage.
//
// Keys are the field names. Phases, kinds and transcription failures are
// their raw values; absent optional values are left out, never written as
// null. Key order is not part of the format.
//
// Decoding is strict: every non-optional key is required with its JSON type
// (integers written as integers), an unknown phase, kind or failure fails,
// null counts as absent for an optional key, and keys not named here are
// ignored. Decoders throw JSONReadError; encoders throw JSONWriteError for a
// time or throughput that is not finite.

nlohmann::json encodeTranscriptionClipFailure(const TranscriptionClipFailure& failure);
TranscriptionClipFailure decodeTranscriptionClipFailure(const nlohmann::json& value);
nlohmann::json encodeTranscriptionProgress(const TranscriptionProgress& progress);
TranscriptionProgress decodeTranscriptionProgress(const nlohmann::json& value);

// Compact, keys sorted, "/" written as "\/", non-ASCII as UTF-8.
std::string writeTranscriptionProgressJSON(const TranscriptionProgress& progress);
// Parses strictly (a JSON object, see parseJSON) and decodes.
TranscriptionProgress readTranscriptionProgressJSON(std::string_view text);

// ---------------------------------------------------------------------------
// Store operations

// Stores `progress` as the run's record unless the stored record is newer
// (a later updatedAt): records of one run can arrive out of order, and the
// stored one must never go back in time. An unreadable stored record is
// replaced; a run without a transcription stage row succeeds and changes
// nothing. The row is chosen by `run`, not by the record's runID. Throws
// TranscriptionFailure notFound for a run of another recording session, and
// JSONWriteError (before touching the package) for a record that has no JSON
// form.
void saveTranscriptionProgress(const ProjectPackageStore& store, const TranscriptionProgress& progress,
                               const std::filesystem::path& packageURL, const TranscriptionRunID& run);

// The run's stored record, or nothing when there is none or it is
// unreadable. A sealed run reads as complete and a failed run as failed,
// whatever phase the last stored record had.
std::optional<TranscriptionProgress> transcriptionProgressDetail(const ProjectPackageStore& store,
                                                                 const std::filesystem::path& packageURL,
                                                                 const TranscriptionRunID& run);

} // namespace morvane
