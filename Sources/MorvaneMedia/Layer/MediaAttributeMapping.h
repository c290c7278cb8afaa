#pragma once

// FFmpeg's colour enumerations under the names clips record them by
// (MediaAttributeNames). A value without a name there has no name here: it is
// recorded as absent rather than under a name that would mean something else.

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

std::optional<std::string> colorPrimariesName(AVColorPrimaries primaries);
std::optional<std::string> transferFunctionName(AVColorTransferCharacteristic transfer);
std::optional<std::string> yCbCrMatrixName(AVColorSpace matrix);

// The reverse direction, for tagging what is written: the value whose name is
// `name`, chosen so that a file tagged with it reads back under the same name.
// Nothing for a name no value carries.
std::optional<AVColorPrimaries> colorPrimariesValue(std::string_view name);
std::optional<AVColorTransferCharacteristic> transferFunctionValue(std::string_view name);
std::optional<AVColorSpace> yCbCrMatrixValue(std::string_view name);

} // namespace morvane
