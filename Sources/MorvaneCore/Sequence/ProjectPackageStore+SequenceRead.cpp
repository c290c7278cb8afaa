// Reading recording-sequence revisions back from the database, strictly: a
// stored value that does not convert fails the whole read.

#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"

#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"

#include <nlohmann/json.hpp>

namespace morvane {

namespace {

// Every strict check in this file ends here. Because it is [[noreturn]], a guard such as `if
// (!value) invalidStoredSequence();` lets the dereference that follows go without a second check.
[[noreturn]] void invalidStoredSequence() {
    throw RecordingSequenceError(RecordingSequenceError::Case::invalidStoredSequence);
}

// Matching the recording session as well as the id means a revision id from another session finds
// no row, so readSequence reports noSequence instead of reading it.
const char* const kRevisionQuery =
    "SELECT revision_number, status, source_sequence_hash FROM sequence_revision "
    "WHERE id = ? AND recording_session_id = ?";

// Inner joins: a membership whose clip belongs to another project or has no
// location row is not a member.
const char* const kMemberQuery =
    "SELECT c.id AS source_clip_id, c.original_filename, c.original_path_hint, c.original_capture_at, "
    "c.imported_at, c.source_fingerprint, c.fingerprint_algorithm, c.duration_us, c.file_size_bytes, "
    "c.width_px, c.height_px, c.frame_rate_num, c.frame_rate_den, c.audio_sample_rate_hz, "
    "c.audio_channel_count, c.video_codec, c.video_bit_depth, c.color_primaries, c.color_transfer, "
    "c.color_matrix, l.local_path_hint, l.availability_status, m.membership_status, m.inferred_order_rank, "
    "m.ordering_evidence_json "
    "FROM sequence_membership m "
    "JOIN source_clip c ON c.id = m.source_clip_id AND c.project_id = ? "
    "JOIN source_clip_location l ON l.source_clip_id = c.id "
    "WHERE m.sequence_revision_id = ? "
    "ORDER BY m.ordinal";

// Column readers of one stored row; every violation is invalidStoredSequence.
class StoredRow {
public:
    // Wraps one row so each column read either yields a converted value or throws
    // invalidStoredSequence; there is no partial result.
    explicit StoredRow(const SQLiteTextRow& row) : row_(row) {}

    // A NULL column counts as absent, and absence is an error here. The optional readers below
    // accept absence instead.
    std::string required(const char* column) const {
        auto text = row_[column];
        if (!text) invalidStoredSequence();
        return std::move(*text);
    }
    // Never fails: NULL comes back as nullopt. Only the typed wrappers reject text that is present
    // but does not convert.
    std::optional<std::string> optional(const char* column) const { return row_[column]; }

    int64_t requiredInt64(const char* column) const { return integer(required(column)); }
    // Absent stays absent, but present text that parseInt64 rejects fails the read. It is never
    // treated as missing.
    std::optional<int64_t> optionalInt64(const char* column) const {
        if (auto text = optional(column)) return integer(*text);
        return std::nullopt;
    }

    Timestamp requiredDate(const char* column) const { return date(required(column)); }
    // Same rule as optionalInt64: a present but undecodable date fails rather than becoming
    // nullopt.
    std::optional<Timestamp> optionalDate(const char* column) const {
        if (auto text = optional(column)) return date(*text);
        return std::nullopt;
    }

    // Both columns absent gives nothing; one alone is an error.
    std::optional<std::pair<int64_t, int64_t>> integerPair(const char* first, const char* second) const {
        const auto a = optional(first);
        const auto b = optional(second);
        if (!a && !b) return std::nullopt;
        if (!a || !b) invalidStoredSequence();
        return std::pair{integer(*a), integer(*b)};
    }

    // `parse` maps a stored raw string to an enum or nullopt. Example: a membership_status of
    // "paused" makes membershipIncluded return nullopt, which fails the read.
    template <class Enum>
    Enum raw(const char* column, std::optional<Enum> (*parse)(std::string_view)) const {
        const auto value = parse(required(column));
        if (!value) invalidStoredSequence();
        return *value;
    }

private:
    // Shared by every integer reader, so one rule, parseInt64 or fail, holds for all integer
    // columns.
    static int64_t integer(const std::string& text) {
        const auto value = parseInt64(text);
        if (!value) invalidStoredSequence();
        return *value;
    }
    static Timestamp date(const std::string& text) {
        const auto value = ProjectDateCodec::date(text);
        if (!value) invalidStoredSequence();
        return *value;
    }

    // Borrowed reference: a StoredRow must not outlive the SQLiteTextRow it was built from. Both
    // uses in this file keep it local to the row's scope.
    const SQLiteTextRow& row_;
};

// An absent pair passes through as nullopt. A present pair is kept only when the type's own make
// accepts it; a refused pair fails the read instead of being dropped quietly.
template <class Value>
std::optional<Value> plausible(const std::optional<std::pair<int64_t, int64_t>>& pair,
                               std::optional<Value> (*make)(int64_t, int64_t)) {
    if (!pair) return std::nullopt;
    auto value = make(pair->first, pair->second);
    if (!value) invalidStoredSequence();
    return value;
}

// Reads back exactly the two strings the writer's membershipStatus stores. Any other text yields
// nullopt, which raw turns into invalidStoredSequence.
std::optional<bool> membershipIncluded(std::string_view text) {
    if (text == "active") return true;
    if (text == "excluded") return false;
    return std::nullopt;
}

// Builds one member from a kMemberQuery row. Identity, fingerprint, import date, duration,
// availability and membership status are required; the other metadata columns may be NULL, subject
// to the pairing rules.
SequenceMember decodeMember(const SQLiteTextRow& sqlRow) {
    const StoredRow row(sqlRow);
    SequenceMember member;
    SourceClip& source = member.source;
    source.id = SourceClipID(row.required("source_clip_id"));
    source.originalFilename = row.required("original_filename");
    source.importedAt = row.requiredDate("imported_at");
    source.fingerprint = row.required("source_fingerprint");
    source.fingerprintAlgorithm = row.required("fingerprint_algorithm");
    const int64_t durationUS = row.requiredInt64("duration_us");
    member.location.availability =
        row.raw("availability_status", &SourceClipLocation::availabilityFromRawValue);
    member.isIncluded = row.raw("membership_status", &membershipIncluded);
    source.originalPathHint = row.optional("original_path_hint");
    source.capturedAt = row.optionalDate("original_capture_at");
    const auto fileSizeBytes = row.optionalInt64("file_size_bytes");
    const auto dimensions = plausible(row.integerPair("width_px", "height_px"), &Dimensions::make);
    const auto frameRate =
        plausible(row.integerPair("frame_rate_num", "frame_rate_den"), &RationalFrameRate::make);
    const auto audioFormat =
        plausible(row.integerPair("audio_sample_rate_hz", "audio_channel_count"), &AudioFormat::make);

    // video_codec gates the whole video format. With a codec, video_bit_depth becomes required and
    // the colour columns stay optional. Without a codec, a stored bit depth is inconsistent and
    // fails the read.
    std::optional<VideoFormat> videoFormat;
    if (auto codec = row.optional("video_codec")) {
        videoFormat = VideoFormat::make(std::move(*codec), row.requiredInt64("video_bit_depth"),
                                        row.optional("color_primaries"), row.optional("color_transfer"),
                                        row.optional("color_matrix"));
        if (!videoFormat) invalidStoredSequence();
    } else if (row.optional("video_bit_depth")) {
        invalidStoredSequence();
    }
    source.metadata =
        SourceClipMetadata{durationUS, fileSizeBytes, dimensions, frameRate, audioFormat, std::move(videoFormat)};

    member.location.localPathHint = row.optional("local_path_hint");
    member.inferredOrderRank = row.optionalInt64("inferred_order_rank");
    // A NULL evidence column gives no evidence. Present JSON that does not decode fails the whole
    // member, and with it the revision read.
    member.orderingEvidence = decodeOrderingEvidence(row.optional("ordering_evidence_json"));
    return member;
}

} // namespace

// A NULL current_sequence_revision_id, meaning the project has no sequence yet, comes back as
// nullopt rather than an error.
std::optional<SequenceRevisionID> sequencePointer(SQLiteDatabase& database, const MorvaneProject& project) {
    const auto pointer = database
                             .textRow("SELECT current_sequence_revision_id FROM project_state WHERE project_id = ?",
                                      {project.id.rawValue}, 1)
                             .front();
    if (!pointer) return std::nullopt;
    return SequenceRevisionID(*pointer);
}

RecordingSequence readSequence(SQLiteDatabase& database, const MorvaneProject& project,
                               const SequenceRevisionID& revisionID) {
    const auto revisions =
        database.namedTextRows(kRevisionQuery, {revisionID.rawValue, project.recordingSessionID.rawValue});
    // An unknown id, or one from another session, gives noSequence rather than
    // invalidStoredSequence.
    if (revisions.empty()) throw RecordingSequenceError(RecordingSequenceError::Case::noSequence);
    const StoredRow revision(revisions.front());

    RecordingSequence sequence;
    sequence.id = revisionID;
    sequence.revisionNumber = revision.requiredInt64("revision_number");
    sequence.status = revision.raw("status", &RecordingSequence::statusFromRawValue);
    sequence.sourceSequenceHash = revision.required("source_sequence_hash");

    // Arguments follow the placeholder order of kMemberQuery: project id for the clip join, then
    // the revision id. Members come back in stored ordinal order. A revision with no surviving
    // rows yields an empty member list, not an error.
    for (const auto& row : database.namedTextRows(kMemberQuery, {project.id.rawValue, revisionID.rawValue})) {
        sequence.members.push_back(decodeMember(row));
    }
    return sequence;
}

RecordingSequence sequence(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                           const std::optional<SequenceRevisionID>& revisionID) {
    const MorvaneProject project = store.read(packageURL);
    // No explicit transaction: the statements run one after another on this
    // read-only connection.
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false,
                            /*readOnly=*/true);
    // An explicit revision id is used as given, so a superseded or non-current revision of this
    // session can be read. Only when it is omitted is the current pointer consulted.
    const auto id = revisionID ? revisionID : sequencePointer(database, project);
    if (!id) throw RecordingSequenceError(RecordingSequenceError::Case::noSequence);
    return readSequence(database, project, *id);
}

// Absent timestamps are left out of the object rather than written as null, which matches the
// optionalString reads in decodeOrderingEvidence.
std::string encodeOrderingEvidence(const SourceOrderingEvidence& evidence) {
    nlohmann::json object{
        {"batchIndex", evidence.batchIndex},
        {"rule", SourceOrderingEvidence::rawValue(evidence.rule)},
    };
    if (evidence.capturedAt) object["captureTimestamp"] = ProjectDateCodec::string(*evidence.capturedAt);
    if (evidence.fileCreatedAt) object["fileCreationTimestamp"] = ProjectDateCodec::string(*evidence.fileCreatedAt);
    // Compact with sorted keys; none of the values holds a "/".
    return takeJSON(object);
}

// No text means no evidence. Every failure inside, from JSON parsing, a missing key, an unknown
// rule or a bad date, surfaces as invalidStoredSequence.
std::optional<SourceOrderingEvidence> decodeOrderingEvidence(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    try {
        const nlohmann::json object = parseJSON(*text);
        const std::string ruleText = requiredString(object, "rule");
        const int64_t batchIndex = requiredInt64(object, "batchIndex");
        const auto captureText = optionalString(object, "captureTimestamp");
        const auto creationText = optionalString(object, "fileCreationTimestamp");

        const auto rule = SourceOrderingEvidence::ruleFromRawValue(ruleText);
        if (!rule) invalidStoredSequence();
        SourceOrderingEvidence evidence{*rule, batchIndex, std::nullopt, std::nullopt};
        if (captureText) {
            evidence.capturedAt = ProjectDateCodec::date(*captureText);
            if (!evidence.capturedAt) invalidStoredSequence();
        }
        if (creationText) {
            evidence.fileCreatedAt = ProjectDateCodec::date(*creationText);
            if (!evidence.fileCreatedAt) invalidStoredSequence();
        }
        return evidence;
    } catch (const RecordingSequenceError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        invalidStoredSequence();
    }
}

} // namespace morvane
