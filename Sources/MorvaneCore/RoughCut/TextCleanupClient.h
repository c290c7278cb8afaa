#pragma once

#include "MorvaneCore/RoughCut/TextCleanupResponse.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <functional>
#include <string_view>

namespace morvane {

// The seam behind which the text-cleanup provider sits. The calling rules of
// the other provider seams hold: the call blocks, takes its cancellation and
// task-local values (the usage recorder, the operation ticket) from the
// calling task, ends a noticed cancellation with an unwrapped
// CancellationError, and must be safe to call from any thread.
class TextCleanupClient {
public:
    // Keeps the provider's raw answer bytes; each call replaces the kept
    // answer. May be called from any thread; its error is the client's to
    // pass on.
    using SaveRaw = std::function<void(std::string_view bytes)>;

    virtual ~TextCleanupClient() = default;

    // Asks the provider for the passages of the input's rows to keep.
    // `saveRaw` receives every raw answer as soon as it arrives.
    virtual TextCleanupResponse cleanup(const TakeAnalysisInput& input, const SaveRaw& saveRaw) = 0;
};

} // namespace morvane
