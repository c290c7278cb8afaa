#pragma once

#include "MorvaneCore/Package/ProjectManifest.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "Support/TestSupport.h"

#include <filesystem>
#include <string>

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

} // namespace morvane::test
