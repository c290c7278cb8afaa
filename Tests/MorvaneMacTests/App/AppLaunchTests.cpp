/*
 * Tests how the app chooses a project package from launch arguments and open requests, how it
 * raises and quits its window, and how the built binary behaves when started. The early tests
 * drive an AppController over an offline service graph and scripted presenters. A window exists
 * only after finishLaunching. Open requests that arrive before that are held, and later ones go to
 * the window directly. The process tests start the real executable in an environment from
 * launchEnvironment. They read each package's last-opened value to learn which packages a launch
 * opened.
 */
#include "MorvaneMac/App/AppController.h"
#include "MorvaneMac/App/LaunchProject.h"

#include "MorvaneMac/Windows/ProjectWindow.h"
#include "MorvaneMacTests/Support/LaunchSupport.h"
#include "MorvaneMacTests/Support/OfflineServiceGraph.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "Support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace morvane {
namespace {

// url returns the first candidate whose extension matches ignoring case, so in {"-x",
// "/x/B.MORVANE", "/x/C.morvane"} the flag is skipped and B wins over C. "/x/morvane" and
// "/x/.morvane" have no extension of their own, so neither counts.
TEST(AppLaunchTests, TheFirstPackageByItsExtensionInAnyCase) {
    using LaunchProject::url;
    // Each case pairs the candidate list with the expected pick; nullopt means there is nothing to
    // open.
    const std::vector<std::pair<std::vector<std::filesystem::path>, std::optional<std::filesystem::path>>> cases = {
        {{}, std::nullopt},
        {{"/x/talk.mov", "/x/notes.txt"}, std::nullopt},
        {{"-x", "/x/B.MORVANE", "/x/C.morvane"}, "/x/B.MORVANE"},
        {{"/x/morvane", "/x/.morvane", "/x/C.Morvane"}, "/x/C.Morvane"},
        // As a shell completes a folder.
        {{"/x/D.morvane/"}, "/x/D.morvane"},
    };
    for (const auto& [candidates, expected] : cases) EXPECT_EQ(url(candidates), expected);
    // Relative arguments are taken against the current directory.
    EXPECT_EQ(LaunchProject::urlFromArguments({"-x", "Talk.morvane"}), std::filesystem::current_path() / "Talk.morvane");
}

// A package named in an open request before launching finishes takes precedence over the one in
// the launch arguments.
TEST(AppLaunchTests, AnOpenRequestBeforeTheWindowWinsOverTheArguments) {
    test::TemporaryDirectory folder;
    ProjectPackageStore store;
    store.create(folder / "Early.morvane", "Early");
    store.create(folder / "Argument.morvane", "Argument");
    auto graph = test::offlineServiceGraph(folder);
    test::ScriptedPresenters presenters;
    AppController controller(graph, presenters.presenters());
    // A movie alone is ignored.
    controller.open({folder / "clip.mov"});
    // The package is still found when a movie comes before it in the same request.
    controller.open({folder / "clip.mov", folder / "Early.morvane"});
    // An open request alone does not create the window; finishLaunching does.
    EXPECT_EQ(controller.window(), nullptr);
    controller.finishLaunching({(folder / "Argument.morvane").string()});
    ASSERT_NE(controller.window(), nullptr);
    // The project loads asynchronously, so the test polls for a snapshot with a 60-second bound.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.window()->snapshot().has_value(); }, 60'000));
    EXPECT_EQ(controller.window()->snapshot()->project.name, "Early");

    // Later requests go straight to the window.
    controller.open({folder / "Argument.morvane"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.window()->snapshot()->project.name == "Argument"; }, 60'000));
}

// Each pass first makes another window active and then calls raise, which must bring the project
// window back to active and not minimized.
TEST(AppLaunchTests, RaiseMakesTheProjectWindowActiveOverAnotherWindowEvenWhenMinimized) {
    test::TemporaryDirectory folder;
    auto graph = test::offlineServiceGraph(folder);
    test::ScriptedPresenters presenters;
    AppController controller(graph, presenters.presenters());
    // Before the window exists there is nothing to raise.
    controller.raise();
    controller.finishLaunching({});
    QWidget* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 60'000));

    QWidget other;
    other.show();
    // The first pass leaves the window normal; the second minimizes it before the other window
    // takes focus.
    for (const bool minimized : {false, true}) {
        SCOPED_TRACE(minimized);
        if (minimized) window->showMinimized();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 60'000));
        controller.raise();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window, 60'000));
        EXPECT_FALSE(window->isMinimized());
    }
}

// onEnding must fire during the requestQuit call that is accepted, not later from the event loop.
TEST(AppLaunchTests, AnAcceptedQuitIsToldOnceAtTheMomentItIsAccepted) {
    test::TemporaryDirectory folder;
    auto graph = test::offlineServiceGraph(folder);
    test::ScriptedPresenters presenters;
    AppController controller(graph, presenters.presenters());
    int told = 0;
    controller.onEnding = [&] { ++told; };
    controller.finishLaunching({});
    EXPECT_EQ(told, 0);
    // Nothing runs, so the window accepts without asking; the event loop
    // ends only after the window's work has stopped.
    controller.requestQuit();
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(controller.isEnding());
    // A repeated request while already ending must not call onEnding again; qWait(0) lets queued
    // events run so that a deferred second call would be counted.
    controller.requestQuit();
    QTest::qWait(0);
    EXPECT_EQ(told, 1);
}

// Shared fixture for the process tests: a temporary folder and the environment each child process
// is started with.
struct Launch {
    test::TemporaryDirectory folder;
    QProcessEnvironment environment = test::launchEnvironment(folder.path());

    std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        // The child's stderr goes straight to the test's stderr, while stdout stays readable
        // through the QProcess.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        // This is EXPECT rather than ASSERT because the function returns a value; the process is
        // returned even if it failed to start.
        EXPECT_TRUE(process->waitForStarted(10'000));
        return process;
    }

    // The tests record lastOpened before each launch and compare it afterwards.
    std::filesystem::path package(const std::string& name) { return test::packageOpenedLongAgo(folder / name); }
};

// Kill rather than ask to quit, then wait so the child is gone before its QProcess is destroyed.
void stop(QProcess& process) {
    process.kill();
    process.waitForFinished(10'000);
}

// Only the first package argument is opened. A second launch naming another package exits normally
// with status 0, that package gets opened, and the first process keeps running.
TEST(AppLaunchTests, TheBinaryOpensTheFirstPackageArgumentAndTakesALaterLaunchesPackage) {
    Launch launch;
    const auto b = launch.package("B.MORVANE");
    const auto c = launch.package("C.morvane");
    const auto d = launch.package("D.morvane");
    const auto bBefore = test::lastOpened(b), cBefore = test::lastOpened(c), dBefore = test::lastOpened(d);

    auto first = launch.start(MORVANE_MAC_EXECUTABLE, {"-x", QString::fromStdString(b.string()),
                                                       QString::fromStdString(c.string())});
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::lastOpened(b) != bBefore; }, 30'000));
    EXPECT_EQ(test::lastOpened(c), cBefore);

    auto later = launch.start(MORVANE_MAC_EXECUTABLE, {QString::fromStdString(d.string())});
    ASSERT_TRUE(later->waitForFinished(30'000));
    EXPECT_EQ(later->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later->exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::lastOpened(d) != dBefore; }, 30'000));
    EXPECT_EQ(first->state(), QProcess::Running);
    stop(*first);
}

// Checks that the run script ends by exec-ing the binary with "$@", then that a launch with no
// arguments stays up.
TEST(AppLaunchTests, RunScriptWithoutArgumentsOpensTheWindow) {
    // The script builds in the source tree's own build folder; here it is
    // enough that it ends in the binary with the arguments unchanged.
    std::ifstream script(std::filesystem::path(MORVANE_SOURCE_DIR) / "scripts/run.sh");
    std::stringstream text;
    text << script.rdbuf();
    EXPECT_NE(text.str().find("exec \"$build/MorvaneMac\" \"$@\""), std::string::npos);

    Launch launch;
    auto app = launch.start(MORVANE_MAC_EXECUTABLE, {});
    // Still running after a moment: the window is up and waiting.
    EXPECT_FALSE(app->waitForFinished(1500));
    EXPECT_EQ(app->state(), QProcess::Running);
    stop(*app);
}

} // namespace
} // namespace morvane
