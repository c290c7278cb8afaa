#pragma once

#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CutPreview.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditingReview.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+TextCleanup.h"
#include "MorvaneCore/StoryCut/ProjectPackageStore+StoryCut.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptionEvidence.h"
#include "MorvaneMac/Windows/Review/ReviewServiceCalls.h"

#include <memory>

namespace morvane::test {

// The review window's service calls made the way the project service makes
// them: each runs its one store operation on the store queue and blocks
// until it is done. They share a copy of `store` (which keeps no state), so a
// thread the window leaves running never reads the caller's store.
inline ReviewServiceCalls storeReviewCalls(const ProjectPackageStore& store) {
    const auto s = std::make_shared<const ProjectPackageStore>(store);
    ReviewServiceCalls calls;
    calls.beginEditSession = [s](const auto& at) { return ProjectStoreIO::run([&] { return beginEditSession(*s, at); }); };
    calls.endEditSession = [s](const auto& at, const EditSessionID& session) {
        ProjectStoreIO::run([&] { endEditSession(*s, at, session); });
    };
    calls.editingReview = [s](const auto& at) { return ProjectStoreIO::run([&] { return editingReview(*s, at); }); };
    calls.reanalysisAvailable = [] { return false; };
    calls.storyReview = [s](const auto& at, const CutVariantID& id) {
        return ProjectStoreIO::run([&] { return storyCut(*s, at, id); });
    };
    calls.cleanupReview = [s](const auto& at, const CutVariantID& id) {
        return ProjectStoreIO::run([&] { return textCleanupReview(*s, at, id); });
    };
    calls.editHistory = [s](const auto& at, const EditingCutSnapshot& cut, const EditSessionID& session) {
        return ProjectStoreIO::run([&] { return editHistory(*s, at, cut.id, cut.revision, session); });
    };
    calls.previewCut = [s](const auto& at, const CutVariantID& id, bool) {
        return ProjectStoreIO::run([&] { return cutPreview(*s, at, id); });
    };
    calls.transcriptionEvidence = [s](const auto& at, const TranscriptVersionID& id) {
        return ProjectStoreIO::run([&] { return transcriptionEvidence(*s, at, id); });
    };
    return calls;
}

} // namespace morvane::test
