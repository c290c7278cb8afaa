// Importing a batch of inspected clips: each is checked, refused when the
// project already holds the file, ordered by when it was recorded, stored
// with its location and first relink event, and appended to a new draft
// revision after the existing members.

#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/FileSystem.h"

#include "MorvaneCore/Foundation/Numbers.h"

#include <algorithm>

namespace morvane {

namespace {

using Case = RecordingSequenceError::Case;

// Absent values become SQL NULL, and present ones are written as decimal text, the form every
// numeric column in the inserts below takes.
SQLiteText optionalDecimal(const std::optional<int64_t>& value) {
    if (!value) return std::nullopt;
    return decimalText(*value);
}

// Absent dates become NULL; present ones become the project codec's text form.
SQLiteText optionalDateText(const std::optional<Timestamp>& date) {
    if (!date) return std::nullopt;
    return ProjectDateCodec::string(*date);
}

// Applies the codec's normalization to present dates, and absent stays absent. The result fills
// the in-memory member, alongside the text that optionalDateText writes.
std::optional<Timestamp> normalized(const std::optional<Timestamp>& date) {
    if (!date) return std::nullopt;
    return ProjectDateCodec::normalized(*date);
}

// A measured value handed over as a plain struct must be one its constructor
// would have made (a rate in lowest terms included); otherwise it would be
// stored in a form the strict reader refuses, and every later read of the
// sequence would fail.
template <class Value>
bool madeByConstructor(const std::optional<Value>& value, std::optional<Value> (*make)(int64_t, int64_t),
                       int64_t Value::*first, int64_t Value::*second) {
    // Rebuilds the value from its two fields through the constructor and requires the result to
    // equal the input; an absent value passes. A frame rate handed over as 60/2, which the
    // constructor would reduce, compares unequal and is refused.
    return !value || make((*value).*first, (*value).*second) == value;
}

// Checks each optional measurement. The video format has five fields, so it is rebuilt directly
// rather than through the two-field helper.
bool plausibleMetadata(const SourceClipMetadata& metadata) {
    if (!madeByConstructor(metadata.dimensions, &Dimensions::make, &Dimensions::widthPX, &Dimensions::heightPX)) {
        return false;
    }
    if (!madeByConstructor(metadata.frameRate, &RationalFrameRate::make, &RationalFrameRate::numerator,
                           &RationalFrameRate::denominator)) {
        return false;
    }
    if (!madeByConstructor(metadata.audioFormat, &AudioFormat::make, &AudioFormat::sampleRateHZ,
                           &AudioFormat::channelCount)) {
        return false;
    }
    if (const auto& video = metadata.videoFormat) {
        if (VideoFormat::make(video->codec, video->bitDepth, video->colorPrimaries, video->transferFunction,
                              video->yCbCrMatrix) != video) {
            return false;
        }
    }
    return true;
}

// Capture and file-creation times are integral time points, so they are
// always finite; nothing else here can be checked for that.
bool validImport(const SourceClipImport& clip) {
    // Requires a file URL with a last path component, a non-empty fingerprint and algorithm, a
    // duration of at least one microsecond, a non-negative size when one is given, and plausible
    // metadata. One failing clip makes importClips throw invalidImport.
    return clip.localURL.isFileURL() && !clip.fingerprint.empty() && !clip.fingerprintAlgorithm.empty() &&
           !clip.localURL.lastPathComponent().empty() && clip.metadata.durationUS >= 1 &&
           (!clip.metadata.fileSizeBytes || *clip.metadata.fileSizeBytes >= 0) && plausibleMetadata(clip.metadata);
}

// When the clip was recorded, as far as the file tells.
std::optional<Timestamp> orderingKey(const SourceClipImport& clip) {
    // The capture time is used when present; the file-creation time is used only when no capture
    // time is known.
    return clip.capturedAt ? clip.capturedAt : clip.fileCreatedAt;
}

// Points into the caller's clips vector, which outlives the sort. batchIndex is the clip's
// position as given and breaks ties.
struct BatchEntry {
    const SourceClipImport* clip;
    int64_t batchIndex;
    std::optional<Timestamp> key;
};

// Clips with a time first, earlier times first; ties and clips without any
// time keep the order the creator gave.
bool comesBefore(const BatchEntry& a, const BatchEntry& b) {
    // Example: keys 10, none and 5 at indexes 0, 1 and 2 sort to indexes 2, 0, 1.
    if (a.key && !b.key) return true;
    if (b.key && !a.key) return false;
    if (a.key && b.key && *a.key != *b.key) return *a.key < *b.key;
    return a.batchIndex < b.batchIndex;
}

} // namespace

RecordingSequence importClips(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                              const std::vector<SourceClipImport>& clips,
                              const std::optional<SequenceRevisionID>& expectedRevision) {
    // The revision check, the reads and all the inserts run inside one write transaction on the
    // package.
    return store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const auto current = sequencePointer(database, project);
        // Matches only when neither side has a sequence yet, or both name the same revision. A
        // caller that saw no sequence while one now exists is refused as stale.
        const bool sameRevision = current.has_value() == expectedRevision.has_value() &&
                                  (!current || current->rawValue == expectedRevision->rawValue);
        if (!sameRevision) throw RecordingSequenceError(Case::staleRevision);
        // An empty batch is refused after the staleness check, so a stale caller gets
        // staleRevision first.
        if (clips.empty()) throw RecordingSequenceError(Case::invalidImport);

        std::vector<SequenceMember> members;
        // Existing members are kept ahead of the new ones; with no sequence yet, the list starts
        // empty.
        if (current) members = readSequence(database, project, *current).members;
        const std::string now = store.nowText();
        // One timestamp text is shared by every row and by the revision this call writes.
        const auto importedAt = ProjectDateCodec::date(now);

        std::vector<BatchEntry> batch;
        batch.reserve(clips.size());
        for (size_t i = 0; i < clips.size(); ++i) {
            batch.push_back(BatchEntry{&clips[i], static_cast<int64_t>(i), orderingKey(clips[i])});
        }
        // comesBefore already breaks ties by batchIndex, so the resulting order is fully
        // determined.
        std::stable_sort(batch.begin(), batch.end(), comesBefore);

        for (const BatchEntry& entry : batch) {
            const SourceClipImport& clip = *entry.clip;
            // Each clip is validated just before its own insert. An invalid clip late in the batch
            // is therefore found after earlier rows were written in the same transaction.
            if (!validImport(clip)) throw RecordingSequenceError(Case::invalidImport);
            // Clips inserted earlier in this batch count too.
            const auto duplicates = database.textRows(
                "SELECT 1 FROM source_clip WHERE project_id = ? AND source_fingerprint = ? "
                "AND fingerprint_algorithm = ? LIMIT 1",
                {project.id.rawValue, clip.fingerprint, clip.fingerprintAlgorithm});
            // Identity is fingerprint plus algorithm within the project. Two clips in one batch
            // with the same pair refuse the batch at the second one.
            if (!duplicates.empty()) throw RecordingSequenceError(Case::duplicateSource);

            const SourceClipID clipID(newUUIDString(UUIDCase::lower));
            const std::string filename = clip.localURL.lastPathComponent();
            // A file URL's path carries no trailing separator.
            const std::string path = withoutTrailingSeparators(clip.localURL.filePath()).string();
            const SourceClipMetadata& metadata = clip.metadata;
            const auto& video = metadata.videoFormat;
            database.execute(
                "INSERT INTO source_clip (id, project_id, original_filename, original_path_hint, "
                "original_capture_at, imported_at, source_fingerprint, fingerprint_algorithm, duration_us, "
                "file_size_bytes, width_px, height_px, frame_rate_num, frame_rate_den, audio_sample_rate_hz, "
                "audio_channel_count, video_codec, video_bit_depth, color_primaries, color_transfer, color_matrix) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {
                    clipID.rawValue,
                    project.id.rawValue,
                    filename,
                    path,
                    optionalDateText(clip.capturedAt),
                    now,
                    clip.fingerprint,
                    clip.fingerprintAlgorithm,
                    decimalText(metadata.durationUS),
                    optionalDecimal(metadata.fileSizeBytes),
                    metadata.dimensions ? SQLiteText(decimalText(metadata.dimensions->widthPX)) : std::nullopt,
                    metadata.dimensions ? SQLiteText(decimalText(metadata.dimensions->heightPX)) : std::nullopt,
                    metadata.frameRate ? SQLiteText(decimalText(metadata.frameRate->numerator)) : std::nullopt,
                    metadata.frameRate ? SQLiteText(decimalText(metadata.frameRate->denominator)) : std::nullopt,
                    metadata.audioFormat ? SQLiteText(decimalText(metadata.audioFormat->sampleRateHZ)) : std::nullopt,
                    metadata.audioFormat ? SQLiteText(decimalText(metadata.audioFormat->channelCount)) : std::nullopt,
                    video ? SQLiteText(video->codec) : std::nullopt,
                    video ? SQLiteText(decimalText(video->bitDepth)) : std::nullopt,
                    video ? video->colorPrimaries : std::nullopt,
                    video ? video->transferFunction : std::nullopt,
                    video ? video->yCbCrMatrix : std::nullopt,
                });
            // The location starts unvalidated with the same path as the clip row; a later
            // validation or relink changes it.
            database.execute(
                "INSERT INTO source_clip_location (source_clip_id, local_path_hint, availability_status, updated_at) "
                "VALUES (?, ?, 'unvalidated', ?)",
                {clipID.rawValue, path, now});
            // Each clip's history starts with an initial_import event that holds the fingerprint
            // it was imported with.
            database.execute(
                "INSERT INTO source_relink_event (id, source_clip_id, action, new_path_hint, observed_fingerprint, "
                "observed_fingerprint_algorithm, result, created_at) "
                "VALUES (?, ?, 'initial_import', ?, ?, ?, 'unvalidated', ?)",
                {newUUIDString(UUIDCase::lower), clipID.rawValue, path, clip.fingerprint, clip.fingerprintAlgorithm,
                 now});

            SequenceMember member;
            member.source = SourceClip{clipID,
                                       filename,
                                       path,
                                       normalized(clip.capturedAt),
                                       *importedAt,
                                       clip.fingerprint,
                                       clip.fingerprintAlgorithm,
                                       metadata};
            member.location = SourceClipLocation{path, SourceClipLocation::Availability::unvalidated};
            member.isIncluded = true;
            // The rank continues after the existing members: with three members present, the first
            // new clip in sorted order gets rank 3.
            member.inferredOrderRank = static_cast<int64_t>(members.size());
            // Records the rule and the inputs the sort used: the clip's original batch position
            // and both normalized times.
            member.orderingEvidence =
                SourceOrderingEvidence{SourceOrderingEvidence::Rule::captureThenCreationStableBatchV1,
                                       entry.batchIndex, normalized(clip.capturedAt), normalized(clip.fileCreatedAt)};
            members.push_back(std::move(member));
        }
        // Writes all members, old and new, as one revision labelled import.
        return writeSequence(database, project, members, "import", now);
    });
}

} // namespace morvane
