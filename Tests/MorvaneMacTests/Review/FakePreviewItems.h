#pragma once

#include "MorvaneMacTests/Support/FakePlayer.h"
#include "MorvaneMedia/Composition/CutComposition.h"

#include <functional>
#include <memory>
#include <mutex>

namespace morvane::test {

// The items a cut preview makes in tests: fakes as long as the composition,
// the latest kept for the test to drive. Made on the preparation's thread,
// read on the test's.
class FakePreviewItems {
public:
    explicit FakePreviewItems(std::shared_ptr<PlayerExecutor> executor) : executor_(std::move(executor)) {}

    std::function<std::shared_ptr<PlayerItem>(const CutComposition&)> maker() {
        return [this](const CutComposition& composition) {
            std::lock_guard lock(mutex_);
            item_ = std::make_shared<FakePlayerItem>(executor_, composition.durationUS);
            return std::shared_ptr<PlayerItem>(item_);
        };
    }
    FakePlayerItem& current() {
        std::lock_guard lock(mutex_);
        return *item_;
    }

private:
    std::shared_ptr<PlayerExecutor> executor_;
    std::mutex mutex_;
    std::shared_ptr<FakePlayerItem> item_;
};

} // namespace morvane::test
