#pragma once

#include "MorvaneCore/Foundation/Error.h"

#include <string>

namespace morvane {

// A correction that cannot be saved, or stored corrections that do not fit
// their transcript. No message of its own: the application words each case.
class TranscriptCorrectionError final : public Error {
public:
    // In declaration order.
    enum class Case {
        // The caller's view of the transcript or of the correction revision is out of date.
        staleRevision,
        // The line, or the stored corrections, do not fit the transcript.
        invalidContext,
        // Editing is not enabled for the current review.
        editingUnavailable,
        // The new text is blank or holds a NUL character.
        invalidText,
    };

    explicit TranscriptCorrectionError(Case kase) : kase(kase) {}

    static std::string rawValue(Case kase);

    std::string typeName() const override { return "TranscriptCorrectionError"; }
    std::string caseName() const override { return rawValue(kase); }

    bool operator==(const TranscriptCorrectionError& other) const { return kase == other.kase; }

    Case kase;
};

} // namespace morvane
