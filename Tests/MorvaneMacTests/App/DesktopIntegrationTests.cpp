/*
 * Checks the desktop integration. The install script is run into a temporary XDG data home, and
 * the test validates the desktop entry it writes, its Exec and MimeType lines, the icon and the
 * MIME package file. The snapshot tool's --document-type output then tells whether the project
 * type comes from that install or is built in. The same tool must render the settings window, in
 * its normal and error states, both offscreen and under xvfb-run when available, and must exit
 * with status 2 for an unknown window name.
 */
#include "Support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

namespace morvane {
namespace {

// The source tree path set at build time, used to locate the scripts and the sanitizer suppression
// file.
const std::string sourceDir = MORVANE_SOURCE_DIR;

// Single-quotes a path for the shell commands built below.
std::string shellQuoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Runs the snapshot tool with only the given data home and /usr/share as data directories, and
// returns its stdout; a nonzero exit is reported as a non-fatal failure.
std::string documentType(const std::filesystem::path& dataHome) {
    std::string output;
    const int status = test::runCommand("XDG_DATA_HOME=" + shellQuoted(dataHome) +
                                            " XDG_DATA_DIRS=/usr/share QT_QPA_PLATFORM=offscreen '" MORVANE_UI_SNAPSHOT
                                            "' --document-type 2>/dev/null",
                                        &output);
    EXPECT_EQ(status, 0);
    return output;
}

TEST(DesktopIntegrationTests, InstalledTypeEntryAndIconMakeProjectsKnown) {
    test::TemporaryDirectory home;
    const auto data = home / "data";
    ASSERT_EQ(test::runCommand("XDG_DATA_HOME=" + shellQuoted(data) + " " + shellQuoted(sourceDir + "/scripts/install-desktop.sh") +
                               " '" MORVANE_MAC_EXECUTABLE "' 2>/dev/null"),
              0);
    const auto entry = data / "applications" / "com.kestrove.Kestrove.desktop";
    EXPECT_EQ(test::runCommand("desktop-file-validate " + shellQuoted(entry)), 0);
    const std::string text = test::readFile(entry);
    // The entry must run the executable with %f, so a project file opened from the desktop arrives
    // as its argument.
    EXPECT_NE(text.find("\nExec=" MORVANE_MAC_EXECUTABLE " %f\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=application/x-kestrove-project;\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(data / "icons/hicolor/scalable/apps/com.kestrove.Kestrove.svg"));
    const std::string mime = test::readFile(data / "mime/packages/kestrove-project.xml");
    EXPECT_NE(mime.find("com.kestrove.project"), std::string::npos);
    EXPECT_NE(mime.find("<glob pattern=\"*.morvane\""), std::string::npos);

    // With the installed files the type is reported as registered; an empty data home falls back
    // to the built-in definition.
    EXPECT_EQ(documentType(data), "application/x-kestrove-project registered\n");
    EXPECT_EQ(documentType(home / "empty"), "application/x-kestrove-project built-in\n");
}

// Both images must load and be 700 pixels wide, and they must differ, so the error state renders
// visibly different.
void expectSnapshots(const std::filesystem::path& folder) {
    for (const char* name : {"settings-window.png", "settings-window-error.png"}) {
        QImage image(QString::fromStdString((folder / name).string()));
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.width(), 700) << name;
    }
    EXPECT_NE(QImage(QString::fromStdString((folder / "settings-window.png").string())),
              QImage(QString::fromStdString((folder / "settings-window-error.png").string())));
}

TEST(DesktopIntegrationTests, SnapshotToolSavesTheSettingsWindowOffscreenAndUnderXvfb) {
    test::TemporaryDirectory folder;
    ASSERT_EQ(test::runCommand("QT_QPA_PLATFORM=offscreen '" MORVANE_UI_SNAPSHOT "' --window settings --out " +
                               shellQuoted(folder / "offscreen") + " >/dev/null 2>&1"),
              0);
    expectSnapshots(folder / "offscreen");

    // Everything after this point needs xvfb-run; the offscreen check above still runs without it.
    if (test::runCommand("command -v xvfb-run >/dev/null") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    // env -u removes QT_QPA_PLATFORM so the tool uses the X server started by xvfb-run; the leak
    // sanitizer reads its suppressions from the listed file.
    ASSERT_EQ(test::runCommand("env -u QT_QPA_PLATFORM LSAN_OPTIONS=suppressions=" +
                               shellQuoted(sourceDir + "/Tests/MorvaneMacTests/Tools/lsan-suppressions.txt") +
                               " " + test::xvfbRun("1600x1000x24") + " '" MORVANE_UI_SNAPSHOT
                               "' --window settings --out " +
                               shellQuoted(folder / "x11") + " >/dev/null 2>&1"),
              0);
    expectSnapshots(folder / "x11");
}

// An unknown window name must end with exit status 2.
TEST(DesktopIntegrationTests, SnapshotToolRefusesWhatItDoesNotKnow) {
    EXPECT_EQ(test::runCommand("QT_QPA_PLATFORM=offscreen '" MORVANE_UI_SNAPSHOT "' --window nothing 2>/dev/null"), 2);
}

} // namespace
} // namespace morvane
