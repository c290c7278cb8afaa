#include "MorvaneMac/App/ApplicationSetup.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

// One QApplication for the whole binary. Windows draw on the offscreen
// platform unless the caller chose another (xvfb-run), and settings go to a
// folder of their own, never the user's.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char* root = std::getenv("MORVANE_TEST_TMP");
    const QString base = root && *root ? root : "/tmp";
    // The first test process of a fresh build makes the folder.
    QDir().mkpath(base);
    QTemporaryDir config(base + "/morvane-mac-config-XXXXXX");
    if (!config.isValid()) return 70;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);

    QApplication application(argc, argv);
    morvane::ApplicationSetup::configure(application);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
