#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Editing/EditHistory.h"
#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"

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

} // namespace morvane
