#pragma once

#include "MorvaneCore/Foundation/Error.h"

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Malformed or missing review data of a transcript. It carries no message:
// the application words each case where it shows it.
class TranscriptReviewError final : public Error {
public:
    // In declaration order.
    enum class Case {
        // The project has no current transcript or no current sequence.
        noTranscript,
        // Stored review data does not fit together or is malformed.
        inconsistentContext,
        // A row's media cannot be played (raised by playback, not the store).
        sourceUnavailable,
    };

    explicit TranscriptReviewError(Case kase) : kase(kase) {}

    static std::string rawValue(Case kase);

    std::string typeName() const override { return "TranscriptReviewError"; }
    std::string caseName() const override { return rawValue(kase); }

    bool operator==(const TranscriptReviewError& other) const { return kase == other.kase; }

    Case kase;
};

} // namespace morvane
