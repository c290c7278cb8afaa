#pragma once

#include "MorvaneCore/Export/ExportID.h"
#include "MorvaneCore/Export/LocalExportError.h"
#include "MorvaneCore/Export/LocalExportOutput.h"
#include "MorvaneCore/Export/LocalExportPlan.h"
#include "MorvaneCore/Export/LocalExportRecord.h"
#include "MorvaneCore/Foundation/Location.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"

#include <filesystem>
#include <string>

namespace morvane {

// Export records: a request freezes the approved plan of a cut, rendering
// moves it to "running", and it ends "completed" with the file's fingerprint,
// or "failed" or "cancelled". Callers run these on the store queue.

// Freezes the cut's approved plan for an export to `destination`, which must
// be a new ".mp4" file (any letter case) outside the package and not any
// clip of the cut's sequence (LocalExportError invalidDestination, checked
// before the package is opened except for the clip paths). A cut the caller
// did not see (revision, hash): stalePlan; not previewed, not approved or
// with a clip that cannot play: approvalRequired.
ExportID requestExport(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                       const CutVariantID& cutID, int64_t expectedRevision, const std::string& planHash,
                       const Location& destination);

// Moves a "requested" record to "running" and returns its frozen plan;
// invalidState for another status, sourceUnavailable when a clip of the plan
// is not known to be available with a local path (the record stays).
LocalExportPlan beginExport(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                            const ExportID& id);

// Records the renderer's output on a "running" record and returns the
// completed record. invalidOutput unless the duration is the plan's exactly,
// the size at least one byte and the fingerprint 64 hexadecimal digits (the
// record stays "running"); invalidState for another status.
LocalExportRecord completeExport(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                 const ExportID& id, const LocalExportOutput& output);

// Ends a record still in `expectedStatus` ("requested" or "running", else
// invalidState before anything is opened) as "cancelled" or "failed". A
// record in another status, or none, is left alone and this still succeeds.
void failExport(const ProjectPackageStore& store, const std::filesystem::path& packageURL, const ExportID& id,
                bool cancelled, LocalExportRecord::Status expectedStatus);

// The stored record; none for the project: SQLiteDatabaseError "Expected one
// SQLite row"; an unreadable one: invalidState.
LocalExportRecord exportRecord(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                               const ExportID& id);

// The frozen plan; invalidState for unreadable segments, stalePlan when they
// no longer identify to the approved hash.
LocalExportPlan exportPlan(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                           const ExportID& id);

} // namespace morvane
