/*
 * Moves the outer ends of one transcript line within one cut in three separate phases. First, one
 * store read confirms that the caller's view of the cut and of the creator-cut pointer is current,
 * and it captures the line's transcript ranges and the sequence they belong to. Next, on the
 * calling thread, the requested ranges are built and the client snaps each one, with cancellation
 * checks between the steps. Finally, one write transaction hands the snapped ranges to the
 * creator-inclusion edit, which checks the stored state again before anything is written.
 */
#include "MorvaneCore/Transcription/ProjectBoundaryCoordinator.h"

#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Editing/CreatorCutPersistence.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditingReview.h"

#include <algorithm>

namespace morvane {

namespace {

// Shared exit for every rejected request in requestedRanges; being noreturn, it can end a branch
// without a value.
[[noreturn]] void invalidBoundary() { throw UtteranceBoundaryError(UtteranceBoundaryError::Case::invalidBoundary); }

// What the read establishes: the sequence revision the snapping works
// against and the line's transcript ranges.
struct BoundaryReading {
    // The sequence the review was built on: snapRanges looks each range's clip up among its
    // members, and the write compares it with what is stored then.
    RecordingSequence sequence;
    // The line's ranges as the transcript review reports them; both validate calls in adjust
    // measure their ranges against these.
    std::vector<SourceMediaRange> original;
};

// Any mismatch between the caller's expectations and the stored review is staleRevision, checked
// before the line is looked up.
BoundaryReading readBoundary(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                             const CutVariantID& cutID, int64_t expectedRevision,
                             const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                             const UtteranceID& utteranceID) {
    const EditingReviewSnapshot review = editingReview(store, packageURL);
    const auto stale = [] { throw CreatorCutError(CreatorCutError::Case::staleRevision); };
    // Two absent pointers match, so a caller expecting no creator cut passes only while there is
    // none.
    if (review.currentCreatorID != expectedCurrentCreatorCutID) stale();
    // Only the cuts the current pointers name can be edited; an earlier cut
    // is a stale view.
    const auto cut = std::find_if(review.cuts.begin(), review.cuts.end(),
                                  [&](const EditingCutSnapshot& candidate) { return candidate.id == cutID; });
    // A cut that is missing and one at another revision are refused alike.
    if (cut == review.cuts.end() || cut->revision != expectedRevision) stale();

    const auto row =
        std::find_if(review.review.rows.begin(), review.review.rows.end(), [&](const TranscriptReviewRow& candidate) {
            // Rows without an utterance never compare equal to an id, so a non-speech row is never
            // picked.
            return candidate.utteranceID == utteranceID.rawValue;
        });
    if (row == review.review.rows.end()) throw CreatorCutError(CreatorCutError::Case::invalidContext);
    // Refused before any media is read.
    UtteranceBoundaryPlan::current(cut->ranges, row->ranges);
    return {review.review.sequence, row->ranges};
}

} // namespace

// Example: one range [1000, 5000] with startUS 1500 and no end gives [1500, 5000]; ranges [0, 100]
// and [200, 300] with startUS 50 and endUS 250 give [50, 100] and [200, 250].
std::vector<SourceMediaRange> ProjectBoundaryCoordinator::requestedRanges(const std::vector<SourceMediaRange>& original,
                                                                          std::optional<int64_t> startUS,
                                                                          std::optional<int64_t> endUS) {
    if (original.empty()) invalidBoundary();
    // With one range, front and back are the same element, so the new end must bound the new start
    // and lastStart takes the new start; otherwise the second check would test the old start.
    const bool single = original.size() == 1;
    const SourceMediaRange& first = original.front();
    const SourceMediaRange& last = original.back();

    const int64_t newStart = startUS.value_or(first.startUS);
    const int64_t firstEnd = single && endUS ? *endUS : first.endUS;
    // The start must be non-negative and fall before its range's end; startUS 5000 against an end
    // of 5000 is refused.
    if (!(0 <= newStart && newStart < firstEnd)) invalidBoundary();
    const int64_t lastStart = single ? newStart : last.startUS;
    const int64_t lastEnd = endUS.value_or(last.endUS);
    if (!(0 <= lastStart && lastStart < lastEnd)) invalidBoundary();

    // Inner ranges are copied unchanged; only the first start and the last end move.
    std::vector<SourceMediaRange> requested = original;
    requested.front() = {first.sourceClipID, newStart, firstEnd};
    requested.back() = {last.sourceClipID, lastStart, lastEnd};
    UtteranceBoundaryPlan::validate(requested, original);
    return requested;
}

std::vector<SourceMediaRange>
ProjectBoundaryCoordinator::snapRanges(const RecordingSequence& sequence, const std::vector<SourceMediaRange>& original,
                                       const std::vector<SourceMediaRange>& requested) const {
    std::vector<SourceMediaRange> snapped;
    snapped.reserve(original.size());
    for (size_t i = 0; i < original.size(); ++i) {
        // No check before the first range, because adjust checks just before calling.
        if (i > 0) TaskContext::checkCancellation();
        const auto member =
            std::find_if(sequence.members.begin(), sequence.members.end(),
                         [&](const SequenceMember& m) { return m.source.id == original[i].sourceClipID; });
        if (member == sequence.members.end()) throw CreatorCutError(CreatorCutError::Case::invalidContext);
        // requested.at throws std::out_of_range when `requested` is shorter than `original`.
        snapped.push_back(client_->snap(*member, original[i], requested.at(i)));
    }
    return snapped;
}

EditingCutSnapshot ProjectBoundaryCoordinator::adjust(const std::filesystem::path& packageURL,
                                                      const CutVariantID& cutID, int64_t expectedRevision,
                                                      const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                                      const UtteranceID& utteranceID, std::optional<int64_t> startUS,
                                                      std::optional<int64_t> endUS,
                                                      const EditSessionID& session) const {
    const BoundaryReading reading = ProjectStoreIO::run([&] {
        return readBoundary(store_, packageURL, cutID, expectedRevision, expectedCurrentCreatorCutID, utteranceID);
    });

    const std::vector<SourceMediaRange> requested = requestedRanges(reading.original, startUS, endUS);
    // Checked before snapping, the step that reads media.
    TaskContext::checkCancellation();
    const std::vector<SourceMediaRange> snapped = snapRanges(reading.sequence, reading.original, requested);
    // The snapped ends are checked against the transcript ranges again, because the client may
    // move them.
    UtteranceBoundaryPlan::validate(snapped, reading.original);
    TaskContext::checkCancellation();

    // The boundary travels as an inclusion target that keeps the line included. It carries the
    // sequence and ranges that were read, so the write can tell whether they changed in the
    // meantime.
    CreatorInclusionTarget target;
    target.utteranceID = utteranceID;
    target.included = true;
    target.boundary = BoundaryAdjustment{reading.sequence, reading.original, snapped};
    const CreatorEditRequest request{cutID, expectedRevision, expectedCurrentCreatorCutID, session};
    // The inclusion body checks the revision, the pointers, the sequence and
    // the line's ranges again against what is stored now.
    return ProjectStoreIO::run([&] {
        return store_.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
            return applyCreatorInclusion(database, store_, project, request, target);
        });
    });
}

} // namespace morvane
