#pragma once

#include "MorvaneCore/Foundation/Error.h"

namespace morvane {

// Refusals of the local MP4 export and of the checks on its output. The cases
// carry no message: the interface words each one.
class LocalExportError final : public Error {
public:
    // In declaration order.
    enum class Case {
        approvalRequired,
        stalePlan,
        invalidDestination,
        invalidState,
        invalidOutput,
        sourceUnavailable,
        unsupportedVideoFormat,
    };

    explicit LocalExportError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "LocalExportError"; }
    std::string caseName() const override;
    bool operator==(const LocalExportError& other) const { return kase == other.kase; }

    Case kase;
};

} // namespace morvane
