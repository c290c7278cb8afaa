#pragma once

#include "MorvaneCore/Transcription/TranscriptionProgress.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace morvane {

// An error reported under an error domain with a numeric code, the way the
// media layer reports what went wrong with a file. Errors of the media layer
// use TranscriptionFailureReason::mediaErrorDomain, which makes a clip's
// failure a media error; any other domain is kept as it is.
class DomainCodedError {
public:
    virtual ~DomainCodedError() = default;
    virtual std::string errorDomain() const = 0;
    virtual int64_t errorCode() const = 0;
};

// Turns the error that kept a clip's audio from a run into a
// TranscriptionClipFailure, and a failure into the sentence the creator
// reads. Neither direction fails. The sentences name the clip's file, so they
// belong in the progress record and on screen, never in a log.
namespace TranscriptionFailureReason {

inline constexpr const char* mediaErrorDomain = "AVFoundationErrorDomain";

// `file` is the clip's local path; only its last component is kept.
//  - A TranscriptionFailure: kind transcription with that failure.
//  - A file-system error (std::system_error, std::filesystem::filesystem_error
//    in the generic or system category): no such file is fileNotFound,
//    EACCES and EPERM are permissionDenied, both without domain and code;
//    any other code is other with the category's name as domain.
//  - A DomainCodedError: mediaError in the media domain, else other, both
//    with its domain and code.
//  - Another error of ours: other, with its type name as domain and the first
//    number of its payload as code (0 when it has none). Anything else is
//    other without domain or code.
TranscriptionClipFailure classify(const std::exception_ptr& error, const std::optional<std::string>& file);

// "Audio could not be extracted[ from <file>]" and the kind's reason, e.g.
// "Audio could not be extracted from b.mov: the source file was not found."
std::string describe(const TranscriptionClipFailure& failure);
std::string describe(const std::exception_ptr& error, const std::optional<std::string>& file);

} // namespace TranscriptionFailureReason

} // namespace morvane
