#pragma once

#include "MorvaneCore/Editing/CutPreviewSegment.h"
#include "MorvaneCore/Export/ExportID.h"
#include "MorvaneCore/Foundation/Location.h"
#include "MorvaneCore/Package/ProjectModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// The plan of one export, frozen when it was requested: the cut's ranges with
// their clips in playing order, the cut's length, the plan hash that was
// approved, and the file to write. What a renderer is given.
struct LocalExportPlan {
    ExportID id;
    CutVariantID cutID;
    std::vector<CutPreviewSegment> segments;
    int64_t durationUS = 0;
    std::string planHash;
    Location destination;
    bool operator==(const LocalExportPlan&) const = default;
};

} // namespace morvane
