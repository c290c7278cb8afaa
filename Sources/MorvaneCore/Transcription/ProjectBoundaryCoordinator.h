#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Editing/EditHistory.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/Transcription/UtteranceBoundary.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace morvane {

// Moves or restores the outer ends of one line in one cut, as one logged
// creator edit. Snapping reads media and may take a while, so it runs between
// a read and a write rather than inside one transaction; the write checks the
// stored state again, and nothing is written before it.
class ProjectBoundaryCoordinator {
public:
    ProjectBoundaryCoordinator(ProjectPackageStore store, std::shared_ptr<UtteranceBoundaryClient> client)
        : store_(std::move(store)), client_(std::move(client)) {}

    // Blocks inside the caller's task: the read and the write run on the store
    // queue, the request and the snapping on the calling thread, one range at
    // a time. `startUS` is the new start of the line's first range and `endUS`
    // the new end of its last range, each the transcript's value when absent;
    // with neither, the line's transcript ends are restored. Returns the
    // edited cut, which is the cut unchanged when nothing would change.
    //
    // Throws CreatorCutError staleRevision (the caller's view of the cut or
    // of the current creator cut is old, or the cut is not a current one) and
    // invalidContext (an unknown line, or its clip is not in the sequence);
    // UtteranceBoundaryError unsupportedCurrentShape (before any snapping),
    // invalidBoundary (requested or snapped ends that are not an outer trim)
    // and sourceChanged (the sequence or the line's ranges changed meanwhile);
    // CancellationError when the task is stopped; the client's own errors
    // unchanged; and the errors of the inclusion edit.
    EditingCutSnapshot adjust(const std::filesystem::path& packageURL, const CutVariantID& cutID,
                              int64_t expectedRevision, const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                              const UtteranceID& utteranceID, std::optional<int64_t> startUS,
                              std::optional<int64_t> endUS, const EditSessionID& session) const;

    // The line's transcript ranges with the first start and the last end
    // replaced where given; UtteranceBoundaryError invalidBoundary unless the
    // result is an allowed reshaping of `original`.
    static std::vector<SourceMediaRange> requestedRanges(const std::vector<SourceMediaRange>& original,
                                                         std::optional<int64_t> startUS, std::optional<int64_t> endUS);

    // Has the client snap every range in order, inner ones too, testing for
    // cancellation between two ranges. A clip that is not a member of
    // `sequence` is CreatorCutError invalidContext; the results are not
    // checked here.
    std::vector<SourceMediaRange> snapRanges(const RecordingSequence& sequence,
                                             const std::vector<SourceMediaRange>& original,
                                             const std::vector<SourceMediaRange>& requested) const;

    const ProjectPackageStore& store() const { return store_; }
    const std::shared_ptr<UtteranceBoundaryClient>& client() const { return client_; }

private:
    ProjectPackageStore store_;
    std::shared_ptr<UtteranceBoundaryClient> client_;
};

} // namespace morvane
