// Corrections of transcript lines: each save seals a complete new revision,
// so a revision is read alone and older ones never change.

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <limits>

namespace morvane {

namespace {

// Every refusal below is thrown through this helper as a TranscriptCorrectionError.
[[noreturn]] void fail(TranscriptCorrectionError::Case kase) { throw TranscriptCorrectionError(kase); }

constexpr auto staleRevision = TranscriptCorrectionError::Case::staleRevision;
constexpr auto invalidContext = TranscriptCorrectionError::Case::invalidContext;

} // namespace

// Each correction row must belong to an utterance of this transcript. Its recorded original text
// must still equal that utterance's recognized text.
std::map<std::string, std::string> transcriptOverlays(SQLiteDatabase& database, const std::string& transcriptID,
                                                      const std::optional<std::string>& revision) {
    std::map<std::string, std::string> overlays;
    if (!revision) return overlays;
    // Zero rows means the revision is unknown, unsealed or belongs to another transcript.
    if (database
            .textRows("SELECT id FROM transcript_correction_revision WHERE id = ? AND transcript_version_id = ? AND "
                      "sealed_at IS NOT NULL",
                      {revision, transcriptID})
            .size() != 1) {
        fail(invalidContext);
    }
    for (const SQLiteTextRow& row : database.namedTextRows(
             "SELECT c.*, u.transcript_version_id, u.recognized_text FROM transcript_correction c\n"
             "JOIN utterance u ON u.id = c.utterance_id WHERE c.correction_revision_id = ?",
             {revision})) {
        if (row["transcript_version_id"] != transcriptID) fail(invalidContext);
        // A revision whose recorded original no longer matches the recognized text is refused
        // whole.
        if (row["original_text_snapshot"] != row["recognized_text"]) fail(invalidContext);
        SQLiteText utterance = row["utterance_id"];
        SQLiteText corrected = row["corrected_text"];
        if (!utterance || !corrected) fail(invalidContext);
        // A second row for the same utterance replaces the first in the map.
        overlays[std::move(*utterance)] = std::move(*corrected);
    }
    return overlays;
}

std::optional<TranscriptCorrectionRevisionID> saveTranscriptCorrection(
    const ProjectPackageStore& store, const std::filesystem::path& packageURL, const TranscriptVersionID& transcriptID,
    const std::optional<TranscriptCorrectionRevisionID>& expectedRevision, const UtteranceID& utteranceID,
    const std::optional<std::string>& text) {
    return store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database)
                                                  -> std::optional<TranscriptCorrectionRevisionID> {
        // 2-5.
        const SQLiteTextRow pointers = projectStateRow(database, project);
        // Only the current transcript can be corrected.
        if (pointers["current_transcript_version_id"] != transcriptID.rawValue) fail(staleRevision);
        const SQLiteText current = pointers["current_correction_revision_id"];
        const SQLiteText expected = expectedRevision ? SQLiteText(expectedRevision->rawValue) : std::nullopt;
        // Both absent matches, which is the case for the first correction of a transcript.
        if (current != expected) fail(staleRevision);
        if (database.textRows("SELECT id FROM transcript_version WHERE id = ? AND sealed_at IS NOT NULL",
                              {transcriptID.rawValue})
                .size() != 1) {
            fail(invalidContext);
        }

        // 6-8. The review is read under the write lock, so it is the state
        // this save writes against.
        const TranscriptReviewSnapshot review = transcriptReview(database, project, pointers);
        if (!review.editingEnabled) fail(TranscriptCorrectionError::Case::editingUnavailable);
        const TranscriptReviewRow* edited = nullptr;
        for (const TranscriptReviewRow& row : review.rows) {
            if (row.utteranceID == utteranceID.rawValue) {
                edited = &row;
                break;
            }
        }
        // Non-speech rows and rows without recognized text cannot be corrected.
        if (!edited || !edited->recognizedText) fail(invalidContext);

        // 9-10.
        std::string newText;
        if (text) {
            // Text that is blank after trimming, such as "  \n", or that contains a NUL byte is
            // refused.
            if (TextComparison::trimmingWhitespaceAndNewlines(*text).empty() ||
                text->find('\0') != std::string::npos) {
                fail(TranscriptCorrectionError::Case::invalidText);
            }
            newText = *text;
        } else {
            newText = *edited->recognizedText;
        }
        // When the text is unchanged, for example when restoring a line that was never corrected,
        // nothing is written and the current revision stays current.
        if (newText == edited->text) return expectedRevision;

        // 11.
        const auto counter = database.namedTextRows(
            "SELECT COALESCE(MAX(revision_number), 0) AS n FROM transcript_correction_revision WHERE "
            "transcript_version_id = ?",
            {transcriptID.rawValue});
        if (counter.empty()) throw SQLiteDatabaseError("Expected one SQLite row");
        const SQLiteText countText = counter.front()["n"];
        const auto count = countText ? parseInt64(*countText) : std::nullopt;
        // A missing or unparsable count is refused, and the maximum is refused so that count + 1
        // cannot overflow.
        if (!count || *count >= std::numeric_limits<int64_t>::max()) fail(invalidContext);

        // 12-14.
        const std::string revision = newUUIDString(UUIDCase::lower);
        const std::string now = store.nowText();
        // The new revision is numbered one past the highest, and `expected`, the revision current
        // until now, is stored with it. The same `now` fills both time values.
        database.execute("INSERT INTO transcript_correction_revision VALUES (?, ?, ?, ?, 'creator', ?, ?)",
                         {revision, transcriptID.rawValue, decimalText(*count + 1), expected, now, now});
        // Every line whose shown text differs from its recognized text is copied in, with the
        // edited line taking newText. A line shown as recognized gets no row, so a restore drops
        // that line's correction.
        for (const TranscriptReviewRow& row : review.rows) {
            if (!row.utteranceID || !row.recognizedText) continue;
            const std::string& shown = &row == edited ? newText : row.text;
            if (shown == *row.recognizedText) continue;
            database.execute("INSERT INTO transcript_correction VALUES (?, ?, ?, ?, ?, ?)",
                             {newUUIDString(UUIDCase::lower), revision, *row.utteranceID, *row.recognizedText, shown,
                              now});
        }
        database.execute(
            "UPDATE project_state SET current_correction_revision_id = ?, updated_at = ? WHERE project_id = ?",
            {revision, now, project.id.rawValue});
        // The project's updated_at is set to the same time as the state row.
        database.execute("UPDATE project SET updated_at = ? WHERE id = ?", {now, project.id.rawValue});
        return TranscriptCorrectionRevisionID(revision);
    });
}

} // namespace morvane
