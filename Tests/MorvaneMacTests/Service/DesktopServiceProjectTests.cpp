/*
 * Checks the wiring of the offline service graph and of DesktopProjectService. One CloudAccess is
 * shared by the cloud client and the transcription connection, each with its own response wait. A
 * timing-review preference picks the transcription version on every read, but only for the
 * provider it belongs to. The remaining test covers creating, opening and backing up a project
 * package on disk.
 */
#include "MorvaneMac/Service/ServiceGraph.h"

#include "MorvaneMacTests/Support/OfflineServiceGraph.h"
#include "Support/TestSupport.h"

#include "MorvaneCore/Package/ProjectPackageErrors.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Members are initialised in declaration order, so folder and preferences exist before
// offlineServiceGraph receives them.
struct Graph {
    test::TemporaryDirectory folder;
    std::shared_ptr<MemoryUserDefaults> preferences = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ServiceGraph> graph = test::offlineServiceGraph(folder, preferences);
    DesktopProjectService& service() { return *graph->service; }
};

TEST(DesktopService, TheGraphHandsOutOneCloudAccessAndTheTrustedTimingConfiguration) {
    Graph g;
    // Compared by address: the cloud client and the transcription connection must hold the graph's
    // one CloudAccess.
    EXPECT_EQ(&g.graph->cloud->access(), g.graph->cloudAccess.get());
    EXPECT_EQ(g.graph->cloud->wait(), ResponseWait::standard());
    // With no preference stored, two concurrent requests is the default that the performance
    // preference reader also gives when the key is absent.
    EXPECT_EQ(g.graph->transcriptionClient->maximumConcurrentRequests(), 2);
    EXPECT_EQ(g.graph->transcriptionClient->connection()->wait(), ResponseWait::longRunningAudio());
    EXPECT_EQ(&g.graph->transcriptionClient->connection()->access(), g.graph->cloudAccess.get());
    EXPECT_EQ(g.graph->transcriptionConfiguration, DoubaoTranscriptionClient::configuration());
    EXPECT_EQ(g.service().configuredTranscription(), DoubaoTranscriptionClient::configuration());
    EXPECT_FALSE(g.service().isAnalysisRunning());
    // Nothing granted yet: the authorisation closure reaches CloudAccess.
    EXPECT_THROW(g.graph->cloudAccess->requireAuthorization(), CloudAccessError);
}

TEST(DesktopService, TheTimingReviewPreferenceChoosesTheDoubaoVersionOnEveryRead) {
    Graph g;
    EXPECT_EQ(g.service().transcriptionConfiguration()->version, "doubao-turbo-trusted-timing-v4");
    // The preference is read on each call, so setting it back to false restores the trusted-timing
    // version.
    g.preferences->set(DesktopProjectService::requireTimingReviewKey, true);
    EXPECT_EQ(g.service().transcriptionConfiguration()->version, "doubao-turbo-review-v4");
    g.preferences->set(DesktopProjectService::requireTimingReviewKey, false);
    EXPECT_EQ(g.service().transcriptionConfiguration()->version, "doubao-turbo-trusted-timing-v4");
}

TEST(DesktopService, ThePreferenceChangesNothingForAnotherProvider) {
    auto preferences = std::make_shared<MemoryUserDefaults>();
    preferences->set(DesktopProjectService::requireTimingReviewKey, true);
    const TranscriptionConfiguration other{"fake", "model", "v1", "en"};
    // Only a configuration and preferences are supplied. A configuration from another provider
    // comes back unchanged, and a missing one stays missing.
    DesktopProjectService service(nullptr, other, nullptr, {}, nullptr, nullptr, nullptr, preferences);
    EXPECT_EQ(service.transcriptionConfiguration(), other);
    DesktopProjectService none(nullptr, std::nullopt, nullptr, {}, nullptr, nullptr, nullptr, preferences);
    EXPECT_EQ(none.transcriptionConfiguration(), std::nullopt);
}

TEST(DesktopService, CreateNamesTheProjectAfterThePackageAndOpenAddsTheRecoveryReport) {
    Graph g;
    const auto url = g.folder / "Interview Day.morvane";
    // The project takes the package's file name without its extension.
    const DesktopSnapshot created = g.service().create(url);
    EXPECT_EQ(created.project.name, "Interview Day");
    EXPECT_EQ(created.sequence, std::nullopt);
    EXPECT_EQ(created.recovery, std::nullopt);

    // No sequence: nothing to refresh, and the recovery report is there.
    const DesktopSnapshot opened = g.service().open(url);
    EXPECT_EQ(opened.project.id, created.project.id);
    EXPECT_EQ(opened.sequence, std::nullopt);
    ASSERT_TRUE(opened.recovery.has_value());
    EXPECT_TRUE(opened.recovery->exports.empty());
    EXPECT_FALSE(g.service().isAnalysisRunning());

    // The store's refusals reach the caller unchanged.
    EXPECT_THROW(g.service().create(url), ProjectPackageError);
    EXPECT_THROW(g.service().create(g.folder / "NoExtension"), ProjectPackageError);

    const auto copy = g.folder / "Copy.morvane";
    // A backup opens as the same project, id included.
    g.service().backup(url, copy);
    EXPECT_EQ(g.service().open(copy).project.id, created.project.id);
}

} // namespace
} // namespace morvane
