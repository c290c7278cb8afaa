/*
 * Sorts the error that stopped a clip's audio extraction into a TranscriptionClipFailure and turns
 * that failure into a sentence for the creator. classify rethrows the captured exception and
 * matches it from most to least specific: TranscriptionFailure, other errors of ours,
 * DomainCodedError, std::system_error, then anything else. It then keeps only the last component
 * of the clip's path. describe builds the sentence from the kind, adding the filename, code,
 * domain or the failure's own message as the kind calls for.
 */
#include "MorvaneCore/Transcription/TranscriptionFailureReason.h"

#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Foundation/Numbers.h"

#include <cerrno>
#include <string_view>
#include <system_error>

namespace morvane::TranscriptionFailureReason {

namespace {

using Kind = TranscriptionClipFailure::Kind;

// Only kind, domain and code are set here; the transcription and filename fields are filled
// afterwards by the callers that know them.
TranscriptionClipFailure failure(Kind kind, std::optional<std::string> domain = std::nullopt,
                                 std::optional<int64_t> code = std::nullopt) {
    return TranscriptionClipFailure{kind, std::nullopt, std::nullopt, std::move(domain), code};
}

TranscriptionClipFailure domainFailure(std::string domain, int64_t code) {
    // Only the exact media domain text makes a media error; any other domain keeps kind other,
    // with its domain and code both kept.
    const Kind kind = domain == mediaErrorDomain ? Kind::mediaError : Kind::other;
    return failure(kind, std::move(domain), code);
}

TranscriptionClipFailure systemFailure(const std::error_code& code) {
    // Categories are compared by address because each category is one object; only the generic and
    // system categories hold errno-style values to test against ENOENT, EACCES and EPERM.
    const bool fileSystem = &code.category() == &std::generic_category() || &code.category() == &std::system_category();
    if (fileSystem && code.value() == ENOENT) return failure(Kind::fileNotFound);
    if (fileSystem && (code.value() == EACCES || code.value() == EPERM)) return failure(Kind::permissionDenied);
    // Other codes keep the category's name as domain, for example EIO in the generic category
    // becomes other with domain "generic".
    return failure(Kind::other, code.category().name(), code.value());
}

// The error's kind and its domain and code where the kind keeps them.
TranscriptionClipFailure classifyError(const std::exception_ptr& error) {
    // A null pointer has nothing to rethrow, so it is plain other without domain or code.
    if (!error) return failure(Kind::other);
    try {
        std::rethrow_exception(error);
    } catch (const TranscriptionFailure& transcription) {
        TranscriptionClipFailure result = failure(Kind::transcription);
        result.transcription = transcription;
        return result;
    } catch (const Error& ours) {
        // A missing or unreadable file reads as such whichever layer noticed it.
        if (const auto system = ours.underlyingSystemError()) {
            const TranscriptionClipFailure result = systemFailure(*system);
            // Only fileNotFound and permissionDenied stop here; any other system code falls
            // through, so the domain-coded or payload classification below wins over a bare
            // category name.
            if (result.kind != Kind::other) return result;
        }
        if (const auto* coded = dynamic_cast<const DomainCodedError*>(&ours)) {
            return domainFailure(coded->errorDomain(), coded->errorCode());
        }
        const auto numbers = ours.numericPayload();
        // The code falls back to 0 when the payload is empty or its first entry does not parse as
        // an integer.
        const auto code = numbers.empty() ? std::nullopt : parseInt64(numbers.front());
        return failure(Kind::other, ours.typeName(), code.value_or(0));
    } catch (const DomainCodedError& coded) {
        // Reached only for a DomainCodedError that is not an Error; one that is was matched above
        // through the dynamic_cast.
        return domainFailure(coded.errorDomain(), coded.errorCode());
    } catch (const std::system_error& system) {
        return systemFailure(system.code());
    } catch (...) {
        return failure(Kind::other);
    }
}

} // namespace

TranscriptionClipFailure classify(const std::exception_ptr& error, const std::optional<std::string>& file) {
    TranscriptionClipFailure result = classifyError(error);
    // Only the last path component is kept, for example "/clips/b.mov" becomes "b.mov".
    if (file) result.filename = lastPathComponent(*file);
    return result;
}

std::string describe(const TranscriptionClipFailure& failure) {
    std::string sentence = "Audio could not be extracted";
    if (failure.filename) sentence += " from " + *failure.filename;
    // An absent code prints as 0, so a media error without a code reads "(media error 0)".
    const std::string code = std::to_string(failure.code.value_or(0));
    switch (failure.kind) {
    case Kind::fileNotFound: return sentence + ": the source file was not found.";
    case Kind::permissionDenied: return sentence + ": the source file could not be read (permission denied).";
    // The domain is the platform's, not the creator's concern.
    case Kind::mediaError: return sentence + " (media error " + code + ").";
    case Kind::transcription: {
        // A transcription kind without a stored failure, or a failure without a message, ends with
        // "transcription failed.".
        const auto message = failure.transcription ? failure.transcription->userMessage() : std::nullopt;
        return sentence + ": " + message.value_or("transcription failed.");
    }
    // A missing domain prints as "unknown", for example "Audio could not be extracted (unknown
    // error 0).".
    case Kind::other: return sentence + " (" + failure.domain.value_or("unknown") + " error " + code + ").";
    }
    // Reached only for a kind outside the switch's cases.
    return sentence + ".";
}

std::string describe(const std::exception_ptr& error, const std::optional<std::string>& file) {
    return describe(classify(error, file));
}

} // namespace morvane::TranscriptionFailureReason
