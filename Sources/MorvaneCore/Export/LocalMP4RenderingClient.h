#pragma once

#include "MorvaneCore/Export/LocalExportOutput.h"
#include "MorvaneCore/Export/LocalExportPlan.h"

namespace morvane {

// Writes the MP4 file of an export plan at the plan's destination and returns
// what it wrote. The export coordinator reaches the renderer only through
// this seam; the media layer implements it, tests fake it.
//
// `render` blocks the calling thread. It stops when the calling task's
// TaskContext is cancelled and then ends with an unwrapped CancellationError.
// When it returns normally the file exists at the destination, its duration
// equals the plan's exactly and its size is at least one byte.
class LocalMP4RenderingClient {
public:
    virtual ~LocalMP4RenderingClient() = default;
    virtual LocalExportOutput render(const LocalExportPlan& plan) = 0;
};

} // namespace morvane
