#pragma once

#include "MorvaneCloud/Access/CloudAccess.h"
#include "MorvaneCloud/Doubao/DoubaoTranscriptionClient.h"
#include "MorvaneCloud/HTTP/OpenAIConnection.h"
#include "MorvaneCloud/TextCleanup/OpenAITextCleanupClient.h"
#include "MorvaneMac/Service/DesktopProjectService.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "MorvaneMedia/Inspection/ReusableMediaInspector.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The application's objects, built once, in order: settings storage, the
// one CloudAccess, the three connections with their clients, the media
// clients and the project service. The application hands the service, the
// CloudAccess and the standard-wait connection to its windows through their
// constructors; nothing here is global.
struct ServiceGraph {
    struct Options {
        // Replaces the keyring record under the revocation marker (tests).
        std::shared_ptr<CloudSettingsStorage> settingsStorage;
        // Replaces the default marker file.
        std::optional<std::filesystem::path> markerPath;
        // The application's preferences; in memory when not given.
        std::shared_ptr<UserDefaults> preferences;
        // Test seams of the HTTP transport: trust only this CA bundle, and
        // connect to these "host:port:address:port" entries. Production sets
        // neither.
        std::string caFile;
        std::vector<std::string> connectTo;
    };

    ServiceGraph() : ServiceGraph(Options{}) {}
    explicit ServiceGraph(Options options);

    std::shared_ptr<UserDefaults> preferences;
    std::shared_ptr<CloudSettingsStorage> settings;
    std::shared_ptr<CloudAccess> cloudAccess;
    // The standard-wait connection, for key validation in the settings window.
    std::shared_ptr<OpenAIConnection> cloud;
    std::shared_ptr<DoubaoTranscriptionClient> transcriptionClient;
    TranscriptionConfiguration transcriptionConfiguration;
    std::shared_ptr<OpenAITextCleanupClient> textCleanupClient;
    std::shared_ptr<ProjectAudioExtractionClient> audioExtractor;
    std::shared_ptr<ReusableMediaInspector> mediaInspector;
    std::shared_ptr<DesktopProjectService> service;
};

} // namespace morvane
