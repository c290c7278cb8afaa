#pragma once

#include "MorvaneCore/Foundation/Error.h"

#include <string>
#include <utility>

namespace morvane {

// A media file the program cannot use, and why: the media adapters' error.
// Its message is "<file name>: <reason>", e.g. "clip 7.mov: Missing movie
// duration."; its id is the bare type name, so no file name reaches an id.
class MediaInspectionError final : public Error {
public:
    MediaInspectionError(std::string filename, std::string reason,
                         std::optional<std::error_code> systemError = std::nullopt)
        : filename(std::move(filename)), reason(std::move(reason)), systemError(systemError) {}

    std::string typeName() const override { return "MediaInspectionError"; }
    std::optional<std::string> userMessage() const override { return filename + ": " + reason; }
    std::optional<std::error_code> underlyingSystemError() const override { return systemError; }

    // The last path component of the file concerned.
    std::string filename;
    // A fixed sentence of the adapter that refused the file, or the text of
    // the failure underneath.
    std::string reason;
    // The operating-system failure behind the refusal, e.g. a missing file.
    std::optional<std::error_code> systemError;
};

} // namespace morvane
