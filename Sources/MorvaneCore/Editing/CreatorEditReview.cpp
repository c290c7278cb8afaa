#include "MorvaneCore/Editing/CreatorEditReview.h"

#include "MorvaneCore/Transcription/TranscriptReviewError.h"

namespace morvane {

// Placeholder until the store's transcript review reading is merged: every
// edit that needs review rows refuses for now.
TranscriptReviewSnapshot editReview(SQLiteDatabase&, const MorvaneProject&, const SQLiteTextRow&) {
    throw TranscriptReviewError(TranscriptReviewError::Case::noTranscript);
}

} // namespace morvane
