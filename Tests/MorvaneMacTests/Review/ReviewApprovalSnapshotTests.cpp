/*
 * Runs the snapshot tool offscreen for the review window and checks that it saved the four
 * preview, approval and export images, each 1600 by 1000. A missing or unreadable file loads as a
 * null image and fails the size check.
 */
#include "Support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(ReviewApprovalSnapshotTests, TheToolSavesThePreviewApprovalAndExportStates) {
    test::TemporaryDirectory folder;
    ASSERT_EQ(test::runCommand("QT_QPA_PLATFORM=offscreen '" MORVANE_UI_SNAPSHOT "' --window review-preview --out '" +
                               folder.path().string() + "' >/dev/null 2>&1"),
              0);
    for (const char* name : {"review-preview-playing.png", "review-preview-reviewed.png", "review-export-complete.png",
                             "review-preview-failed.png"}) {
        const QImage image(QString::fromStdString((folder.path() / name).string()));
        EXPECT_EQ(image.size(), QSize(1600, 1000)) << name;
    }
}

} // namespace
} // namespace morvane
