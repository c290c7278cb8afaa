// Recording where each clip's file is and whether it is still the clip: the
// location row changes only together with a new history event, in one
// transaction, so the two never disagree.

#include "MorvaneCore/Sequence/ProjectPackageStore+Relink.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"

#include <nlohmann/json.hpp>

namespace morvane {

namespace {

using Action = SourceRelinkEvent::Action;
using Result = SourceRelinkEvent::Result;
using Failure = SourceRelinkFailure::Case;
using Availability = SourceClipLocation::Availability;

// A location row as read: the path may be NULL, but the availability text is required.
struct StoredLocation {
    std::optional<std::string> path;
    std::string availability;
};

// The clip's location row, which must belong to a clip of this project.
StoredLocation sourceLocation(SQLiteDatabase& database, const ProjectID& projectID, const SourceClipID& clipID) {
    // The join to source_clip on the project id makes a clip id from another project count as not
    // found.
    const auto rows = database.textRows(
        "SELECT source_clip_location.local_path_hint, source_clip_location.availability_status "
        "FROM source_clip_location "
        "JOIN source_clip ON source_clip.id = source_clip_location.source_clip_id "
        "WHERE source_clip_location.source_clip_id = ? AND source_clip.project_id = ?",
        {clipID.rawValue, projectID.rawValue});
    // A missing row, a short row or a NULL availability all count as no such clip.
    if (rows.empty() || rows.front().size() < 2 || !rows.front()[1]) {
        throw SourceRelinkFailure(Failure::sourceClipNotFound);
    }
    return StoredLocation{rows.front()[0], *rows.front()[1]};
}

// The path a file URL names, as import records it (no trailing separator);
// for another kind of URL, whatever follows its scheme.
std::string pathOf(const Location& url) {
    // Non-file URLs keep their path unchanged, so the refusal recorded for them still names what
    // was offered.
    if (!url.isFileURL()) return url.path;
    return withoutTrailingSeparators(url.filePath()).string();
}

// Inserts one event and returns the created_at it was given: the proposed
// time, unless that would not come after the clip's latest event, which
// keeps a clip's history in order when the clock stands still or goes back.
std::string appendRelinkEvent(SQLiteDatabase& database, const Clock& clock, const SourceClipID& clipID,
                              Action action, const std::optional<std::string>& previousPath,
                              const std::optional<std::string>& newPath, const SourceClipImport* candidate,
                              Result result, const std::optional<std::string>& details,
                              const std::string& proposedTimestamp) {
    // An aggregate MAX returns one row even when there are no events. Its value is then NULL,
    // which leaves latest empty.
    const auto latestText = database
                                .textRow("SELECT MAX(created_at) AS latest_created_at FROM source_relink_event "
                                         "WHERE source_clip_id = ?",
                                         {clipID.rawValue}, 1)
                                .front();
    const auto latest = latestText ? ProjectDateCodec::date(*latestText) : std::nullopt;
    // A proposed text that cannot be parsed falls back to the clock's current time.
    const Timestamp proposed = ProjectDateCodec::date(proposedTimestamp).value_or(clock());
    Timestamp chosen = proposed;
    if (latest) {
        // Example: with latest at 10:00:00.000 and proposed also 10:00:00.000, the event gets
        // 10:00:00.001. A proposed time later than latest plus one millisecond is kept as it is.
        const Timestamp next = *latest + std::chrono::milliseconds(1);
        if (next >= proposed) chosen = next;
    }
    // The stored text is re-encoded from the chosen time. This same text is returned so callers
    // stamp the location and the project with the event's exact time.
    const std::string createdAt = ProjectDateCodec::string(chosen);

    SQLiteText detailsJSON;
    // Details are stored as a JSON object with one message field; without details the column stays
    // NULL.
    if (details) detailsJSON = takeJSON(nlohmann::json{{"message", *details}});

    database.execute(
        "INSERT INTO source_relink_event (id, source_clip_id, action, previous_path_hint, new_path_hint, "
        "observed_fingerprint, observed_fingerprint_algorithm, result, details_json, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {
            newUUIDString(UUIDCase::lower),
            clipID.rawValue,
            SourceRelinkEvent::rawValue(action),
            previousPath,
            newPath,
            candidate ? SQLiteText(candidate->fingerprint) : std::nullopt,
            candidate ? SQLiteText(candidate->fingerprintAlgorithm) : std::nullopt,
            SourceRelinkEvent::rawValue(result),
            detailsJSON,
            createdAt,
        });
    return createdAt;
}

void touchRelinkProject(SQLiteDatabase& database, const MorvaneProject& project, const std::string& timestamp) {
    touchProject(database, project, timestamp, /*includeState=*/true);
}

// The clip's file could not be confirmed: its validated identity is dropped
// and the reason kept.
void recordUnconfirmedLocation(SQLiteDatabase& database, const SourceClipID& clip, Availability availability,
                               const std::string& reason, const std::string& checkedAt) {
    // The path hint is left untouched; only the status, the identity and the error change, and
    // both check and update times are set to the event's time.
    database.execute(
        "UPDATE source_clip_location SET availability_status = ?, "
        "validated_fingerprint = NULL, validated_fingerprint_algorithm = NULL, last_checked_at = ?, "
        "last_validation_error = ?, updated_at = ? WHERE source_clip_id = ?",
        {SourceClipLocation::rawValue(availability), checkedAt, reason, checkedAt, clip.rawValue});
}

// A result for a path that is no longer the clip's recorded path is stale.
bool pathStillCurrent(const StoredLocation& location, const std::optional<std::string>& candidatePath) {
    // Compares optional with optional, so a clip with no recorded path matches only a candidate
    // path that is also absent.
    return location.path == candidatePath;
}

Result refusalResult(Failure failure) {
    // A file that answered with the wrong fingerprint or metadata is recorded as mismatched; every
    // other failure is recorded as ambiguous.
    return failure == Failure::fingerprintMismatch || failure == Failure::metadataMismatch ? Result::mismatched
                                                                                            : Result::ambiguous;
}

// A failure with no user message yields an empty string, and that empty string is still stored as
// a message.
std::string messageOf(Failure failure) { return SourceRelinkFailure(failure).userMessage().value_or(""); }

// The frame every writer shares: the staleness check and the location read
// inside one write transaction, then the operation's own steps with the
// location and the proposed time.
template <class Body>
void writeRelink(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                 const SourceClipID& clipID, const SequenceRevisionID& expectedRevision, Body&& body) {
    // Unlike import, a missing sequence counts as stale here, because relinking needs an existing
    // revision.
    store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const auto current = sequencePointer(database, project);
        if (!current || current->rawValue != expectedRevision.rawValue) {
            throw RecordingSequenceError(RecordingSequenceError::Case::staleRevision);
        }
        // The location is read before the body runs. Every writer sees the path as it stands
        // inside this transaction, and an unknown clip throws before anything is written.
        const StoredLocation location = sourceLocation(database, project.id, clipID);
        const std::string proposed = store.nowText();
        body(project, database, location, proposed);
    });
}

[[noreturn]] void invalidStoredRelink() {
    throw RecordingSequenceError(RecordingSequenceError::Case::invalidStoredSequence);
}

// Action, result and a parseable creation time are required. The path, fingerprint and details
// columns may be NULL and are copied as they are.
SourceRelinkEvent decodeEvent(const SQLiteTextRow& row) {
    SourceRelinkEvent event;
    const auto action = row["action"];
    const auto result = row["result"];
    const auto createdAt = row["created_at"];
    if (!action || !result || !createdAt) invalidStoredRelink();
    const auto parsedAction = SourceRelinkEvent::actionFromRawValue(*action);
    const auto parsedResult = SourceRelinkEvent::resultFromRawValue(*result);
    const auto parsedDate = ProjectDateCodec::date(*createdAt);
    if (!parsedAction || !parsedResult || !parsedDate) invalidStoredRelink();
    event.action = *parsedAction;
    event.result = *parsedResult;
    event.previousPathHint = row["previous_path_hint"];
    event.newPathHint = row["new_path_hint"];
    event.observedFingerprint = row["observed_fingerprint"];
    event.observedFingerprintAlgorithm = row["observed_fingerprint_algorithm"];
    event.detailsJSON = row["details_json"];
    event.createdAt = *parsedDate;
    return event;
}

} // namespace

void acceptSourceValidation(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                            const SourceClipID& sourceClipID, const SourceClipImport& candidate, Action action,
                            const SequenceRevisionID& expectedRevision,
                            const std::optional<std::string>& candidatePath) {
    writeRelink(store, packageURL, sourceClipID, expectedRevision,
                [&](const MorvaneProject& project, SQLiteDatabase& database, const StoredLocation& location,
                    const std::string& proposed) {
                    // A validation whose path is no longer current is dropped without an event. A
                    // relink attempt always proceeds, because it sets the path itself.
                    if (action == Action::validation && !pathStillCurrent(location, candidatePath)) return;
                    const std::string newPath = pathOf(candidate.localURL);
                    // The event records the old path as previous and the candidate's path as new,
                    // with the result matched.
                    const std::string createdAt =
                        appendRelinkEvent(database, store.clock(), sourceClipID, action, location.path, newPath,
                                          &candidate, Result::matched, std::nullopt, proposed);
                    // The location becomes available at the candidate's path and takes its
                    // fingerprint as the validated identity. Any earlier error is cleared, and all
                    // of it is stamped with the event's time.
                    database.execute(
                        "UPDATE source_clip_location SET local_path_hint = ?, availability_status = 'available', "
                        "validated_fingerprint = ?, validated_fingerprint_algorithm = ?, last_checked_at = ?, "
                        "last_validation_error = NULL, updated_at = ? WHERE source_clip_id = ?",
                        {newPath, candidate.fingerprint, candidate.fingerprintAlgorithm, createdAt, createdAt,
                         sourceClipID.rawValue});
                    touchRelinkProject(database, project, createdAt);
                });
}

void rejectCurrentSourceValidation(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                   const SourceClipID& sourceClipID, const SourceClipImport& candidate,
                                   Failure failure, const SequenceRevisionID& expectedRevision,
                                   const std::optional<std::string>& candidatePath) {
    writeRelink(store, packageURL, sourceClipID, expectedRevision,
                [&](const MorvaneProject& project, SQLiteDatabase& database, const StoredLocation& location,
                    const std::string& proposed) {
                    // Stale results are dropped before any event is written, so a clip whose path
                    // has moved on gets no history entry for them.
                    if (!pathStillCurrent(location, candidatePath)) return;
                    const std::string message = messageOf(failure);
                    // Recorded as a validation whose new path is the candidate's; refusalResult
                    // decides whether the result is mismatched or ambiguous.
                    const std::string createdAt = appendRelinkEvent(
                        database, store.clock(), sourceClipID, Action::validation, location.path,
                        pathOf(candidate.localURL), &candidate, refusalResult(failure), message, proposed);
                    // Even a file that is plainly another recording leaves the
                    // clip ambiguous rather than missing: something is there.
                    recordUnconfirmedLocation(database, sourceClipID, Availability::ambiguous, message, createdAt);
                    touchRelinkProject(database, project, createdAt);
                });
}

void markSourceMissing(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                       const SourceClipID& sourceClipID, const std::string& details,
                       const SequenceRevisionID& expectedRevision, const std::optional<std::string>& candidatePath) {
    writeRelink(store, packageURL, sourceClipID, expectedRevision,
                [&](const MorvaneProject& project, SQLiteDatabase& database, const StoredLocation& location,
                    const std::string& proposed) {
                    if (!pathStillCurrent(location, candidatePath)) return;
                    // There is no candidate, so the event has no new path and no observed
                    // fingerprint.
                    const std::string createdAt =
                        appendRelinkEvent(database, store.clock(), sourceClipID, Action::markedMissing, location.path,
                                          std::nullopt, nullptr, Result::missing, details, proposed);
                    // Unlike a rejected validation, this sets availability to missing.
                    recordUnconfirmedLocation(database, sourceClipID, Availability::missing, details, createdAt);
                    touchRelinkProject(database, project, createdAt);
                });
}

// Only the history and the project's time change; the clip's location row keeps its path and
// status.
void rejectRelink(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                  const SourceClipID& sourceClipID, const std::string& candidatePath,
                  const std::optional<SourceClipImport>& candidate, Failure failure,
                  const SequenceRevisionID& expectedRevision) {
    writeRelink(store, packageURL, sourceClipID, expectedRevision,
                [&](const MorvaneProject& project, SQLiteDatabase& database, const StoredLocation& location,
                    const std::string& proposed) {
                    // When candidate is absent, the event carries no observed fingerprint.
                    const std::string createdAt = appendRelinkEvent(
                        database, store.clock(), sourceClipID, Action::relinkAttempt, location.path, candidatePath,
                        candidate ? &*candidate : nullptr, refusalResult(failure), messageOf(failure), proposed);
                    touchRelinkProject(database, project, createdAt);
                });
}

SourceClipLocation relinkSource(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                const SourceClipID& sourceClipID, const SourceClipImport& candidate,
                                const SequenceRevisionID& expectedRevision) {
    // Reads the revision the caller expects. The writes below check the revision again inside
    // their own transactions.
    const RecordingSequence revision = sequence(store, packageURL, expectedRevision);
    const SequenceMember* member = nullptr;
    for (const SequenceMember& candidateMember : revision.members) {
        if (candidateMember.source.id == sourceClipID) {
            member = &candidateMember;
            break;
        }
    }
    // A clip that is not among this revision's members is refused before anything is written.
    if (!member) throw SourceRelinkFailure(Failure::sourceClipNotFound);

    const std::string path = pathOf(candidate.localURL);
    // Only a local file can become a clip's location; the refusal is kept in
    // the history like any other.
    if (!candidate.localURL.isFileURL()) {
        // The refusal is written in its own transaction before the failure is thrown, so throwing
        // does not remove the history entry.
        rejectRelink(store, packageURL, sourceClipID, path, candidate, Failure::candidateUnavailable,
                     expectedRevision);
        throw SourceRelinkFailure(Failure::candidateUnavailable);
    }
    // The candidate is compared with the clip as stored in the revision. A non-match carries the
    // failure case that is both recorded and thrown.
    const SourceRelinkValidation validation = SourceRelinkValidator::validate(candidate, member->source);
    if (!validation.isMatched()) {
        rejectRelink(store, packageURL, sourceClipID, path, candidate, *validation.rejection, expectedRevision);
        throw SourceRelinkFailure(*validation.rejection);
    }
    // Passing no candidate path with a relink action skips the path check, so the new path is
    // written whenever the revision is still current.
    acceptSourceValidation(store, packageURL, sourceClipID, candidate, Action::relinkAttempt, expectedRevision,
                           std::nullopt);
    // Built from the candidate path rather than reread; it matches what acceptSourceValidation
    // stored.
    return SourceClipLocation{path, SourceClipLocation::Availability::available};
}

std::vector<SourceRelinkEvent> relinkEvents(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                            const SourceClipID& sourceClipID) {
    // Reading the project first gives its id for the ownership check.
    const MorvaneProject project = store.read(packageURL);
    // No explicit transaction: an ownership check and one select.
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false,
                            /*readOnly=*/true);
    // Called only for its check: an unknown or foreign clip throws sourceClipNotFound before any
    // events are read.
    sourceLocation(database, project.id, sourceClipID);
    // Ordered by time and then by id, so the id breaks any tie between equal times.
    const auto rows = database.namedTextRows(
        "SELECT action, result, previous_path_hint, new_path_hint, observed_fingerprint, "
        "observed_fingerprint_algorithm, details_json, created_at FROM source_relink_event "
        "WHERE source_clip_id = ? ORDER BY created_at, id",
        {sourceClipID.rawValue});
    std::vector<SourceRelinkEvent> events;
    events.reserve(rows.size());
    // One malformed row fails the whole read with invalidStoredSequence.
    for (const SQLiteTextRow& row : rows) events.push_back(decodeEvent(row));
    return events;
}

} // namespace morvane
