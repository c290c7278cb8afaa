#include "MorvaneMac/Windows/PanelFolders.h"

#include "MorvaneMacTests/Support/OfflineServiceGraph.h"
#include "MorvaneMac/Service/ServiceGraph.h"
#include "MorvaneMac/Windows/ProjectWindow.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace morvane {
namespace {

// The project window's panels over a private Videos folder: the desktop's
// folder list in the tests' own settings folder names it.
struct PanelsFixture {
    test::TemporaryDirectory folder;
    const std::filesystem::path videos = folder / "Videos";
    const std::filesystem::path userDirs = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs";
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ServiceGraph> graph = test::offlineServiceGraph(folder, defaults);
    test::ScriptedPresenters presenters;
    ProjectWindow window{graph, presenters.presenters()};

    PanelsFixture() {
        std::filesystem::create_directories(videos);
        test::writeFile(userDirs, "XDG_VIDEOS_DIR=\"" + videos.string() + "\"\n");
    }
    ~PanelsFixture() { std::filesystem::remove(userDirs); }

    void waitIdle() { ASSERT_TRUE(QTest::qWaitFor([&] { return !window.busy(); }, 60'000)); }

    std::filesystem::path lastSaveFolder() const { return presenters.panels->saveRequests.back().folder; }
    std::filesystem::path lastOpenFolder() const { return presenters.panels->openRequests.back().folder; }

    std::filesystem::path addClipsFolder() {
        presenters.panels->fileLists.push_back({});
        window.importClips();
        return lastOpenFolder();
    }
};

TEST(PanelFoldersTests, ClipsAndProjectsStartWhereTheyWereLastChosenElseInVideosElseHome) {
    PanelsFixture f;
    // Nothing chosen yet: Videos, for a new project as for clips.
    const auto projects = f.folder / "Projects";
    std::filesystem::create_directories(projects);
    f.presenters.panels->paths.push_back(projects / "Talk.morvane");
    f.window.createProject();
    f.waitIdle();
    EXPECT_EQ(f.lastSaveFolder(), f.videos);
    ASSERT_TRUE(f.window.snapshot().has_value());
    EXPECT_EQ(f.addClipsFolder(), f.videos);

    // Clips chosen in one folder bring the next panel for clips back there;
    // the project panels keep to the projects' folder.
    const auto takes = f.folder / "Takes";
    std::filesystem::create_directories(takes);
    test::writeFile(takes / "a.mov", "not a movie");
    f.presenters.panels->fileLists.push_back({takes / "a.mov"});
    f.window.importClips();
    f.waitIdle();
    EXPECT_EQ(f.addClipsFolder(), takes);
    f.window.backupProject();
    EXPECT_EQ(f.lastSaveFolder(), projects);
    f.window.openProject();
    EXPECT_EQ(f.lastOpenFolder(), projects);

    // A remembered folder that is gone falls back to Videos, and without
    // Videos to home; never to the working folder.
    std::filesystem::remove_all(takes);
    EXPECT_EQ(f.addClipsFolder(), f.videos);
    std::filesystem::remove_all(f.videos);
    EXPECT_EQ(f.addClipsFolder(), QDir::homePath().toStdString());
    EXPECT_NE(f.addClipsFolder(), std::filesystem::current_path());
}

} // namespace
} // namespace morvane
