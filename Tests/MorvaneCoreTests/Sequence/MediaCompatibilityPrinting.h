#pragma once

#include "MorvaneCore/Sequence/MediaCompatibility.h"

#include <ostream>

namespace morvane {

// Readable test failures for compatibility issues.
inline void PrintTo(const MediaCompatibilityIssue& issue, std::ostream* out) {
    *out << issue.clipID.rawValue << ":" << MediaCompatibilityIssue::rawValue(issue.kind);
    if (issue.detail) *out << "(detail #" << issue.detail->index() << ")";
}

} // namespace morvane
