#pragma once

#include "MorvaneCore/Transcription/TranscriptionProgress.h"

#include <string>

namespace morvane {

// What the project window's transcription panel shows for one progress record
// at one moment. Rebuilt on every update and every redraw; the elapsed and
// remaining times move with `now` (seconds since 1970) while the run works
// and freeze at its last update once it ended.
struct TranscriptionProgressPresentation {
    TranscriptionProgressPresentation(const TranscriptionProgress& progress, double now);

    std::string title;
    std::string detail;
    double fraction = 0;
    // The run still works: preparing, transcribing or saving.
    bool isActive = false;
};

} // namespace morvane
