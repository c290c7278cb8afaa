// The run-scoped transaction shared by the run records, the audio cache and
// the checkpoints. Included at the end of ProjectPackageStore+Transcription.h.
#pragma once

#include "MorvaneCore/Transcription/TranscriptionFailure.h"

namespace morvane {

template <class Body>
auto transcriptionDB(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                     const TranscriptionRunID& run, bool readOnly, Body&& body) {
    const MorvaneProject project = store.read(packageURL);
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false, readOnly);
    // Readers end with "COMMIT" as writers do.
    return ProjectPackageStore::runInTransaction(
        database, readOnly ? "BEGIN" : "BEGIN IMMEDIATE", /*commit=*/true, [&] {
            auto rows = database.namedTextRows(
                "SELECT * FROM transcription_run WHERE id = ? AND recording_session_id = ?",
                {run.rawValue, project.recordingSessionID.rawValue});
            // A run of another recording session is never found.
            if (rows.empty()) throw TranscriptionFailure(TranscriptionFailure::Case::notFound);
            return body(database, project, static_cast<const SQLiteTextRow&>(rows.front()));
        });
}

} // namespace morvane
