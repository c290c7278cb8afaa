// Sessions are single autocommit statements; the listings read without an
// explicit transaction; the availability query reads the cut and its log
// from one state and never writes.

#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Numbers.h"

namespace morvane {

namespace {

// Validates the package read-only and opens its own connection.
struct Connection {
    MorvaneProject project;
    SQLiteDatabase database;

    // Members are initialised in declaration order, so a package that fails store.read throws
    // before the database is opened. create=false means a missing database file is never made.
    Connection(const ProjectPackageStore& store, const std::filesystem::path& packageURL, bool readOnly)
        : project(store.read(packageURL)),
          database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false, readOnly) {}
};

} // namespace

EditSessionID beginEditSession(const ProjectPackageStore& store, const std::filesystem::path& packageURL) {
    Connection connection(store, packageURL, /*readOnly=*/false);
    // The id is a new lowercase UUID, and the start and activity times share one timestamp.
    const EditSessionID id(newUUIDString(UUIDCase::lower));
    const std::string now = store.nowText();
    connection.database.execute(
        "INSERT INTO edit_session(id, project_id, started_at, last_activity_at) VALUES (?, ?, ?, ?)",
        {id.rawValue, connection.project.id.rawValue, now, now});
    return id;
}

void endEditSession(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                    const EditSessionID& session) {
    Connection connection(store, packageURL, /*readOnly=*/false);
    const std::string now = store.nowText();
    // Only an open session of this project matches. An unknown or already closed session changes
    // no row and returns quietly, so the first closed_at stays.
    connection.database.execute("UPDATE edit_session SET closed_at = ?, last_activity_at = ? WHERE id = ? AND "
                                "project_id = ? AND closed_at IS NULL",
                                {now, now, session.rawValue, connection.project.id.rawValue});
}

EditHistoryAvailability editHistory(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                    const CutVariantID& cutID, int64_t expectedRevision, const EditSessionID& session) {
    return store.readTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        // The session is checked first, so a closed session fails as invalidSession even when the
        // revision is also stale.
        requireEditSession(database, project, session);
        const EditingCutContext context = editingCutContext(database, project, cutID);
        // The caller's revision must equal the stored one; otherwise the availability could
        // describe a log the caller has not seen.
        if (context.snapshot.revision != expectedRevision) {
            throw CreatorCutError(CreatorCutError::Case::staleRevision);
        }
        // AI cuts have no history of their own.
        if (context.snapshot.kind != EditingCutKind::creator) return EditHistoryAvailability{};
        // Availability comes from the undo and redo stacks rebuilt for this session.
        return creatorHistory(database, project, context.snapshot, session).availability();
    });
}

std::vector<EditOperationRecord> editOperations(const ProjectPackageStore& store,
                                                const std::filesystem::path& packageURL, const CutVariantID& cutID) {
    // Neither the session nor the cut is checked; an unknown cut id yields an empty list.
    Connection connection(store, packageURL, /*readOnly=*/true);
    std::vector<EditOperationRecord> records;
    for (const SQLiteTextRow& row : connection.database.namedTextRows(
             "SELECT operation_number, operation_kind, actor_type, target_kind, target_id, edit_session_id, "
             "created_at, inverse_of_operation_id\n"
             "FROM edit_operation WHERE project_id = ? AND cut_variant_id = ? ORDER BY operation_number",
             {connection.project.id.rawValue, cutID.rawValue})) {
        EditOperationRecord record;
        // A number that does not parse becomes 0 instead of failing the listing.
        record.operationNumber = parseInt64(row.required("operation_number")).value_or(0);
        record.kind = row.required("operation_kind");
        record.actorType = row.required("actor_type");
        record.targetKind = row["target_kind"];
        record.targetID = row["target_id"];
        // A row with no session id leaves the record's sessionID unset.
        if (SQLiteText session = row["edit_session_id"]) record.sessionID = EditSessionID(std::move(*session));
        record.createdAt = row.required("created_at");
        record.inverseOfOperationID = row["inverse_of_operation_id"];
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<EditSessionRecord> editSessions(const ProjectPackageStore& store, const std::filesystem::path& packageURL) {
    // Sessions are ordered by start time, with id breaking ties between equal timestamps;
    // closed_at stays null for open sessions.
    Connection connection(store, packageURL, /*readOnly=*/true);
    std::vector<EditSessionRecord> records;
    for (const SQLiteTextRow& row : connection.database.namedTextRows(
             "SELECT id, started_at, last_activity_at, closed_at FROM edit_session WHERE project_id = ? ORDER BY "
             "started_at, id",
             {connection.project.id.rawValue})) {
        records.push_back({EditSessionID(row.required("id")), row.required("started_at"),
                           row.required("last_activity_at"), row["closed_at"]});
    }
    return records;
}

} // namespace morvane
