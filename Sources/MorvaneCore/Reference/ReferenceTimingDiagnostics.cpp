/*
 * Finds sources whose rate-1.0 placements drift at a steady slope, which the report uses to refuse
 * confirmations. `suspectedRates` keeps strong, visually close rate-1.0 placements as anchors
 * grouped by source. It takes slopes between anchor pairs 1 to 5 seconds apart in the final and
 * reports a source when the median slope is clearly off 1.0 and the slopes agree closely.
 */
#include "MorvaneCore/Reference/ReferenceTimingDiagnostics.h"

#include "MorvaneCore/JSON/JSONReader.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace morvane {

nlohmann::ordered_json ReferenceRateEvidence::json() const {
    nlohmann::ordered_json object;
    object["sourceID"] = sourceID;
    object["sourceSecondsPerFinalSecond"] = sourceSecondsPerFinalSecond;
    object["supportingPairs"] = supportingPairs;
    object["anchors"] = anchors;
    return object;
}

ReferenceRateEvidence ReferenceRateEvidence::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    return {requiredString(value, "sourceID"), requiredDouble(value, "sourceSecondsPerFinalSecond"),
            requiredInt64(value, "supportingPairs"), requiredInt64(value, "anchors")};
}

namespace ReferenceTimingDiagnostics {

std::vector<ReferenceRateEvidence> suspectedRates(const std::vector<ReferenceMatch>& matches) {
    // std::map keeps the groups in ascending id order, the result's order.
    std::map<std::string, std::vector<const ReferenceMatch*>> groups;
    for (const auto& match : matches) {
        if (!match.sourceID || !match.sourceStartUS) continue;
        if (match.playbackRate && *match.playbackRate != 1.0) continue;
        // Written negated so that a NaN score or distance drops the match.
        if (!(match.audioScore >= 0.8f)) continue;
        if (!match.visualDistance || !(*match.visualDistance < 0.08)) continue;
        groups[*match.sourceID].push_back(&match);
    }

    std::vector<ReferenceRateEvidence> result;
    for (auto& [sourceID, anchors] : groups) {
        std::stable_sort(anchors.begin(), anchors.end(), [](const ReferenceMatch* a, const ReferenceMatch* b) {
            return a->finalStartUS < b->finalStartUS;
        });
        std::vector<double> slopes;
        for (size_t a = 0; a < anchors.size(); ++a) {
            for (size_t b = a + 1; b < anchors.size(); ++b) {
                double dt = static_cast<double>(anchors[b]->finalStartUS) - static_cast<double>(anchors[a]->finalStartUS);
                // Anchors are sorted by final start, so once one partner is over 5 s away every
                // later one is too.
                if (dt > 5'000'000) break;
                if (dt < 1'000'000) continue;
                double slope =
                    (static_cast<double>(*anchors[b]->sourceStartUS) - static_cast<double>(*anchors[a]->sourceStartUS)) / dt;
                // The slope is source seconds per final second: anchors 2 s apart in the final and
                // 2.2 s apart in the source give 1.1.
                if (slope > 0.5 && slope < 2.0) slopes.push_back(slope);
            }
        }
        if (slopes.size() < 20) continue;
        std::sort(slopes.begin(), slopes.end());
        const size_t n = slopes.size();
        // Median and interquartile spread by index: with 20 slopes, slopes[10] and slopes[15]
        // minus slopes[5]. A median of 1.1 with spread 0.02 is reported; a median of 1.03 is not.
        const double median = slopes[n / 2];
        const double spread = slopes[(3 * n) / 4] - slopes[n / 4];
        if (std::fabs(median - 1.0) > 0.05 && spread < 0.04) {
            result.push_back({sourceID, median, static_cast<int64_t>(n), static_cast<int64_t>(anchors.size())});
        }
    }
    return result;
}

} // namespace ReferenceTimingDiagnostics

} // namespace morvane
