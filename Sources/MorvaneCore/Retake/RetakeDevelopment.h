#pragma once

// Measured retake removals and the development writer that turns a list of
// them into an unapproved AI cut in a copy of a project package.

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Retake/RetakeBoundary.h"
#include "MorvaneCore/Retake/RetakeChain.h"
#include "MorvaneCore/RoughCut/AnalysisRequestUsage.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace morvane {

// One earlier attempt of a retake whose removal the policy accepted and whose
// cut points were measured: the details of a "verified_local_retake"
// recommendation.
struct RetakeMeasuredRemoval {
    static constexpr const char* reasonCode = "verified_local_retake";

    RetakeWindow window;
    RetakeChain chain;
    // Index into the removals of RetakePolicy::evaluate(chain, window).
    int64_t attempt = 0;
    RetakeBoundaryEvidence boundary;
};

// {"attempt", "boundary", "chain", "window"}, every key required.
nlohmann::json encodeRetakeMeasuredRemoval(const RetakeMeasuredRemoval& value);
RetakeMeasuredRemoval decodeRetakeMeasuredRemoval(const nlohmann::json& value);

// Writes measured removals into its own copy of a project; the source package
// is never written. Development machinery: nothing in the application
// reaches it.
class RetakeDevelopmentSession {
public:
    static constexpr const char* evidenceVersion = "retake-development-v1";

    // Copies `source` into a new package at `destination` and opens the copy.
    // Throws RetakeError unsafeRemoval when both name the same package, and
    // the store's errors.
    RetakeDevelopmentSession(const std::filesystem::path& source, const std::filesystem::path& destination,
                             ProjectPackageStore store = ProjectPackageStore());

    // Stores the removals as one ready, unapproved AI clean cut of a new run
    // and moves the project's pointers to it, all in one transaction; returns
    // the cut as read back. Nothing is written when any check fails. Throws
    // RetakeError, the policy's errors, and the store's and database's.
    CleanCutSnapshot materialize(const std::vector<RetakeMeasuredRemoval>& removals,
                                 const std::vector<AnalysisRequestUsage>& usage) const;

    const std::filesystem::path& package() const { return package_; }

private:
    ProjectPackageStore store_;
    std::filesystem::path package_;
};

} // namespace morvane
