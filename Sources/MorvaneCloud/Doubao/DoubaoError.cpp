/*
 * Turns each DoubaoError case into its case name, numeric payload and user message. Provider
 * status text passes through numericCharacters first, so a message shows only the characters that
 * ICU classes as having a numeric type.
 */
#include "MorvaneCloud/Doubao/DoubaoError.h"

#include "MorvaneCore/Foundation/Numbers.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace morvane {

namespace {

// The characters of the text that have a Unicode numeric type, in order;
// invalid UTF-8 contributes nothing.
std::string numericCharacters(const std::string& text) {
    std::string kept;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (offset < length) {
        const int32_t start = offset;
        UChar32 c;
        U8_NEXT(text.data(), offset, length, c);
        // U8_NEXT has already stepped past the invalid bytes, so the loop still advances.
        if (c < 0) continue;
        // Appends the scalar's original bytes. For example, "code-45x" keeps "45", and numerals
        // outside ASCII are kept as well.
        if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) kept.append(text, start, offset - start);
    }
    return kept;
}

} // namespace

std::string DoubaoError::caseName() const {
    switch (kase) {
    case Case::requestFailed: return "requestFailed";
    case Case::providerStatus: return "providerStatus";
    case Case::credentialRequired: return "credentialRequired";
    case Case::invalidOutput: return "invalidOutput";
    }
    // Only a Case value outside the enumerators gets here.
    return {};
}

std::string DoubaoError::statusDigits() const { return numericCharacters(status); }

std::vector<std::string> DoubaoError::numericPayload() const {
    // Only requestFailed carries a number; the other cases report an empty payload.
    if (kase == Case::requestFailed) return {decimalText(httpStatus)};
    return {};
}

std::optional<std::string> DoubaoError::userMessage() const {
    switch (kase) {
    case Case::requestFailed:
        return "Doubao request failed (HTTP " + decimalText(httpStatus) + "). No automatic retry was made.";
    case Case::providerStatus:
        return "Doubao transcription failed (status " + numericCharacters(status) + "). No automatic retry was made.";
    case Case::credentialRequired: return "Save a Doubao speech API key in Cloud Settings.";
    case Case::invalidOutput:
        return "Doubao returned inconsistent transcript evidence. Existing results are unchanged.";
    }
    return std::nullopt;
}

} // namespace morvane
