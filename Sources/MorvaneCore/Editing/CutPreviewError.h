#pragma once

#include "MorvaneCore/Foundation/Error.h"

namespace morvane {

// Why a cut cannot be previewed, or why a viewing does not count.
class CutPreviewError final : public Error {
public:
    // In declaration order.
    enum class Case {
        emptyPlan,
        sourceUnavailable,
        stalePlan,
        incompletePlayback,
        invalidPlayback,
    };

    explicit CutPreviewError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "CutPreviewError"; }
    std::string caseName() const override;
    // The sentence the interface shows for the case.
    std::optional<std::string> userMessage() const override;
    bool operator==(const CutPreviewError& other) const { return kase == other.kase; }

    Case kase;
};

} // namespace morvane
