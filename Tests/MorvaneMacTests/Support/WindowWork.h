#pragma once

#include "MorvaneMac/Windows/Review/ReviewServiceCalls.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace morvane::test {

// Tells when the background work of a review window has ended. Every thread
// the window starts takes its own copy of the window's calls and drops it
// when its work is done; each call tracked here holds this tracker's token,
// so once the window is gone (and the test keeps no copy of the calls) the
// token is held by the tracker alone.
class WindowWork {
public:
    WindowWork() = default;
    WindowWork(const WindowWork&) = delete;
    WindowWork& operator=(const WindowWork&) = delete;
    // What the window's threads still hold would outlive the package and the
    // folder they work on.
    ~WindowWork() {
        EXPECT_TRUE(ended()) << "the window's background work outlives the test: wait with waitUntilEnded() "
                                "before the package goes";
    }

    ReviewServiceCalls track(ReviewServiceCalls calls) const {
        hold(calls.beginEditSession);
        hold(calls.endEditSession);
        hold(calls.editingReview);
        hold(calls.reanalysisAvailable);
        hold(calls.storyReview);
        hold(calls.cleanupReview);
        hold(calls.editHistory);
        hold(calls.previewCut);
        hold(calls.transcriptionEvidence);
        return calls;
    }

    bool ended() const { return token_.use_count() == 1; }

    // Waits until no copy of the tracked calls is left but the tracker's.
    // Destroy the window and drop the test's own copies first.
    void waitUntilEnded() const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return ended(); }, 120'000))
            << "the window's background work still holds its calls (" << token_.use_count() - 1 << ")";
    }

    // Waits until the window's task and its busy state are over.
    template <class Window>
    static void waitUntilIdle(const Window& window) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isBusy() && !window.isTaskRunning(); }, 120'000))
            << "the review window's task did not end";
    }

private:
    template <class Function>
    void hold(Function& call) const {
        if (!call) return;
        call = [token = token_, inner = std::move(call)](auto&&... arguments) -> decltype(auto) {
            return inner(std::forward<decltype(arguments)>(arguments)...);
        };
    }

    std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

} // namespace morvane::test
