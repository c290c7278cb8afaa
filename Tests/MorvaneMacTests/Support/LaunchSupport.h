#pragma once

#include "MorvaneCore/Package/ProjectManifest.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "Support/TestSupport.h"

#include <QProcessEnvironment>

#include <filesystem>
#include <string>
#include <utility>

// What the tests that launch the program share.
namespace morvane::test {

// The manifest's "last opened" stamp, which shows whether a launch opened
// the package.
inline std::string lastOpened(const std::filesystem::path& package) {
    return ProjectManifest::decode(readFile(package / "manifest.json")).lastOpenedAt;
}

// A new package last opened long ago, so any opening now changes its stamp,
// which has whole seconds only, without waiting for the clock.
inline std::filesystem::path packageOpenedLongAgo(const std::filesystem::path& url) {
    ProjectPackageStore().create(url, url.stem().string());
    ProjectManifest manifest = ProjectManifest::decode(readFile(url / "manifest.json"));
    manifest.lastOpenedAt.replace(0, 4, "2001");
    writeFile(url / "manifest.json", manifest.encoded());
    return url;
}

// The environment for a launch of the program: offscreen, and every folder it
// may write to (home, settings, data, cache, state, runtime) under `folder`,
// the runtime one user-only as the system makes it. No keyring: the settings
// read fails closed.
inline QProcessEnvironment launchEnvironment(const std::filesystem::path& folder) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    for (const auto& [name, sub] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                    {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                    {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"}}) {
        std::filesystem::create_directories(folder / sub);
        environment.insert(name, QString::fromStdString((folder / sub).string()));
    }
    std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    environment.remove("MORVANE_TEST_START_GATE");
    return environment;
}

} // namespace morvane::test
