#pragma once

#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Transcription/TranscriptionProgress.h"

#include <string>

namespace morvane {

// The fixed wording of model values that several windows show. Each function
// takes one value and returns its looked-up text; none fails.
namespace ReviewPresentation {

// Why the audio of one clip could not be obtained, naming the clip.
std::string clipFailure(const TranscriptionClipFailure& failure);
// The word for a clip file's availability.
std::string availability(SourceClipLocation::Availability availability);

} // namespace ReviewPresentation

} // namespace morvane
