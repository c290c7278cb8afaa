/*
 * Drives a rough-cut analysis through the real OpenAI text-cleanup client, aimed at a local fake
 * HTTPS peer, and compares it with a cut from a coordinator whose cleanup function returns
 * wholeTakes directly. The peer answers the single POST with a completed response that encodes
 * that same answer. The test then checks the request body that was sent, the usage record stored
 * for the analysis run, and the raw response kept in the run's stage record.
 */
#include "MorvaneCloud/TextCleanup/OpenAITextCleanupClient.h"
#include "MorvaneCloudTests/Support/CloudTestSupport.h"
#include "MorvaneCoreTests/RoughCut/TextCleanupRunFixture.h"

#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisUsage.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace morvane {
namespace {

using nlohmann::json;

// A completed Responses answer whose one output text is `answer`.
std::string completed(const TextCleanupResponse& answer) {
    // The encoded answer becomes the response's output text under the response id "resp_rough",
    // which the stored usage must later carry as responseID.
    return test::completedResponse(encodeTextCleanupResponse(answer).dump(), "resp_rough");
}

TEST(RoughCutThroughOpenAI, TheRealClientAgainstAFakePeerGivesTheSameCutAndRecordsItsUsage) {
    test::TextCleanupRunFixture f;
    // The cut a stand-in answer gives, for comparison.
    const CleanCutSnapshot expected =
        f.coordinator([](const auto&, const auto&) { return test::TextCleanupRunFixture::wholeTakes(); })
            .analyze(f.package.package());

    test::FakeHTTPSPeer peer;
    test::AuthorizedAccess setup(true);
    const std::string body = completed(test::TextCleanupRunFixture::wholeTakes());
    // Every POST to this path gets the same body with request id "req_rough", which the usage
    // record must echo as requestID.
    peer.on("POST", "/v1/responses", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_header("x-request-id", "req_rough");
        response.set_content(body, "application/json");
    });
    const auto client = std::make_shared<OpenAITextCleanupClient>(
        test::connectionTo(peer, setup.access, ResponseWait::extended()));
    const ProjectTextCleanupCoordinator coordinator(f.package.store(), client);
    // The analysis runs inside withOperation on the same access the connection was built from.
    const CleanCutSnapshot cut = setup.access->withOperation(std::nullopt, [&] { return coordinator.analyze(f.package.package()); });

    // Each analysis makes its own snapshot id, so only the cut's content is compared: ranges, plan
    // hash and utterance states.
    EXPECT_NE(cut.id, expected.id);
    EXPECT_EQ(cut.ranges, expected.ranges);
    EXPECT_EQ(cut.planHash, expected.planHash);
    EXPECT_EQ(cut.utteranceStates, expected.utteranceStates);

    // The provider's row labels are the input's rows as sent.
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(parseJSON(requests[0].body).at("input").get<std::string>().find("[u6 | clip 2"), std::string::npos);

    // Recorded before sending and again with the outcome: one record per attempt.
    std::vector<AnalysisRequestUsage> stored;
    // Keeps the requests of the stage whose runID is this cut's run; if none matches, stored stays
    // empty and the size assertion fails.
    for (const AnalysisStageUsage& stage : analysisUsage(f.package.store(), f.package.package())) {
        if (stage.runID == cut.analysisRunID.rawValue) stored = stage.requests;
    }
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, "completed");
    EXPECT_EQ(stored[0].requestID, "req_rough");
    EXPECT_EQ(stored[0].responseID, "resp_rough");
    EXPECT_EQ(stored[0].inputTokens, 10000);
    EXPECT_EQ(stored[0].pricingVersion, "openai-sol-standard-usd-2026-09-19");
    EXPECT_EQ(stored[0].estimatedUSD, 0.0528);
    EXPECT_EQ(stored[0].transportVersion, "readable-segments-v1");

    const auto stage = f.stage(cut.analysisRunID);
    // The entry at index 2 of this run's stage records must hold the peer's exact body as
    // cleanupRawResponse.
    EXPECT_EQ(parseJSON(*stage.at(2)).at("cleanupRawResponse"), body);
}

} // namespace
} // namespace morvane
