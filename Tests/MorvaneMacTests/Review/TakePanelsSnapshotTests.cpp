// The snapshot tool's panels mode renders under xvfb-run as reviewers run it.

#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Renders the review panels under a virtual 1600x1000x24 screen and checks both saved images;
// skips rather than fails where xvfb-run is absent.
TEST(TakePanelsSnapshot, TheToolSavesThePanelsAndTheUsageSheetUnderXvfb) {
    if (test::runCommand("command -v xvfb-run >/dev/null") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    test::TemporaryDirectory folder;
    const std::string source = MORVANE_SOURCE_DIR;
    // Unsetting QT_QPA_PLATFORM stops an inherited platform choice from overriding the X display
    // xvfb-run provides; leak checks use the repository's suppressions, and with output discarded
    // only exit status 0 is checked.
    ASSERT_EQ(test::runCommand("env -u QT_QPA_PLATFORM LSAN_OPTIONS=suppressions=" +
                               test::shellQuoted(source + "/Tests/MorvaneMacTests/Tools/lsan-suppressions.txt") +
                               " " + test::xvfbRun("1600x1000x24") + " '" MORVANE_UI_SNAPSHOT
                               "' --window review-panels --out " +
                               test::shellQuoted(folder.path()) + " >/dev/null 2>&1"),
              0);
    const QImage panels(QString::fromStdString((folder.path() / "review-take-panels.png").string()));
    const QImage sheet(QString::fromStdString((folder.path() / "sheet-usage.png").string()));
    // The panels image must match the requested screen size, while the usage sheet only needs to
    // exist and decode.
    EXPECT_EQ(panels.size(), QSize(1600, 1000));
    EXPECT_FALSE(sheet.isNull());
}

} // namespace
} // namespace morvane
