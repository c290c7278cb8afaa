#pragma once

#include "MorvaneMac/Service/UserDefaults.h"

namespace morvane {

// How many clips the Doubao client sends at the same time: the one
// performance preference of the cloud settings window.
namespace DoubaoPerformancePreferences {

inline constexpr const char* concurrentRequestsKey = "DoubaoConcurrentRequests";

// 2 when nothing is stored; otherwise 1 for a stored number below 2 (text
// that is not a number counts as 0) and 2 for anything else.
int concurrentRequests(const UserDefaults& defaults);

} // namespace DoubaoPerformancePreferences

} // namespace morvane
