// The one guard of the project service: while a transcription holds it, the
// other long operations are refused and everything else still runs; it is
// free again however the holder ends.

#include "MorvaneMacTests/Service/ServiceTestSupport.h"

#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneMac/Service/DoubaoPerformancePreferences.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::ServiceHarness;

// transcribeError runs a transcription and returns the name of what it threw, or none when it
// succeeds.
class DesktopServiceGuard : public test::StandardProjectTest {
protected:
    std::string transcribeError() {
        return ServiceHarness::thrown([&] { transcribe(); });
    }
};

TEST_F(DesktopServiceGuard, WhileSpeechIsHeldTheGuardedOperationsAreRefusedAndTheOthersRun) {
    // Analysis runs first, so a transcript, an AI cut and an edit session all exist before the
    // guard is taken.
    analyze();
    const TranscriptReviewSnapshot before = h.service().review(url);
    const EditingCutSnapshot ai = h.service().editingReview(url).cuts.front();
    const EditSessionID session = h.service().beginEditSession(url);
    ASSERT_FALSE(before.rows.empty());

    // Held speech keeps the run in flight. waitForSpeech must report true before the checks, so
    // every call below meets a held guard.
    h.holdSpeech();
    auto running = startTranscription();
    ASSERT_TRUE(h.waitForSpeech(4));
    EXPECT_TRUE(h.service().isAnalysisRunning());

    // Four guarded calls refuse with the transcription error; reanalyze and importSavedCleanup
    // refuse with the take-analysis error instead.
    const std::pair<std::string, std::function<void()>> refused[] = {
        {"startAnalysis", [&] { h.service().startAnalysis(url, project.sequence->id, std::nullopt, true); }},
        {"open", [&] { h.service().open(url); }},
        {"applySavedDoubaoTiming", [&] { h.service().applySavedDoubaoTiming(url); }},
        {"retryCloudCleanup", [&] { h.service().retryCloudCleanup(url); }},
    };
    for (const auto& [name, call] : refused) {
        EXPECT_EQ(ServiceHarness::thrown(call), "TranscriptionFailure.invalidState") << name;
    }
    EXPECT_EQ(ServiceHarness::thrown([&] { h.service().reanalyze(url, before, std::nullopt); }),
              "TakeAnalysisError.invalidState");
    EXPECT_EQ(ServiceHarness::thrown([&] { h.service().importSavedCleanup(url, h.folder.path()); }),
              "TakeAnalysisError.invalidState");

    // Progress reads, the review and playback still run.
    EXPECT_TRUE(h.service().latestTranscriptionProgress(url).has_value());
    EXPECT_EQ(h.service().cloudRunStatus(url).size(), 2u);
    EXPECT_EQ(h.service().review(url).transcriptID, before.transcriptID);
    EXPECT_EQ(h.service().reviewPlayback(url, before.transcriptID, before.rows.front().id).size(), 1u);
    // And so does an edit.
    const UtteranceID first(*std::find_if(before.rows.begin(), before.rows.end(), [](const TranscriptReviewRow& row) {
                                 return row.utteranceID.has_value();
                             })->utteranceID);
    // The edit must yield a new plan hash while the guard is held.
    EXPECT_NE(h.service().editUtterance(url, ai, std::nullopt, first, false, session).planHash, ai.planHash);

    h.releaseSpeech();
    // value blocks until the released run ends, which must leave a new transcript version and a
    // sealed run.
    const DesktopSnapshot after = running.value();
    EXPECT_NE(after.project.state.currentTranscriptVersionID, before.transcriptID);
    EXPECT_FALSE(h.service().isAnalysisRunning());
    EXPECT_EQ(runs().back().state, TranscriptionRunState::sealed);
}

TEST_F(DesktopServiceGuard, AFailedRunFreesTheGuard) {
    h.speak(5, {{"Thanks for watching", 200, 9000}});  // ends after the clip
    // Any error will do; what matters is that the guard and the run record both show the failure.
    EXPECT_NE(transcribeError(), "none");
    EXPECT_FALSE(h.service().isAnalysisRunning());
    EXPECT_EQ(runs().back().state, TranscriptionRunState::failed);
    // And the next operation may take it.
    h.speakStandardClips();
    EXPECT_EQ(transcribeError(), "none");
}

TEST_F(DesktopServiceGuard, AStoppedRunIsCancelledAndTheNextSendsOnlyTheUnfinishedClips) {
    // Limits the run to one speech request at a time; the rerun checks the limit through
    // mostSpeechAtOnce.
    h.preferences->set(DoubaoPerformancePreferences::concurrentRequestsKey, int64_t{1});
    h.holdSpeech(1);
    auto running = startTranscription();
    ASSERT_TRUE(h.waitForSpeech(2));
    // Cancelling frees the guard by the time value has thrown, and the run is recorded as failed
    // and cancelled.
    running.cancel();
    EXPECT_EQ(ServiceHarness::thrown([&] { running.value(); }), "cancelled");
    EXPECT_FALSE(h.service().isAnalysisRunning());
    EXPECT_EQ(ServiceHarness::runOutcome(url, runs().back().id), "failed cancelled");
    h.releaseSpeech();

    // Counting from here, the rerun sends exactly two requests, only for the clips the cancelled
    // run left unfinished.
    const size_t sentBefore = h.speechRequests();
    EXPECT_EQ(transcribeError(), "none");
    EXPECT_EQ(h.speechRequests() - sentBefore, 2u);
    EXPECT_EQ(h.mostSpeechAtOnce(), 1);
    EXPECT_EQ(runs().back().state, TranscriptionRunState::sealed);
}

TEST_F(DesktopServiceGuard, RevokingConsentMidRunFailsItWithACloudErrorAndSealsNothing) {
    h.holdSpeech();
    auto running = startTranscription();
    // Both clips in flight, so neither is still to be authorised.
    ASSERT_TRUE(h.waitForSpeech(2));
    h.graph->cloudAccess->revokeConsent(std::chrono::system_clock::now());
    // The revocation aborts the request in flight.
    EXPECT_EQ(ServiceHarness::thrown([&] { running.value(); }), "CloudProviderError.networkFailure(-999)");
    EXPECT_FALSE(h.service().isAnalysisRunning());
    EXPECT_EQ(runs().back().state, TranscriptionRunState::failed);
    // open succeeds again and shows no current transcript, so the failed run sealed nothing.
    EXPECT_EQ(h.service().open(url).project.state.currentTranscriptVersionID, std::nullopt);
}

TEST(DesktopService, OperationsThatRefreshSourcesNeedASequenceAndDoNoStoreWork) {
    ServiceHarness h;
    const auto url = h.folder / "Empty.morvane";
    h.service().create(url);
    const std::pair<std::string, std::function<void()>> calls[] = {
        {"review", [&] { h.service().review(url); }},
        {"editingReview", [&] { h.service().editingReview(url); }},
        {"startAnalysis", [&] { h.service().startAnalysis(url, SequenceRevisionID("none"), std::nullopt, true); }},
    };
    // Authorised first, so each call fails for the missing sequence rather than for consent; none
    // of them sends a speech request.
    h.authorize();
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(ServiceHarness::thrown(call), "RecordingSequenceError.noSequence") << name;
    }
    EXPECT_EQ(h.service().latestTranscriptionProgress(url), std::nullopt);
    EXPECT_TRUE(h.service().cloudRunStatus(url).empty());
    EXPECT_EQ(h.speechRequests(), 0u);
    EXPECT_FALSE(h.service().isAnalysisRunning());
}

} // namespace
} // namespace morvane
