#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Editing/EditHistory.h"
#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// These run on the caller's open connection inside the caller's transaction
// and never write, begin, commit or roll back.

// Returns when the session exists for the project and is still open; else
// EditHistoryError invalidSession.
void requireEditSession(SQLiteDatabase& database, const MorvaneProject& project, const EditSessionID& session);

// Rebuilds the undo and redo stacks of a creator cut from its edit log, for
// the requesting session: undo reaches back through every logged edit, redo
// survives only within the session that logged the last operation. A log the
// edit operations cannot have produced is EditHistoryError invalidHistory.
CreatorHistory creatorHistory(SQLiteDatabase& database, const MorvaneProject& project, const EditingCutSnapshot& cut,
                              const EditSessionID& session);

// One edit session as listed.
struct EditSessionRecord {
    EditSessionID id;
    std::string startedAt;
    std::string lastActivityAt;
    std::optional<std::string> closedAt;
    bool operator==(const EditSessionRecord&) const = default;
};

// One edit-log row as listed, without its evidence.
struct EditOperationRecord {
    // 0 when the stored number is not a number.
    int64_t operationNumber = 0;
    std::string kind;
    std::string actorType;
    std::optional<std::string> targetKind;
    std::optional<std::string> targetID;
    std::optional<EditSessionID> sessionID;
    std::string createdAt;
    std::optional<std::string> inverseOfOperationID;
    bool operator==(const EditOperationRecord&) const = default;
};

// Store operations. Each validates the package read-only and opens its own
// connection. A session spans the time a review window is open; every edit,
// undo, redo and availability request names one.

// Opens a new session; sessions are not limited in number.
EditSessionID beginEditSession(const ProjectPackageStore& store, const std::filesystem::path& packageURL);
// Closes the session if it is an open session of the project; anything else
// changes nothing and succeeds.
void endEditSession(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                    const EditSessionID& session);
// Whether the cut has something to undo, and to redo within the session; an
// AI cut has neither. Throws EditHistoryError invalidSession, the errors of
// editingCutContext, CreatorCutError staleRevision for a moved revision and
// EditHistoryError invalidHistory for a log that does not replay.
EditHistoryAvailability editHistory(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                    const CutVariantID& cutID, int64_t expectedRevision, const EditSessionID& session);
// The cut's log in operation-number order; a missing required column is
// SQLiteDatabaseError naming it.
std::vector<EditOperationRecord> editOperations(const ProjectPackageStore& store,
                                                const std::filesystem::path& packageURL, const CutVariantID& cutID);
// The project's sessions by start time, then id.
std::vector<EditSessionRecord> editSessions(const ProjectPackageStore& store, const std::filesystem::path& packageURL);

// Undo and redo write the state the top row of the undo (or redo) stack
// started from back into the creator cut as its next revision and log it as
// "undo" (or "redo") naming that row. Throw EditHistoryError (invalidSession,
// invalidHistory, nothingToUndo, nothingToRedo), CreatorCutError
// (staleRevision; invalidContext for an AI cut or a cut no longer current;
// sourceUnavailable), the errors of editingCutContext, of the plan identity
// and of validateCreatorGroups, and SQLiteDatabaseError; nothing is written
// then.
EditingCutSnapshot undoEdit(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                            const CutVariantID& cutID, int64_t expectedRevision,
                            const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                            const EditSessionID& session);
EditingCutSnapshot redoEdit(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                            const CutVariantID& cutID, int64_t expectedRevision,
                            const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                            const EditSessionID& session);

} // namespace morvane
