#pragma once

#include "MorvaneMac/Windows/ProjectWindow.h"
#include "MorvaneMac/Windows/ProjectWindowContent.h"
#include "MorvaneMacTests/Support/OfflineServiceGraph.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneMacTests/Support/StandInReviews.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

namespace morvane::test {

// A clip of a second, with a tone of its own.
inline std::filesystem::path keysClip(const std::string& name, int frequency) {
    return mediaFixture(name, "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=" +
                                  std::to_string(frequency) +
                                  ":sample_rate=48000 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
}

// The project window at 1366 x 768 over a package of three clips, the
// offline service graph behind it; `presenters` answers its alerts and
// panels unless it is given others.
struct ProjectWithClips {
    TemporaryDirectory folder;
    std::shared_ptr<ServiceGraph> graph = offlineServiceGraph(folder);
    ScriptedPresenters presenters;
    std::shared_ptr<StandInReviews> reviews = std::make_shared<StandInReviews>();
    ProjectWindow window;
    ProjectWindowContent& content = *window.content();

    explicit ProjectWithClips(std::shared_ptr<AlertPresenter> alerts = nullptr)
        : window(graph, withAlerts(presenters.presenters(), std::move(alerts)), reviews) {
        // Sized once shown: the window keeps to the offscreen screen, smaller
        // than a laptop's, when it first shows.
        window.show();
        window.resize(1366, 768);
        window.activateWindow();
        presenters.panels->paths.push_back(folder / "Talk.morvane");
        window.createProject();
        waitIdle();
        presenters.panels->fileLists.push_back(
            {keysClip("keys-1.mov", 310), keysClip("keys-2.mov", 410), keysClip("keys-3.mov", 510)});
        window.importClips();
        waitIdle();
    }
    void waitIdle() { EXPECT_TRUE(QTest::qWaitFor([&] { return !window.busy(); }, 60'000)); }
    bool included(size_t row) const { return window.snapshot()->sequence->members.at(row).isIncluded; }

private:
    static Presenters withAlerts(Presenters presenters, std::shared_ptr<AlertPresenter> alerts) {
        if (alerts) presenters.alerts = std::move(alerts);
        return presenters;
    }
};

} // namespace morvane::test
