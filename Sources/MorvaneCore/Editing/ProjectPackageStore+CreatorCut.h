#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <string>
#include <vector>

namespace morvane {

// A stored cut with everything an edit needs, loaded and checked as one.
struct EditingCutContext {
    // The cut_variant row of the cut itself.
    SQLiteTextRow row;
    // The confirmed sequence revision of the cut's analysis run.
    RecordingSequence sequence;
    std::string transcriptID;
    // Every utterance of the transcript version, in utterance order.
    std::vector<ReviewUtterance> utterances;
    // The transcript's non-speech spans in the order the database returns them.
    std::vector<SourceMediaRange> context;
    EditingCutSnapshot snapshot;
    bool operator==(const EditingCutContext&) const = default;
};

// These run on the caller's open connection inside the caller's transaction
// and never begin, commit or roll back.

// Loads one ready cut of the project's recording session and re-checks its
// whole lineage and its plan identity. Throws CreatorCutError for a cut that
// cannot be used (a range check against the sequence that fails is
// invalidContext), CleanCutError from plan identity and from rows missing a
// required column, and the errors of readSequence and of the database.
EditingCutContext editingCutContext(SQLiteDatabase& database, const MorvaneProject& project, const CutVariantID& id);

// The utterances of one transcript version, in utterance order, each with
// its ranges and review notes in their stored order.
std::vector<ReviewUtterance> readReviewUtterances(SQLiteDatabase& database, const std::string& transcript);

// The columns source_clip_id, start_us and end_us as a range. Bounds that are
// not numbers or not 0 <= start < end: CreatorCutError invalidPlan; no clip
// id: CleanCutError invalidAnalysis.
SourceMediaRange creatorReadRange(const SQLiteTextRow& row);

} // namespace morvane
