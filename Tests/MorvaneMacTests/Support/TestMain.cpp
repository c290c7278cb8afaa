#include "MorvaneMac/App/ApplicationSetup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

// One QApplication for the whole binary. Windows draw on the offscreen
// platform unless the caller chose another (xvfb-run), and settings and
// runtime files go to a folder of their own, never the user's.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char* root = std::getenv("MORVANE_TEST_TMP");
    const QString base = root && *root ? root : "/tmp";
    // The first test process of a fresh build makes the folder.
    QDir().mkpath(base);
    QTemporaryDir config(base + "/morvane-mac-config-XXXXXX");
    if (!config.isValid()) return 70;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    // Qt's runtime folder (sockets, the sound server's address) too: else Qt
    // falls back to one in /tmp that outlives the tests.
    const QString runtime = config.path() + "/runtime";
    if (!QDir().mkpath(runtime) ||
        !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        return 70;
    }
    setenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit().constData(), 1);

    QApplication application(argc, argv);
    morvane::ApplicationSetup::configure(application);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
