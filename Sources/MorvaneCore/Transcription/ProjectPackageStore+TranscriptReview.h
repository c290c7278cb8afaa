#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Transcription/TranscriptCorrectionError.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace morvane {

// Runs once the project-state row is in hand, before the review is
// assembled; an error it throws ends the read.
using ReviewPointersHook = std::function<void()>;

// The project's project_state row; none: SQLiteDatabaseError "Expected one
// SQLite row".
SQLiteTextRow projectStateRow(SQLiteDatabase& database, const MorvaneProject& project);

// The review of the project's current transcript of the current clip order,
// read in one "BEGIN" ... "ROLLBACK". Throws TranscriptReviewError
// (noTranscript, inconsistentContext), TranscriptCorrectionError
// invalidContext for corrections that do not fit, and the errors of the
// sequence, utterance and clean-cut readers and of the database.
TranscriptReviewSnapshot transcriptReview(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                          const ReviewPointersHook& afterPointersRead = {});

// The same review on the caller's connection and inside its transaction,
// from the project_state row the caller read; sees the caller's uncommitted
// rows and writes nothing.
TranscriptReviewSnapshot transcriptReview(SQLiteDatabase& database, const MorvaneProject& project,
                                          const SQLiteTextRow& pointers,
                                          const ReviewPointersHook& afterPointersRead = {});

struct TranscriptReads;
// The same, reading the transcript's utterances through `reads`.
TranscriptReviewSnapshot transcriptReview(SQLiteDatabase& database, const MorvaneProject& project,
                                          const SQLiteTextRow& pointers, TranscriptReads& reads);

// Records one edit of one line as a new sealed correction revision holding
// every corrected line, and makes it current. No text restores the
// recognized text. Returns the revision now in force: the new one, or
// `expectedRevision` when the edit changes nothing (then nothing is written).
// Throws TranscriptCorrectionError and passes the review's errors on.
std::optional<TranscriptCorrectionRevisionID> saveTranscriptCorrection(
    const ProjectPackageStore& store, const std::filesystem::path& packageURL, const TranscriptVersionID& transcriptID,
    const std::optional<TranscriptCorrectionRevisionID>& expectedRevision, const UtteranceID& utteranceID,
    const std::optional<std::string>& text);

// A sealed correction revision of the transcript as utterance id -> corrected
// text, on the caller's connection; empty without a revision. Throws
// TranscriptCorrectionError invalidContext when the revision or one of its
// rows does not fit the transcript.
std::map<std::string, std::string> transcriptOverlays(SQLiteDatabase& database, const std::string& transcriptID,
                                                      const std::optional<std::string>& revision);

} // namespace morvane
