/*
 * Turns a run's TranscriptionProgress record to and from JSON, derives the done fraction and the
 * time estimate shown for it, and keeps it in the run's transcription row of processing_stage.
 * Phases and failure kinds pass through two raw-value tables, so encoding and decoding use the
 * same strings. Saving encodes first. Then, inside transcriptionDB, it reads the stored record and
 * writes the new text unless the stored one has a later updatedAt. Reading loads the same row
 * through storedProgress and lets the run row's lifecycle_state override the phase.
 */
#include "MorvaneCore/Transcription/TranscriptionProgress.h"

#include "MorvaneCore/Foundation/RawValues.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace morvane {

namespace {

using json = nlohmann::json;

using Phase = TranscriptionProgress::Phase;
// Each phase paired with its stored text; rawValue and phaseFromRawValue both read this one table,
// so the texts written are the texts accepted.
constexpr auto kPhases = makeRawValueTable<Phase>(
    std::pair{Phase::preparing, "preparing"}, std::pair{Phase::transcribing, "transcribing"},
    std::pair{Phase::saving, "saving"}, std::pair{Phase::complete, "complete"}, std::pair{Phase::failed, "failed"});

using Kind = TranscriptionClipFailure::Kind;
// The same for clip failure kinds; these texts are snake_case, unlike the phase names.
constexpr auto kKinds = makeRawValueTable<Kind>(
    std::pair{Kind::fileNotFound, "file_not_found"}, std::pair{Kind::permissionDenied, "permission_denied"},
    std::pair{Kind::mediaError, "media_error"}, std::pair{Kind::transcription, "transcription"},
    std::pair{Kind::other, "other"});

// Any element that is not an integer makes requireInt64 throw, so the whole record fails to decode
// rather than silently losing one ordinal.
std::vector<int64_t> decodeOrdinals(const json& object, std::string_view key) {
    std::vector<int64_t> ordinals;
    for (const json& element : requiredArray(object, key)) ordinals.push_back(requireInt64(element));
    return ordinals;
}

// The members of an optional object-valued key, or nothing when it is
// missing or null.
template <class Decode>
auto optionalDictionary(const json& object, std::string_view key, Decode decode)
    -> std::optional<std::map<std::string, decltype(decode(object))>> {
    const json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    std::map<std::string, decltype(decode(object))> entries;
    // A present value that is not an object throws in requireObject, and each entry goes through
    // `decode`, so one bad entry fails the whole map; JSON object keys are unique, so emplace
    // meets no duplicate.
    for (const auto& [entryKey, entry] : requireObject(*value).items()) entries.emplace(entryKey, decode(entry));
    return entries;
}

// Both statements pick the row by run ID and the 'transcription' stage kind; the UPDATE matches
// nothing when no such row exists, so saving for a run without a stage row ends without error.
const char* kUpdateStoredProgress =
    "UPDATE processing_stage SET output_ref_json=? WHERE transcription_run_id=? AND stage_kind='transcription'";
const char* kSelectStoredProgress =
    "SELECT output_ref_json FROM processing_stage WHERE transcription_run_id=? AND stage_kind='transcription'";

// The record stored for the run, or nothing for a missing row, a NULL value
// or a text that does not read as a record.
std::optional<TranscriptionProgress> storedProgress(SQLiteDatabase& database, const TranscriptionRunID& run) {
    // Only the first column of the first row is read; a NULL column arrives empty and is caught by
    // the third test.
    const auto rows = database.textRows(kSelectStoredProgress, {run.rawValue});
    if (rows.empty() || rows.front().empty() || !rows.front().front()) return std::nullopt;
    try {
        // Treating a stored text that fails to decode as absent lets the next save overwrite a
        // corrupt record instead of being blocked by it.
        return readTranscriptionProgressJSON(*rows.front().front());
    } catch (const JSONReadError&) {
        return std::nullopt;
    }
}

} // namespace

std::string TranscriptionClipFailure::rawValue(Kind kind) { return std::string(kKinds.text(kind)); }
// Returns nothing for unknown text; the decoder turns that into an out-of-range error.
std::optional<Kind> TranscriptionClipFailure::kindFromRawValue(std::string_view text) { return kKinds.value(text); }

std::string TranscriptionProgress::rawValue(Phase phase) { return std::string(kPhases.text(phase)); }
std::optional<Phase> TranscriptionProgress::phaseFromRawValue(std::string_view text) { return kPhases.value(text); }

double TranscriptionProgress::fraction() const {
    // A run with no audio reports 0, which also keeps the division below from dividing by zero.
    if (totalAudioUS < 1) return 0;
    const double share = static_cast<double>(completedAudioUS) / static_cast<double>(totalAudioUS);
    // Example: 900 of 1000 µs done gives 0.9; 1000 of 1000 while saving gives 0.99; a complete run
    // is capped at 1 even if completedAudioUS exceeds the total.
    return std::min(share, phase == Phase::complete ? 1.0 : 0.99);
}

std::optional<TranscriptionProgress::SecondsRange> TranscriptionProgress::remainingSeconds(double now) const {
    // One clip says little about the pace of the rest.
    if (phase != Phase::transcribing || newCompletions < 2 || !audioUSPerSecond || !(*audioUSPerSecond > 0)) {
        return std::nullopt;
    }
    // If completed audio exceeds the total, the remainder is clamped to 0 instead of going
    // negative.
    const double remaining = static_cast<double>(std::max<int64_t>(totalAudioUS - completedAudioUS, 0));
    // Example: 60,000,000 µs left at 2,000,000 µs per second gives 30 seconds.
    const double seconds = remaining / *audioUSPerSecond;
    // Time since the record was built: the range widens while nothing new is
    // heard, rather than counting down a guess.
    const double elapsed = std::max(now - updatedAt, 0.0);
    // With 30 s estimated and 4 s since the record: lower max(22.5 − 4, 5) = 18.5, upper max(45 +
    // 4, 10) = 49. The floors of 5 and 10 s keep the range from collapsing near the end.
    return SecondsRange{std::max(0.75 * seconds - elapsed, 5.0), std::max(1.5 * seconds + elapsed, 10.0)};
}

double secondsSince1970(Timestamp time) {
    // Fractional seconds keep sub-second order between records, which saveTranscriptionProgress
    // compares by updatedAt.
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

json encodeTranscriptionClipFailure(const TranscriptionClipFailure& failure) {
    // Only the kind is always written; each optional field is added only when set.
    json object{{"kind", TranscriptionClipFailure::rawValue(failure.kind)}};
    if (failure.filename) object["filename"] = *failure.filename;
    if (failure.transcription) object["transcription"] = encodeTranscriptionFailure(*failure.transcription);
    if (failure.domain) object["domain"] = *failure.domain;
    if (failure.code) object["code"] = *failure.code;
    return object;
}

TranscriptionClipFailure decodeTranscriptionClipFailure(const json& value) {
    const json& object = requireObject(value);
    // requiredString throws for a missing or non-string kind; a string that names no kind is
    // caught on the next line.
    const auto kind = TranscriptionClipFailure::kindFromRawValue(requiredString(object, "kind"));
    // A well-typed value outside the known set: the reader's nearest case.
    if (!kind) throw JSONReadError(JSONReadError::Case::outOfRange, "The value is not a known clip failure kind.");
    std::optional<TranscriptionFailure> transcription;
    // A null transcription member is treated like a missing one; a present one is decoded and may
    // throw.
    if (const json* failure = member(object, "transcription"); failure && !failure->is_null()) {
        transcription = decodeTranscriptionFailure(*failure);
    }
    return TranscriptionClipFailure{
        *kind,
        optionalString(object, "filename"),
        transcription,
        optionalString(object, "domain"),
        optionalInt64(object, "code"),
    };
}

json encodeTranscriptionProgress(const TranscriptionProgress& progress) {
    json object{
        {"runID", progress.runID},
        {"phase", TranscriptionProgress::rawValue(progress.phase)},
        {"startedAt", progress.startedAt},
        {"updatedAt", progress.updatedAt},
        {"totalClips", progress.totalClips},
        {"preparedClips", progress.preparedClips},
        {"completedClips", progress.completedClips},
        {"reusedClips", progress.reusedClips},
        {"totalAudioUS", progress.totalAudioUS},
        {"completedAudioUS", progress.completedAudioUS},
        {"activeClips", progress.activeClips},
        {"validatingClips", progress.validatingClips},
        {"failedClips", progress.failedClips},
        {"newCompletions", progress.newCompletions},
    };
    // Left out until the tracker has measured a throughput.
    if (progress.audioUSPerSecond) object["audioUSPerSecond"] = *progress.audioUSPerSecond;
    if (progress.failureReasons) {
        json reasons = json::object();
        // The map keys are already decimal ordinal text, so they become the JSON object keys
        // unchanged.
        for (const auto& [ordinal, sentence] : *progress.failureReasons) reasons[ordinal] = sentence;
        object["failureReasons"] = std::move(reasons);
    }
    if (progress.failureDetails) {
        json details = json::object();
        for (const auto& [ordinal, failure] : *progress.failureDetails) {
            details[ordinal] = encodeTranscriptionClipFailure(failure);
        }
        object["failureDetails"] = std::move(details);
    }
    return object;
}

TranscriptionProgress decodeTranscriptionProgress(const json& value) {
    const json& object = requireObject(value);
    // The phase is checked before any other key is read, so an unknown phase is reported even when
    // other keys are also bad.
    const auto phase = TranscriptionProgress::phaseFromRawValue(requiredString(object, "phase"));
    if (!phase) throw JSONReadError(JSONReadError::Case::outOfRange, "The value is not a known progress phase.");
    // Aggregate initialization is positional: these values must stay in the struct's declaration
    // order, or fields of the same type would be silently swapped.
    return TranscriptionProgress{
        requiredString(object, "runID"),
        *phase,
        requiredDouble(object, "startedAt"),
        requiredDouble(object, "updatedAt"),
        requiredInt64(object, "totalClips"),
        requiredInt64(object, "preparedClips"),
        requiredInt64(object, "completedClips"),
        requiredInt64(object, "reusedClips"),
        requiredInt64(object, "totalAudioUS"),
        requiredInt64(object, "completedAudioUS"),
        decodeOrdinals(object, "activeClips"),
        decodeOrdinals(object, "validatingClips"),
        decodeOrdinals(object, "failedClips"),
        requiredInt64(object, "newCompletions"),
        optionalDouble(object, "audioUSPerSecond"),
        optionalDictionary(object, "failureReasons", [](const json& entry) { return requireString(entry); }),
        optionalDictionary(object, "failureDetails", decodeTranscriptionClipFailure),
    };
}

std::string writeTranscriptionProgressJSON(const TranscriptionProgress& progress) {
    // Key order is not part of the format; sorting only makes equal records
    // give equal texts.
    return writeJSON(encodeTranscriptionProgress(progress),
                     JSONWriteOptions{.pretty = false, .sortedKeys = true, .escapeSlash = true});
}

TranscriptionProgress readTranscriptionProgressJSON(std::string_view text) {
    // Throws when the text is not JSON or does not decode; storedProgress catches JSONReadError to
    // treat such rows as absent.
    return decodeTranscriptionProgress(parseJSON(text));
}

void saveTranscriptionProgress(const ProjectPackageStore& store, const TranscriptionProgress& progress,
                               const std::filesystem::path& packageURL, const TranscriptionRunID& run) {
    // A record without a JSON form fails before the package is touched.
    const std::string text = writeTranscriptionProgressJSON(progress);
    // The stored record is read and the new one written through the same database handle in one
    // callback, so the newer-record check and the update see the same row.
    transcriptionDB(store, packageURL, run, /*readOnly=*/false,
                    [&](SQLiteDatabase& database, const MorvaneProject&, const SQLiteTextRow&) {
                        const auto stored = storedProgress(database, run);
                        // A record built earlier than the stored one arrived late.
                        if (stored && progress.updatedAt < stored->updatedAt) return;
                        // An equal updatedAt still overwrites, so saving the same record twice
                        // leaves the row as it was.
                        database.execute(kUpdateStoredProgress, {text, run.rawValue});
                    });
}

std::optional<TranscriptionProgress> transcriptionProgressDetail(const ProjectPackageStore& store,
                                                                 const std::filesystem::path& packageURL,
                                                                 const TranscriptionRunID& run) {
    // Opened read-only; the callback's return value is handed back as this function's result.
    return transcriptionDB(
        store, packageURL, run, /*readOnly=*/true,
        [&](SQLiteDatabase& database, const MorvaneProject&,
            const SQLiteTextRow& runRow) -> std::optional<TranscriptionProgress> {
            auto progress = storedProgress(database, run);
            if (!progress) return std::nullopt;
            // The last record may predate the run's end; the run row has the
            // final word on how it ended.
            const auto state = runRow["lifecycle_state"];
            // Any other lifecycle_state leaves the stored phase as it was.
            if (state == "failed") progress->phase = Phase::failed;
            if (state == "sealed") progress->phase = Phase::complete;
            return progress;
        });
}

} // namespace morvane
