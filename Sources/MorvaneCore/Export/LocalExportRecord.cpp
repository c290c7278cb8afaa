/*
 * Converts export statuses to and from their stored text through one two-way table, so a written
 * status reads back as the same value.
 */
#include "MorvaneCore/Export/LocalExportRecord.h"

#include "MorvaneCore/Foundation/RawValues.h"

namespace morvane {

namespace {

// Each text is the enumerator's own name, the same literals the export store writes in its SQL.
constexpr auto kStatuses = makeRawValueTable<LocalExportRecord::Status>(
    std::pair{LocalExportRecord::Status::requested, "requested"},
    std::pair{LocalExportRecord::Status::running, "running"},
    std::pair{LocalExportRecord::Status::completed, "completed"},
    std::pair{LocalExportRecord::Status::failed, "failed"},
    std::pair{LocalExportRecord::Status::cancelled, "cancelled"});

} // namespace

std::string LocalExportRecord::rawValue(Status status) { return std::string(kStatuses.text(status)); }

// Text that is not in the table yields no status, and readExportRecord treats that as
// invalidState.
std::optional<LocalExportRecord::Status> LocalExportRecord::statusFromRawValue(std::string_view text) {
    return kStatuses.value(text);
}

} // namespace morvane
