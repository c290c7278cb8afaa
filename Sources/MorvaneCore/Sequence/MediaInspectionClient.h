#pragma once

#include "MorvaneCore/Foundation/Location.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceRelinkFailure.h"

#include <stop_token>
#include <string>

namespace morvane {

// Everything the core learns about a media file comes through this seam; the
// media layer implements it, tests fake it. Both calls block the calling
// thread and must be safe to make from several threads at once.
//
// A call throws CancellationError once `stop` is requested. Any other error
// means the file could not be inspected; when it is one of ours, its user
// message says why in words the user can read.
class MediaInspectionClient {
public:
    virtual ~MediaInspectionClient() = default;

    // A complete inspection of the file as it is at the time of the call.
    virtual SourceClipImport inspect(const Location& location, std::stop_token stop) = 0;

    // May answer with an earlier inspection of the same file when the
    // implementation knows the file has not changed since.
    virtual SourceClipImport inspectForReuse(const Location& location, std::stop_token stop) {
        return inspect(location, std::move(stop));
    }
};

// What a person is told when a file could not be inspected for a reason
// this program did not word itself: the same sentence a relink shows for a
// file it cannot read.
inline std::string uninspectableFileSentence() {
    return *SourceRelinkFailure(SourceRelinkFailure::Case::candidateUnavailable).userMessage();
}

} // namespace morvane
