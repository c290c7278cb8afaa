#include "MorvaneCloudTests/Support/FakeHTTPSPeer.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace morvane::test {
namespace {

// Runs `work` on a thread of its own and waits, bounded, for it to end; a
// stuck one is left behind so the test can still fail with a message.
bool endsWithin(std::chrono::seconds limit, std::function<void()> work) {
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread([done, work = std::move(work)] {
        work();
        done->set_value();
    }).detach();
    return ended.wait_for(limit) == std::future_status::ready;
}

// A GET on the peer from a thread of its own; its status once answered.
std::future<int> get(const FakeHTTPSPeer& peer, std::string path) {
    return std::async(std::launch::async, [port = peer.port(), path = std::move(path)] {
        httplib::SSLClient client("127.0.0.1", port);
        client.enable_server_certificate_verification(false);
        client.set_read_timeout(600, 0);
        const auto result = client.Get(path.c_str());
        return result ? result->status : -1;
    });
}

TEST(FakePeerTests, APeerThatGaveUpBeforeItsThreadListenedStillStops) {
    // Its thread is not yet listening when the peer gives up waiting for it.
    EXPECT_TRUE(endsWithin(std::chrono::seconds(120), [] {
        EXPECT_THROW(FakeHTTPSPeer(std::chrono::seconds(0),
                                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }),
                     std::runtime_error);
    })) << "the peer's shutdown did not end";
}

TEST(FakePeerTests, AKeptRequestIsLetGoSilentlyWhenThePeerEnds) {
    auto peer = std::make_unique<FakeHTTPSPeer>();
    FakeHTTPSPeer* raw = peer.get();
    raw->on("GET", "/forgotten", [raw](const httplib::Request&, httplib::Response& response) {
        raw->keep(std::chrono::seconds(1));
        response.set_content("{}", "application/json");
    });
    // Past the bound of a kept request nobody lets go: that fails.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(EXPECT_EQ(get(*raw, "/forgotten").get(), 200), "kept a request for 1 s");

    raw->on("GET", "/kept", [raw](const httplib::Request&, httplib::Response& response) {
        raw->keep();
        response.set_content("{}", "application/json");
    });
    auto answered = get(*raw, "/kept");
    ASSERT_TRUE(raw->waitForRequests(2));
    // The test never releases it; the peer's end does, without a failure.
    EXPECT_TRUE(endsWithin(std::chrono::seconds(120), [&peer] { peer.reset(); }));
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(120)), std::future_status::ready);
}

TEST(FakePeerTests, AHeldRequestNobodyReleasesFailsTheTestAndIsAnswered) {
    FakeHTTPSPeer peer;
    peer.on("GET", "/held", [&peer](const httplib::Request&, httplib::Response& response) {
        peer.hold(std::chrono::seconds(1));
        response.set_content("{}", "application/json");
    });
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(EXPECT_EQ(get(peer, "/held").get(), 200), "nobody released it");
}

} // namespace
} // namespace morvane::test
