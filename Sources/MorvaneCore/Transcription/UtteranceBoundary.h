#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include <optional>
#include <string>
#include <vector>

namespace morvane {

// A boundary adjustment that cannot be made. No message of its own: the
// window words each case.
class UtteranceBoundaryError final : public Error {
public:
    // In declaration order.
    enum class Case { invalidBoundary, unsupportedCurrentShape, invalidMedia, sourceChanged };

    explicit UtteranceBoundaryError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "UtteranceBoundaryError"; }
    std::string caseName() const override;
    bool operator==(const UtteranceBoundaryError& other) const { return kase == other.kase; }

    Case kase;
};

// The two rules of boundary adjustment. Only an utterance's first start may
// move later and only its last end earlier; every inner boundary stays where
// the transcript puts it and no range may vanish.
namespace UtteranceBoundaryPlan {

// Throws invalidBoundary unless `adjusted` is an allowed reshaping of
// `original` (which must not be empty).
void validate(const std::vector<SourceMediaRange>& adjusted, const std::vector<SourceMediaRange>& original);

// The utterance's part of `plan`; throws unsupportedCurrentShape when that
// part is not an allowed reshaping of `original` (absent from the cut, or
// cut in two inside one of its ranges).
std::vector<SourceMediaRange> current(const std::vector<SourceMediaRange>& plan,
                                      const std::vector<SourceMediaRange>& original);

} // namespace UtteranceBoundaryPlan

// One adjustment on its way to the store.
struct BoundaryAdjustment {
    // The sequence revision the adjustment was computed against.
    RecordingSequence sequence;
    // The utterance's ranges in the transcript.
    std::vector<SourceMediaRange> original;
    // An allowed reshaping of `original`.
    std::vector<SourceMediaRange> adjusted;
    bool operator==(const BoundaryAdjustment&) const = default;
};

// Moves requested ends to positions the media can be cut at cleanly.
//
// Blocking: call it off the interface thread. Cancellation is read from the
// calling task's context (TaskContext::checkCancellation()) and ends the call
// with an unwrapped CancellationError. Any other error reaches the caller
// unchanged; the caller checks every result again.
class UtteranceBoundaryClient {
public:
    virtual ~UtteranceBoundaryClient() = default;
    // `original` is one range of the utterance as the transcript gives it,
    // `requested` the corresponding range the creator asks for (same clip,
    // inside `original`); the result lies on the same clip.
    virtual SourceMediaRange snap(const SequenceMember& source, const SourceMediaRange& original,
                                  const SourceMediaRange& requested) = 0;
};

} // namespace morvane
