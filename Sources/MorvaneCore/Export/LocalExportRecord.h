#pragma once

#include "MorvaneCore/Export/ExportID.h"
#include "MorvaneCore/Export/LocalExportOutput.h"
#include "MorvaneCore/Foundation/Location.h"
#include "MorvaneCore/Package/ProjectModel.h"

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The durable account of one export of one cut, without its times.
struct LocalExportRecord {
    // Raw values are the case names.
    enum class Status { requested, running, completed, failed, cancelled };

    ExportID id;
    CutVariantID cutID;
    Status status = Status::requested;
    Location destination;
    std::string planHash;
    std::optional<LocalExportOutput> output;
    std::optional<std::string> errorCode;

    static std::string rawValue(Status status);
    // An unknown text maps to no status.
    static std::optional<Status> statusFromRawValue(std::string_view text);
    bool operator==(const LocalExportRecord&) const = default;
};

} // namespace morvane
