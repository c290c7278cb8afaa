#pragma once

// A project service over a package made by `CutPackageBuilder`, whose clips
// exist only as records: the inspector answers for each clip exactly what the
// builder imported, so the service finds every clip unchanged and the window
// may edit and choose takes without media on disk.

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Sequence/MediaInspectionClient.h"
#include "MorvaneMac/Service/DesktopProjectService.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace morvane::test {

class BuilderClipsInspector final : public MediaInspectionClient {
public:
    // Clip lengths by file name, as given to the builder.
    explicit BuilderClipsInspector(std::map<std::string, int64_t> durations) : durations_(std::move(durations)) {}

    SourceClipImport inspect(const Location& location, std::stop_token) override {
        const std::string name = location.lastPathComponent();
        const auto duration = durations_.find(name);
        if (duration == durations_.end()) throw std::runtime_error("no such fixture clip");
        SourceClipImport file;
        file.localURL = location;
        file.fingerprint = sha256Hex(name);
        file.fingerprintAlgorithm = "sha256";
        file.metadata.durationUS = duration->second;
        return file;
    }

private:
    std::map<std::string, int64_t> durations_;
};

inline std::shared_ptr<DesktopProjectService> builderClipsService(std::map<std::string, int64_t> durations) {
    return std::make_shared<DesktopProjectService>(
        nullptr, std::nullopt, std::make_shared<AVFoundationAudioExtractor>(), nullptr, nullptr,
        std::make_shared<ReusableMediaInspector>(std::make_unique<BuilderClipsInspector>(std::move(durations))),
        nullptr, std::make_shared<MemoryUserDefaults>());
}

} // namespace morvane::test
