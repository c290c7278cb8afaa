#pragma once

#include "MorvaneCore/Sequence/MediaCompatibility.h"
#include "MorvaneCore/Sequence/SourceClip.h"

#include <string>

namespace morvane {

// Short texts of a clip's formats for the sequence table, and one-line
// descriptions of media compatibility problems for the project window.
namespace CompatibilityPresentation {
std::string videoSummary(const SourceClipMetadata& metadata);
std::string audioSummary(const SourceClipMetadata& metadata);
std::string colorSummary(const VideoFormat& format);
std::string issueLabel(MediaCompatibilityIssue::Kind kind);
std::string issueDescription(const MediaCompatibilityIssue& issue, const std::string& filename);
} // namespace CompatibilityPresentation

} // namespace morvane
