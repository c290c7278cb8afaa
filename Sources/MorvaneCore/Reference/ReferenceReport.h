#pragma once

#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/Reference/ReferenceReconstruction.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// One media file named by a report.
struct ReferenceMediaIdentity {
    std::string id;
    std::string path;
    std::string sha256;
    int64_t durationUS = 0;

    nlohmann::ordered_json json() const;
    static ReferenceMediaIdentity fromJSON(const nlohmann::json& value);
    bool operator==(const ReferenceMediaIdentity&) const = default;
};

// One entry of a report's review log.
struct ReferenceReviewDecision {
    int64_t segment = 0;
    ReferenceMatch::Review decision = ReferenceMatch::Review::unreviewed;
    // Written in the stored time form (milliseconds, UTC).
    Timestamp timestamp;

    nlohmann::ordered_json json() const;
    static ReferenceReviewDecision fromJSON(const nlohmann::json& value);
    bool operator==(const ReferenceReviewDecision&) const = default;
};

// The reviewable result of reconstructing a final from its sources. Never
// changed in place: `reviewing` returns the next revision.
class ReferenceReport {
public:
    // A version 2 report at revision 1 with an empty log. `newID` gives the
    // report's UUID text (a random one by default), kept upper-case. Throws
    // ReferenceError invalidReport when a segment is already reviewed or the
    // report does not validate.
    ReferenceReport(ReferenceMediaIdentity final, std::vector<ReferenceMediaIdentity> sources,
                    std::vector<ReferenceMatch> matches, const std::function<std::string()>& newID = {});

    int64_t version() const { return version_; }
    const std::string& id() const { return id_; }
    int64_t revision() const { return revision_; }
    const std::string& configuration() const { return configuration_; }
    const ReferenceMediaIdentity& final() const { return final_; }
    const std::vector<ReferenceMediaIdentity>& sources() const { return sources_; }
    const std::vector<ReferenceMatch>& matches() const { return matches_; }
    const std::vector<ReferenceReviewDecision>& decisions() const { return decisions_; }

    // Throws ReferenceError invalidReport at the first rule that fails.
    void validate() const;

    // The next revision with `decision` recorded for the segment at `now()`
    // (floored to the millisecond, so a written report reads back equal).
    // Throws ReferenceError invalidReview (index, refused confirmation) or
    // invalidReport; this report is never changed.
    ReferenceReport reviewing(int64_t segment, ReferenceMatch::Review decision, const Clock& now = systemNow) const;

    nlohmann::ordered_json json() const;
    // Compact, keys in declaration order. Throws JSONWriteError.
    std::string encoded() const;
    // Checks types only (JSONReadError); call `validate` on the result.
    static ReferenceReport fromJSON(const nlohmann::json& value);
    static ReferenceReport decode(std::string_view text);

    bool operator==(const ReferenceReport&) const = default;

private:
    ReferenceReport() = default;

    int64_t version_ = 2;
    std::string id_;
    int64_t revision_ = 1;
    std::string configuration_;
    ReferenceMediaIdentity final_;
    std::vector<ReferenceMediaIdentity> sources_;
    std::vector<ReferenceMatch> matches_;
    std::vector<ReferenceReviewDecision> decisions_;
};

} // namespace morvane
