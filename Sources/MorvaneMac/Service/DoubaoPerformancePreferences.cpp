/*
 * Reads the stored concurrency preference and limits it to 1 or 2, giving 2 when nothing is
 * stored.
 */
#include "MorvaneMac/Service/DoubaoPerformancePreferences.h"

namespace morvane::DoubaoPerformancePreferences {

int concurrentRequests(const UserDefaults& defaults) {
    const auto stored = defaults.integer(concurrentRequestsKey);
    if (!stored) return 2;
    return *stored < 2 ? 1 : 2;
}

} // namespace morvane::DoubaoPerformancePreferences
