#pragma once

#include "MorvaneCore/Foundation/Error.h"

#include <optional>
#include <string>

namespace morvane {

// Why a file could not be confirmed as a clip's recording (relinking and
// availability checks). Cases compare by case alone.
class SourceRelinkFailure final : public Error {
public:
    enum class Case {
        sourceClipNotFound,
        candidateUnavailable,
        fingerprintAlgorithmCannotBeCompared,
        fingerprintMismatch,
        metadataMismatch,
        invalidStoredRelink,
    };

    explicit SourceRelinkFailure(Case kase) : kase(kase) {}
    std::string typeName() const override { return "SourceRelinkFailure"; }
    std::string caseName() const override;
    std::optional<std::string> userMessage() const override;
    bool operator==(const SourceRelinkFailure& other) const { return kase == other.kase; }

    Case kase;
};

} // namespace morvane
