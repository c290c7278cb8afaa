#pragma once

#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Sequence/SourceClip.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

// Sequence reading and stored member rows.

// The project's current sequence revision, read inside an open connection.
std::optional<SequenceRevisionID> sequencePointer(SQLiteDatabase& database, const MorvaneProject& project);
// Reads one revision of the project's recording session strictly, inside the
// caller's connection and transaction.
RecordingSequence readSequence(SQLiteDatabase& database, const MorvaneProject& project,
                               const SequenceRevisionID& revisionID);
// The package-level read; no revision id means the current revision.
RecordingSequence sequence(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                           const std::optional<SequenceRevisionID>& revisionID = std::nullopt);

std::string encodeOrderingEvidence(const SourceOrderingEvidence& evidence);
std::optional<SourceOrderingEvidence> decodeOrderingEvidence(const std::optional<std::string>& text);

// Writing, revising and confirming sequence revisions.

RecordingSequence reviseSequence(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                 const SequenceRevisionID& expectedRevision,
                                 const std::vector<SourceClipID>& orderedClipIDs,
                                 const std::set<SourceClipID>& excludedClipIDs);
RecordingSequence confirmSequence(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                  const SequenceRevisionID& expectedRevision);
// Writes a new draft revision of `members` inside the caller's write
// transaction and makes it current.
RecordingSequence writeSequence(SQLiteDatabase& database, const MorvaneProject& project,
                                const std::vector<SequenceMember>& members, const std::string& creationReason,
                                const std::string& timestamp);
void touchProject(SQLiteDatabase& database, const MorvaneProject& project, const std::string& timestamp,
                  bool includeState);
// Lower-case hex SHA-256 over the members' ids, inclusion and fingerprints.
std::string sequenceHash(const std::vector<SequenceMember>& members);

// Clip import and capture ordering.

RecordingSequence importClips(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                              const std::vector<SourceClipImport>& clips,
                              const std::optional<SequenceRevisionID>& expectedRevision);

} // namespace morvane
