#pragma once

#include "MorvaneCloudTests/Support/MemoryCloudSettings.h"
#include "MorvaneMac/Service/ServiceGraph.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "Support/TestSupport.h"

#include <memory>

namespace morvane::test {

// A service graph that never reaches a keyring or a peer: cloud settings and
// preferences live in memory, and the revocation marker lies in `folder`.
inline std::shared_ptr<ServiceGraph> offlineServiceGraph(
    const TemporaryDirectory& folder,
    std::shared_ptr<MemoryUserDefaults> preferences = std::make_shared<MemoryUserDefaults>()) {
    return std::make_shared<ServiceGraph>(ServiceGraph::Options{
        std::make_shared<MemoryCloudSettings>(), folder / "marker", std::move(preferences), {}, {}});
}

} // namespace morvane::test
