// Notes a provider left on whole clips of a sealed transcript version.

#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/TranscriptReviewError.h"

namespace morvane {

std::vector<TranscriptionClipReviewNote> readClipReviewNotes(SQLiteDatabase& database,
                                                             const std::string& transcriptVersionID) {
    const auto rows = database.namedTextRows(
        "SELECT * FROM transcription_clip_review_note WHERE transcript_version_id = ? ORDER BY ordinal",
        {transcriptVersionID});
    std::vector<TranscriptionClipReviewNote> notes;
    notes.reserve(rows.size());
    for (const SQLiteTextRow& row : rows) {
        auto clipID = row["source_clip_id"];
        auto note = row["note"];
        // A half-present note is damage, not something to skip: the review
        // would silently lose what the provider said about a clip.
        if (!clipID || !note) throw TranscriptReviewError(TranscriptReviewError::Case::inconsistentContext);
        notes.push_back(TranscriptionClipReviewNote{SourceClipID(std::move(*clipID)), std::move(*note)});
    }
    return notes;
}

} // namespace morvane
