#pragma once

#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/Package/ProjectPackageStore+Backup.h"
#include "MorvaneCore/Sequence/SourceClip.h"

#include <optional>

namespace morvane {

// What the project window shows of one package after a project action, read
// back from the package rather than taken from what was asked.
struct DesktopSnapshot {
    MorvaneProject project;
    // The current sequence revision; absent when the project has none.
    std::optional<RecordingSequence> sequence;
    // Only `open` asks for it.
    std::optional<ProjectRecoveryReport> recovery;

    bool operator==(const DesktopSnapshot&) const = default;
};

} // namespace morvane
