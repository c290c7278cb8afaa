// Which run an analysis transcribes, retries or reuses, under which policy,
// and what it leaves behind when it cannot go on.

#include "MorvaneMacTests/Service/ServiceTestSupport.h"

#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"

#include <gtest/gtest.h>

#include <mutex>

namespace morvane {
namespace {

using test::ServiceHarness;

class ServiceAnalysis : public ::testing::Test {
protected:
    void SetUp() override {
        h.authorize();
        h.speakStandardClips();
        project = h.confirmedProject(ServiceHarness::standardClips());
        url = project.project.packageURL;
    }

    DesktopSnapshot transcribe(DesktopProjectService::ProgressSink progress = {}) {
        return Task<DesktopSnapshot>::start([&] {
                   return h.service().startAnalysis(url, project.sequence->id, std::nullopt, true, progress);
               })
            .value();
    }

    std::vector<TranscriptionRunSnapshot> runs() { return h.service().cloudRunStatus(url); }

    ServiceHarness h;
    DesktopSnapshot project;
    std::filesystem::path url;
};

TEST_F(ServiceAnalysis, TranscriptionSealsATranscriptWithProgressEndingComplete) {
    std::mutex mutex;
    std::vector<TranscriptionProgress> seen;
    const DesktopSnapshot after = transcribe([&](const TranscriptionProgress& progress) {
        std::lock_guard lock(mutex);
        seen.push_back(progress);
    });
    ASSERT_TRUE(after.project.state.currentTranscriptVersionID.has_value());
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].state, TranscriptionRunState::sealed);
    EXPECT_EQ(runs()[0].configuration.version, "doubao-turbo-trusted-timing-v4");
    EXPECT_EQ(h.speechRequests(), 3u);
    EXPECT_LE(h.mostSpeechAtOnce(), 2);
    const auto latest = h.service().latestTranscriptionProgress(url);
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->phase, TranscriptionProgress::Phase::complete);
    EXPECT_FALSE(seen.empty());
    EXPECT_FALSE(h.service().isAnalysisRunning());
}

} // namespace
} // namespace morvane
