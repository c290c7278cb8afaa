#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Transcription/UtteranceBoundary.h"
#include "MorvaneMedia/Layer/BlockingOperationCancellation.h"

namespace morvane {

// A read or decode that failed midway: the cancellation that interrupted it,
// or media that cannot be read as the boundary checks need.
[[noreturn]] inline void boundaryReadFailed(const BlockingOperationCancellation& cancellation) {
    if (cancellation.isCancelled()) throw CancellationError();
    throw UtteranceBoundaryError(UtteranceBoundaryError::Case::invalidMedia);
}

} // namespace morvane
