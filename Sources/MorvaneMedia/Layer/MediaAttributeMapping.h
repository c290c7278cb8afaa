#pragma once

// FFmpeg's colour enumerations under the names clips record them by
// (MediaAttributeNames). A value without a name there has no name here: it is
// recorded as absent rather than under a name that would mean something else.

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <optional>
#include <string>

namespace morvane {

std::optional<std::string> colorPrimariesName(AVColorPrimaries primaries);
std::optional<std::string> transferFunctionName(AVColorTransferCharacteristic transfer);
std::optional<std::string> yCbCrMatrixName(AVColorSpace matrix);

} // namespace morvane
