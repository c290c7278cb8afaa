#pragma once

#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

namespace morvane {

// The transcript review an edit works from, read inside the edit's own
// transaction from the pointer row the edit has already checked.
TranscriptReviewSnapshot editReview(SQLiteDatabase& database, const MorvaneProject& project,
                                    const SQLiteTextRow& pointers);

} // namespace morvane
