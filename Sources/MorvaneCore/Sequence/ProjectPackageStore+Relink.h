#pragma once

#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Sequence/SourceAvailability.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceRelinkFailure.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Where each clip's file is expected, whether it was last found to be the
// clip, and the history of how that came to be.
//
// Every writer runs one write transaction, fails with
// RecordingSequenceError(staleRevision) unless `expectedRevision` is still
// the project's current sequence revision and with
// SourceRelinkFailure(sourceClipNotFound) for a clip of another project, adds
// one event to the clip's history and stamps the project's updated_at with
// that event's time. An event is always at least 1 ms after the clip's latest
// earlier event, even when the clock stands still or went back.
//
// `candidatePath` is the clip's recorded path as the caller saw it when it
// inspected the file (absent when there was none). When the recorded path has
// changed since, the availability result is stale: nothing is written and the
// call returns normally.

// Records `candidate` as the clip's file: the location becomes available at
// the candidate's path. The path guard applies to the `validation` action
// only.
void acceptSourceValidation(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                            const SourceClipID& sourceClipID, const SourceClipImport& candidate,
                            SourceRelinkEvent::Action action, const SequenceRevisionID& expectedRevision,
                            const std::optional<std::string>& candidatePath);

// Records that the file at the clip's path is not, or cannot be shown to be,
// the clip: the location becomes ambiguous, its path unchanged.
void rejectCurrentSourceValidation(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                   const SourceClipID& sourceClipID, const SourceClipImport& candidate,
                                   SourceRelinkFailure::Case failure, const SequenceRevisionID& expectedRevision,
                                   const std::optional<std::string>& candidatePath);

// Records that no usable file was found, with `details` as the reason: the
// location becomes missing, its path unchanged.
void markSourceMissing(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                       const SourceClipID& sourceClipID, const std::string& details,
                       const SequenceRevisionID& expectedRevision, const std::optional<std::string>& candidatePath);

// Records a refused relink to the file at `candidatePath`; the location stays
// as it was. `candidate` is absent when the file could not be inspected.
void rejectRelink(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                  const SourceClipID& sourceClipID, const std::string& candidatePath,
                  const std::optional<SourceClipImport>& candidate, SourceRelinkFailure::Case failure,
                  const SequenceRevisionID& expectedRevision);

// Makes the inspected file the clip's location when it is a local file and
// passes the identity test against the clip of revision `expectedRevision`.
// A refusal is recorded (and committed) before its SourceRelinkFailure is
// thrown. Throws sourceClipNotFound, writing nothing, for a clip that is not
// a member of that revision.
SourceClipLocation relinkSource(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                const SourceClipID& sourceClipID, const SourceClipImport& candidate,
                                const SequenceRevisionID& expectedRevision);

// The clip's history, oldest first. A row that cannot be read back fails the
// whole read with RecordingSequenceError(invalidStoredSequence).
std::vector<SourceRelinkEvent> relinkEvents(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                            const SourceClipID& sourceClipID);

} // namespace morvane
