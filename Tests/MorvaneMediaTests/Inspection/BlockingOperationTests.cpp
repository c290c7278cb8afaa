/*
 * Checks the cancellation token that blocking media work runs under, and the runBlocking helper
 * that makes one token per call. The token holds at most one registered reader and a cancelled
 * flag. cancel sends one cancelReading to the live registered reader, and checkCancellation turns
 * the flag into CancellationError. runBlocking ties a std::stop_token to a fresh token and runs
 * the work synchronously. After the work, it throws CancellationError if a stop was requested,
 * unless the work threw its own error first. A fake reader counts its cancellations, so each test
 * can see exactly which reader was reached.
 */
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Inspection/MediaInspectionError.h"
#include "MorvaneMedia/Layer/BlockingOperationCancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stop_token>
#include <string>

namespace morvane {
namespace {

// Counts calls instead of stopping any I/O; the counter is atomic so it may be bumped from
// whichever thread cancels.
struct FakeReader final : CancellableReader {
    void cancelReading() noexcept override { ++cancelCount; }
    std::atomic<int> cancelCount{0};
};

// Only the last registered reader is reached: unregistering a reader that is no longer current
// leaves the current one in place, and once cancelled the token stays cancelled.
TEST(BlockingOperationCancellationTest, CancelReachesOnlyTheLiveRegisteredReader) {
    BlockingOperationCancellation token;
    auto first = std::make_shared<FakeReader>();
    auto second = std::make_shared<FakeReader>();
    token.registerReader(first);
    token.registerReader(second); // replaces the first
    token.unregister(first);      // not the registered one: no effect
    // Registering alone sets nothing; the token is not cancelled until cancel is called.
    EXPECT_NO_THROW(token.checkCancellation());

    token.cancel();
    EXPECT_EQ(first->cancelCount, 0);
    EXPECT_EQ(second->cancelCount, 1);
    EXPECT_THROW(token.checkCancellation(), CancellationError);

    // A reader registered after the cancellation is cancelled before it is used.
    auto late = std::make_shared<FakeReader>();
    // Registering on a cancelled token cancels the newcomer first and then throws, so a reader
    // cannot start reading after a stop it missed.
    EXPECT_THROW(token.registerReader(late), CancellationError);
    EXPECT_EQ(late->cancelCount, 1);
}

// Cancel with no live reader, whether unregistered or already destroyed, still records the
// cancelled state and calls no reader.
TEST(BlockingOperationCancellationTest, CancelWithoutALiveReaderOnlySetsTheFlag) {
    BlockingOperationCancellation unregistered;
    auto reader = std::make_shared<FakeReader>();
    unregistered.registerReader(reader);
    unregistered.unregister(reader);
    unregistered.cancel();
    EXPECT_EQ(reader->cancelCount, 0);
    EXPECT_TRUE(unregistered.isCancelled());

    BlockingOperationCancellation released;
    // The temporary is the only owner the test keeps, so the reader is destroyed before cancel
    // runs, and cancel must cope with that without throwing.
    released.registerReader(std::make_shared<FakeReader>()); // gone at once
    EXPECT_NO_THROW(released.cancel());
    EXPECT_TRUE(released.isCancelled());
}

// With no stop requested, the call behaves like calling the work directly: its value is returned,
// it runs once, and its exception comes out with the same type and text.
TEST(RunBlockingTest, ReturnsTheValueAndPassesErrorsUnchanged) {
    std::stop_source source;
    int calls = 0;
    EXPECT_EQ(AVFoundationMediaInspector::runBlocking(source.get_token(),
                                                      [&](BlockingOperationCancellation&) {
                                                          ++calls;
                                                          return std::string("done");
                                                      }),
              "done");
    EXPECT_EQ(calls, 1);

    try {
        AVFoundationMediaInspector::runBlocking(source.get_token(), [](BlockingOperationCancellation&) -> int {
            throw MediaInspectionError("clip 7.mov", "Missing movie duration.");
        });
        FAIL() << "expected an error";
    } catch (const MediaInspectionError& error) {
        // The message is the clip name, a colon and a space, then the detail: "clip 7.mov" + ": "
        // + "Missing movie duration.".
        EXPECT_STREQ(error.what(), "clip 7.mov: Missing movie duration.");
        EXPECT_EQ(error.errorID(), "MediaInspectionError");
    }
}

// A stop requested before runBlocking is entered does not skip the work. The token starts
// cancelled, and the result is CancellationError whether or not the work checked.
TEST(RunBlockingTest, AStopBeforeTheCallCancelsTheTokenButTheWorkStillRuns) {
    std::stop_source source;
    source.request_stop();

    // Work that checks fails with CancellationError at its first check.
    bool reachedTheFile = false;
    EXPECT_THROW(AVFoundationMediaInspector::runBlocking(source.get_token(),
                                                         [&](BlockingOperationCancellation& token) {
                                                             // Throws here because the token is already
                                                             // cancelled, so the flag set below stays false.
                                                             token.checkCancellation();
                                                             reachedTheFile = true;
                                                             return 1;
                                                         }),
                 CancellationError);
    EXPECT_FALSE(reachedTheFile);

    // Work that checks nothing completes; its value is dropped.
    bool ran = false;
    // The work returns 1 normally, yet runBlocking drops the value and throws, because the stop is
    // seen after the work finishes.
    EXPECT_THROW(AVFoundationMediaInspector::runBlocking(source.get_token(),
                                                         [&](BlockingOperationCancellation&) {
                                                             ran = true;
                                                             return 1;
                                                         }),
                 CancellationError);
    EXPECT_TRUE(ran);

    bool ranVoid = false;
    // The same rule holds for work that returns void.
    EXPECT_THROW(AVFoundationMediaInspector::runBlocking(source.get_token(),
                                                         [&](BlockingOperationCancellation&) { ranVoid = true; }),
                 CancellationError);
    EXPECT_TRUE(ranVoid);
}

// A stop during the work reaches the registered reader inside request_stop. If the work then fails
// with a different error, the caller gets that error, not CancellationError.
TEST(RunBlockingTest, AStopDuringTheWorkCancelsItsReaderAndTheWorksOwnErrorWins) {
    std::stop_source source;
    auto reader = std::make_shared<FakeReader>();
    EXPECT_THROW(AVFoundationMediaInspector::runBlocking(source.get_token(),
                                                         [&](BlockingOperationCancellation& token) {
                                                             ReaderRegistration registration(token, reader);
                                                             source.request_stop();
                                                             // std::stop_callback runs in the thread that calls
                                                             // request_stop, so the count is already 1 when
                                                             // request_stop returns.
                                                             EXPECT_EQ(reader->cancelCount, 1);
                                                             token.checkCancellation();
                                                             return 1;
                                                         }),
                 CancellationError);

    std::stop_source other;
    // The stop is requested inside the work, but the work's own MediaInspectionError escapes
    // instead of a CancellationError.
    EXPECT_THROW(AVFoundationMediaInspector::runBlocking(other.get_token(),
                                                         [&](BlockingOperationCancellation&) -> int {
                                                             other.request_stop();
                                                             throw MediaInspectionError("a.mov", "Incomplete video timing.");
                                                         }),
                 MediaInspectionError);
}

// Nesting one runBlocking inside another gives each call its own token. Stopping the inner source
// cancels only the inner token, leaving the outer token and the reader registered on it untouched.
TEST(RunBlockingTest, ConcurrentCallsHaveTheirOwnTokens) {
    std::stop_source cancelled;
    std::stop_source running;
    auto keepsReading = std::make_shared<FakeReader>();
    AVFoundationMediaInspector::runBlocking(running.get_token(), [&](BlockingOperationCancellation& outer) {
        ReaderRegistration registration(outer, keepsReading);
        EXPECT_THROW(AVFoundationMediaInspector::runBlocking(cancelled.get_token(),
                                                             [&](BlockingOperationCancellation& inner) {
                                                                 cancelled.request_stop();
                                                                 inner.checkCancellation();
                                                                 return 0;
                                                             }),
                     CancellationError);
        EXPECT_FALSE(outer.isCancelled());
        EXPECT_EQ(keepsReading->cancelCount, 0);
        return 0;
    });
}

} // namespace
} // namespace morvane
