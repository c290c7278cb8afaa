#pragma once

#include "MorvaneCore/Editing/CutPreview.h"
#include "MorvaneCore/Editing/EditHistory.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditingReview.h"
#include "MorvaneCore/RoughCut/TextCleanupApplication.h"
#include "MorvaneCore/StoryCut/StoryCut.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

class DesktopProjectService;

// The project-service operations the review window's load and close make,
// each blocking its caller (a worker thread, never the interface thread) and
// failing with the service's own errors. The window holds these rather than
// the service type so that its jobs own what they call.
struct ReviewServiceCalls {
    using Package = std::filesystem::path;

    std::function<EditSessionID(const Package&)> beginEditSession;
    std::function<void(const Package&, const EditSessionID&)> endEditSession;
    std::function<EditingReviewSnapshot(const Package&)> editingReview;
    std::function<bool()> reanalysisAvailable;
    std::function<StoryCutSnapshot(const Package&, const CutVariantID&)> storyReview;
    std::function<std::optional<TextCleanupApplication>(const Package&, const CutVariantID&)> cleanupReview;
    std::function<EditHistoryAvailability(const Package&, const EditingCutSnapshot&, const EditSessionID&)>
        editHistory;
    std::function<CutPreviewSnapshot(const Package&, const CutVariantID&, bool refreshSources)> previewCut;
    // The technical record of one transcript version, as file bytes.
    std::function<std::string(const Package&, const TranscriptVersionID&)> transcriptionEvidence;

    // Each call forwards to the service operation of the same meaning; the
    // calls share the service, so it lives as long as any job holding them.
    static ReviewServiceCalls from(std::shared_ptr<DesktopProjectService> service);
};

} // namespace morvane
