/*
 * Builds the application's shared objects in one pass from Options, using a default for each
 * option left unset. The settings store puts the keychain record, or the test storage, under a
 * file-based denial store, and one CloudAccess reads from it. Three OpenAI connections share that
 * CloudAccess, but each has its own response wait and its own HTTP transport. The transcription
 * and text cleanup clients each get one of these connections. The project service then receives
 * the clients, the media objects, the preferences and an authorization check bound to the same
 * CloudAccess.
 */
#include "MorvaneMac/Service/ServiceGraph.h"

#include "MorvaneCloud/HTTP/URLSessionCloudHTTP.h"
#include "MorvaneCloud/Settings/KeychainCloudSettings.h"
#include "MorvaneCloud/Settings/RevocationProtectedSettings.h"
#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"
#include "MorvaneMedia/Audio/DoubaoAudioPreparer.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"

#include <utility>

namespace morvane {

namespace {

constexpr int64_t doubaoUploadLimit = 100000000;

// Each call creates a fresh transport with the given wait, so the connections share CloudAccess
// but no HTTP transport object; all of them use the same CA file and connect-to entries.
std::shared_ptr<OpenAIConnection> connection(const std::shared_ptr<CloudAccess>& access, ResponseWait wait,
                                             const ServiceGraph::Options& options) {
    URLSessionCloudHTTP::Options transport;
    transport.caFile = options.caFile;
    transport.connectTo = options.connectTo;
    return std::make_shared<OpenAIConnection>(access, std::make_shared<URLSessionCloudHTTP>(wait, transport), wait);
}

} // namespace

ServiceGraph::ServiceGraph(Options options) {
    // Without injected preferences, values live only in memory and are lost when the process ends.
    preferences = options.preferences ? options.preferences : std::make_shared<MemoryUserDefaults>();

    std::shared_ptr<CloudSettingsStorage> primary =
        options.settingsStorage ? options.settingsStorage : std::make_shared<KeychainCloudSettings>();
    // With no marker path given, the denial store uses its own default location.
    std::shared_ptr<CloudSettingsStorage> denial = options.markerPath
                                                       ? std::make_shared<FileCloudDenialStorage>(*options.markerPath)
                                                       : std::make_shared<FileCloudDenialStorage>();
    settings = std::make_shared<RevocationProtectedSettings>(std::move(primary), std::move(denial));

    cloudAccess = std::make_shared<CloudAccess>(settings);
    // This standard-wait connection is exposed as `cloud`, separate from the two below, which wait
    // longer for audio and text cleanup.
    cloud = connection(cloudAccess, ResponseWait::standard(), options);

    transcriptionClient = std::make_shared<DoubaoTranscriptionClient>(
        connection(cloudAccess, ResponseWait::longRunningAudio(), options),
        std::make_shared<DoubaoAudioPreparer>(doubaoUploadLimit), 2);
    transcriptionConfiguration = DoubaoTranscriptionClient::configuration();

    textCleanupClient =
        std::make_shared<OpenAITextCleanupClient>(connection(cloudAccess, ResponseWait::extended(), options));

    // The extractor first, then the inspector it does not share.
    audioExtractor = std::make_shared<AVFoundationAudioExtractor>();
    mediaInspector = std::make_shared<ReusableMediaInspector>(std::make_unique<AVFoundationMediaInspector>());

    // The authorization callback holds its own shared pointer to CloudAccess, so the callback
    // keeps that object alive for as long as the service keeps the callback.
    service = std::make_shared<DesktopProjectService>(
        transcriptionClient, transcriptionConfiguration, audioExtractor,
        [access = cloudAccess] { access->requireAuthorization(); }, cloudAccess, mediaInspector, textCleanupClient,
        preferences);
}

} // namespace morvane
