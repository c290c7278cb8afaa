// Which run an analysis transcribes, retries or reuses, under which policy,
// and what it leaves behind when it cannot go on.

#include "MorvaneMacTests/Service/ServiceTestSupport.h"

#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneMac/Service/DoubaoPerformancePreferences.h"

#include <gtest/gtest.h>

#include <mutex>

namespace morvane {
namespace {

using test::ServiceHarness;

// Fixture over the standard project. Its helpers turn a failing call into the name of the error it
// threw, or count the speech requests that one call sends, so tests can check what ran as well as
// what came back.
class ServiceAnalysis : public test::StandardProjectTest {
protected:
    // A call that throws nothing reports "none", which is what the interrupted-run test expects.
    std::string transcribeError() { return ServiceHarness::thrown([&] { transcribe(); }); }
    // The analysis runs inside a Task and the test blocks on value(), so an error raised inside
    // the task reaches ServiceHarness::thrown. By default there is no validation ticket.
    std::string analyzeError(DesktopProjectService& service,
                             std::optional<CloudAccess::ValidationTicket> ticket = std::nullopt) {
        return ServiceHarness::thrown([&] {
            Task<DesktopSnapshot>::start([&] {
                return service.startAnalysis(url, project.sequence->id, ticket, false);
            }).value();
        });
    }
    // The speech requests `call` sends.
    size_t requestsOf(const std::function<void()>& call) {
        // Only the difference is returned, so requests from earlier runs in the same test do not
        // count. For example, after a failed run the retry counts 1, not the running total.
        const size_t before = h.speechRequests();
        call();
        return h.speechRequests() - before;
    }
    // A service over the same graph with some parts left out.
    std::unique_ptr<DesktopProjectService> serviceWithout(bool transcription, bool cleanup) {
        // Shares the harness graph's clients, cloud access and preferences, so runs it starts show
        // up in runs() next to those of h.service(). A missing transcription client also drops its
        // configuration, and authorization still goes through the shared cloud access.
        auto& g = *h.graph;
        return std::make_unique<DesktopProjectService>(
            transcription ? g.transcriptionClient : nullptr,
            transcription ? std::optional(g.transcriptionConfiguration) : std::nullopt, g.audioExtractor,
            [access = g.cloudAccess] { access->requireAuthorization(); }, g.cloudAccess, g.mediaInspector,
            cleanup ? g.textCleanupClient : nullptr, h.preferences);
    }

};

TEST_F(ServiceAnalysis, TranscriptionSealsATranscriptWithProgressEndingComplete) {
    // Progress may arrive while up to two clips are in flight, so each append is made under the
    // lock.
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
    // One speech request for each of the three standard clips.
    EXPECT_EQ(h.speechRequests(), 3u);
    // With no concurrency preference set, no more than two requests are in flight at once.
    EXPECT_LE(h.mostSpeechAtOnce(), 2);
    const auto latest = h.service().latestTranscriptionProgress(url);
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->phase, TranscriptionProgress::Phase::complete);
    EXPECT_FALSE(seen.empty());
    EXPECT_FALSE(h.service().isAnalysisRunning());
}

TEST_F(ServiceAnalysis, TheNewestFailedRunOfTheConfigurationIsRetriedAnyOtherStartsANewRun) {
    // One clip at a time, the last clip's answer ends after its audio.
    h.preferences->set(DoubaoPerformancePreferences::concurrentRequestsKey, int64_t{1});
    h.speak(5, {{"Thanks for watching", 200, 9000}});
    // The bad answer fails the whole run. With one request at a time, the clips before it have
    // already finished.
    EXPECT_EQ(transcribeError(), "DoubaoError.invalidOutput");
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].state, TranscriptionRunState::failed);

    // Retried: the two finished clips are not sent again.
    h.speakStandardClips();
    // Only the clip that failed is sent again. The retry is still recorded as a second run, and
    // the first run stays failed.
    EXPECT_EQ(requestsOf([&] { transcribe(); }), 1u);
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[1].state, TranscriptionRunState::sealed);
    EXPECT_EQ(runs()[0].state, TranscriptionRunState::failed);

    // The newest is sealed: a new run, every clip sent again, although the
    // current transcript already has this configuration.
    EXPECT_EQ(requestsOf([&] { transcribe(); }), 3u);
    EXPECT_EQ(runs().size(), 3u);
    // The concurrency preference of one still holds across all three runs.
    EXPECT_EQ(h.mostSpeechAtOnce(), 1);
}

TEST_F(ServiceAnalysis, FlippingTheTimingPreferenceTranscribesUnderTheReviewPolicy) {
    transcribe();
    h.preferences->set(DesktopProjectService::requireTimingReviewKey, true);
    // The review policy gives a different configuration, so the sealed transcript is not reused
    // and all three clips are sent.
    EXPECT_EQ(requestsOf([&] { transcribe(); }), 3u);
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[1].configuration.version, "doubao-turbo-review-v4");
    EXPECT_EQ(runs()[1].state, TranscriptionRunState::sealed);
}

TEST_F(ServiceAnalysis, OpenFailsRunsLeftUnderTheCurrentConfigurationAndLeavesTheOtherPolicysRuns) {
    const ProjectPackageStore store;
    // Two claimed runs of the same sequence, one under each timing policy, both left processing as
    // if the app had quit.
    const TranscriptionRunID review =
        requestTranscription(store, url, project.sequence->id, configuration(DoubaoTimingPolicy::requireReview));
    claimTranscription(store, url, review);
    const TranscriptionRunID current =
        requestTranscription(store, url, project.sequence->id, configuration(DoubaoTimingPolicy::trustProvider));
    claimTranscription(store, url, current);

    // The preference was never changed, so trustProvider is the current policy. Only its leftover
    // run is failed on open; the review run keeps its state.
    h.service().open(url);
    // The outcome string is the run's state followed by its failure reason, or "-" when there is
    // none.
    EXPECT_EQ(ServiceHarness::runOutcome(url, current), "failed interrupted");
    EXPECT_EQ(ServiceHarness::runOutcome(url, review), "processing -");

    // The interrupted run is the newest of its configuration: retried.
    EXPECT_EQ(transcribeError(), "none");
    // The two seeded runs plus the retry.
    ASSERT_EQ(runs().size(), 3u);
    EXPECT_EQ(runs()[2].state, TranscriptionRunState::sealed);
    EXPECT_EQ(ServiceHarness::runOutcome(url, review), "processing -");
}

TEST_F(ServiceAnalysis, AnAnalysisWithoutPermissionForTextWorkFailsBeforeAnyRun) {
    // Consent and the Doubao key, but no OpenAI key.
    h.graph->cloudAccess->removeCredential();
    // The missing text credential is found before any transcription run is requested.
    EXPECT_EQ(analyzeError(h.service()), "CloudAccessError.credentialRequired");
    // Even under a Doubao ticket, the text check comes before transcribing.
    EXPECT_EQ(analyzeError(h.service(), h.service().captureTranscriptionAuthorization()),
              "CloudAccessError.credentialRequired");
    // Neither attempt left a run, sent speech, or left an analysis marked as running.
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(h.speechRequests(), 0u);
    EXPECT_FALSE(h.service().isAnalysisRunning());
}

TEST_F(ServiceAnalysis, WithoutATextCleanupClientTheTranscriptIsSealedFirst) {
    // This service can transcribe but has no text cleanup client.
    const auto service = serviceWithout(true, false);
    // The configuration error comes only after transcription has finished.
    EXPECT_EQ(analyzeError(*service), "TakeAnalysisError.invalidConfiguration");
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].state, TranscriptionRunState::sealed);
    // The sealed transcript becomes the project's current one even though the analysis failed.
    EXPECT_EQ(h.service().open(url).project.state.currentTranscriptVersionID, runs()[0].transcript->id);
    // The next analysis reuses that transcript and fails before any work.
    EXPECT_EQ(requestsOf([&] { EXPECT_EQ(analyzeError(*service), "TakeAnalysisError.invalidConfiguration"); }), 0u);
    EXPECT_EQ(runs().size(), 1u);
    // Clean-up is never attempted on either analysis.
    EXPECT_EQ(h.cleanupRequests(), 0u);
}

TEST_F(ServiceAnalysis, WithoutATranscriptionClientNothingStarts) {
    const auto service = serviceWithout(false, true);
    // Fails before any run is requested.
    EXPECT_EQ(analyzeError(*service), "TakeAnalysisError.invalidConfiguration");
    // A clean-up retry on this service fails as a provider mismatch rather than as a configuration
    // error.
    EXPECT_EQ(ServiceHarness::thrown([&] { service->retryCloudCleanup(url); }),
              "TranscriptionFailure.providerMismatch");
    EXPECT_TRUE(runs().empty());
    EXPECT_FALSE(service->isAnalysisRunning());
}

TEST_F(ServiceAnalysis, AnAnalysisReusesTheSealedTranscriptUnlessTheTimingPolicyChanged) {
    transcribe();
    // The sealed transcript is reused, so no speech is sent and only the clean-up request goes
    // out.
    EXPECT_EQ(requestsOf([&] { analyze(); }), 0u);
    EXPECT_EQ(h.cleanupRequests(), 1u);
    EXPECT_EQ(runs().size(), 1u);

    // Under the review policy the clips are transcribed again first.
    h.preferences->set(DesktopProjectService::requireTimingReviewKey, true);
    EXPECT_EQ(requestsOf([&] { analyze(); }), 3u);
    // One clean-up request per analysis, counted over both.
    EXPECT_EQ(h.cleanupRequests(), 2u);
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[1].configuration.version, "doubao-turbo-review-v4");
}

TEST_F(ServiceAnalysis, ReanalysisMakesANewRoughCutOfTheCorrectedTranscriptWithoutSpeech) {
    const DesktopSnapshot first = analyze();
    const size_t speech = h.speechRequests();
    const TranscriptReviewSnapshot review = h.service().review(url);
    // Picks the first review row that belongs to a transcript line; rows without an utterance ID
    // cannot be corrected.
    const auto line = std::find_if(review.rows.begin(), review.rows.end(),
                                   [](const TranscriptReviewRow& row) { return row.utteranceID.has_value(); });
    h.service().correctTranscript(url, review, UtteranceID(*line->utteranceID), std::string("Welcome, all."));

    EXPECT_TRUE(h.service().reanalysisAvailable());
    // Runs inside a Task like startAnalysis and blocks on its result.
    const CleanCutSnapshot again = Task<CleanCutSnapshot>::start([&] {
                                       return h.service().reanalyze(url, review, std::nullopt);
                                   }).value();
    // The corrected transcript yields a new clean cut, not the one the first analysis made
    // current.
    EXPECT_NE(again.id, *first.project.state.currentAICleanCutID);
    EXPECT_EQ(h.speechRequests(), speech);
    // One clean-up request from the analysis and one from the reanalysis.
    EXPECT_EQ(h.cleanupRequests(), 2u);
    // Without a clean-up client, reanalysis is reported unavailable and also throws when called
    // anyway.
    EXPECT_FALSE(serviceWithout(true, false)->reanalysisAvailable());
    EXPECT_EQ(ServiceHarness::thrown([&] { serviceWithout(true, false)->reanalyze(url, review, std::nullopt); }),
              "TakeAnalysisError.invalidConfiguration");
}

TEST_F(ServiceAnalysis, SavedTimingOverACutBacksThePackageUpFirst) {
    analyze();
    h.preferences->set(DesktopProjectService::requireTimingReviewKey, true);
    // The analysis left a cut, so changing the timing under it first copies the package.
    h.service().applySavedDoubaoTiming(url);
    int backups = 0;
    for (const auto& entry : std::filesystem::directory_iterator(h.folder.path())) {
        // A find result of 0 means the file name begins with this prefix. Backups are written next
        // to the package in the harness folder.
        if (entry.path().filename().string().find("Talk-before-timing-change-") == 0) ++backups;
    }
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(runs().back().configuration.version, "doubao-turbo-review-v4");
}

TEST_F(ServiceAnalysis, SavedTimingIsReadAgainUnderTheChosenPolicyWithoutAnUpload) {
    transcribe();
    h.preferences->set(DesktopProjectService::requireTimingReviewKey, true);
    const size_t sent = h.speechRequests();
    const DesktopSnapshot after = h.service().applySavedDoubaoTiming(url);
    // The saved provider answers are read again under the new policy, so no audio is uploaded.
    EXPECT_EQ(h.speechRequests(), sent);
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[1].configuration.version, "doubao-turbo-review-v4");
    // The newly sealed run's transcript becomes current.
    EXPECT_EQ(after.project.state.currentTranscriptVersionID, runs()[1].transcript->id);
    // Nothing held a cut, so nothing was backed up.
    for (const auto& entry : std::filesystem::directory_iterator(h.folder.path())) {
        // No file in the folder carries the backup marker anywhere in its name.
        EXPECT_EQ(entry.path().filename().string().find("-before-timing-change-"), std::string::npos);
    }
    // A clean-up retry finds nothing pending and changes nothing.
    h.service().retryCloudCleanup(url);
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_FALSE(h.service().isAnalysisRunning());
}

} // namespace
} // namespace morvane
