/*
 * Plays a cut composition through a real TimelinePlayer on the Qt executor with a steady clock. It
 * runs the interface thread's event loop until the preview session reports its result, or until 60
 * seconds have passed. describe turns that result into text for failure messages.
 */
#include "MorvaneMacTests/Support/PreviewRun.h"

#include "MorvaneMac/App/QtPlayerExecutor.h"
#include "MorvaneMedia/Player/TimelinePlayer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace morvane::test {

// `playing`, if given, receives the item's current time after each turn of the loop, whenever a
// time is known.
CutPreviewPlayback::Result watchPreview(const CutComposition& composition, const CutPreviewSnapshot& snapshot,
                                        std::unique_ptr<AudioOutput> audio,
                                        const std::function<void(int64_t)>& playing) {
    auto executor = std::make_shared<QtPlayerExecutor>();
    auto clock = std::make_shared<SteadyPlaybackClock>();
    auto player = std::make_shared<TimelinePlayer>(executor, clock, nullptr, std::move(audio));
    auto item = player->makeItem(composition);
    std::optional<CutPreviewPlayback::Result> result;
    // The result is captured by reference, so it is read only inside the loop below.
    auto session = CutPreviewPlayback::create({player, executor, clock}, item, [] {}, snapshot, [] {},
                                              [&](CutPreviewPlayback::Result r) { result = std::move(r); });
    session->start();
    // The interface thread's loop, as in the application: the player's
    // callbacks and Qt's own sound-server events arrive through it.
    const QDeadlineTimer guard(60'000);
    while (!result) {
        if (guard.hasExpired()) {
            ADD_FAILURE() << "the preview stopped reporting";
            // A timeout marks the test failed without stopping it, and comes back as the result's
            // error alternative.
            return std::make_exception_ptr(std::runtime_error("the preview stopped reporting"));
        }
        // Waits at most 100 ms for events, so the deadline and `playing` are checked at least that
        // often.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
        if (playing && item->currentTimeUS()) playing(*item->currentTimeUS());
    }
    return std::move(*result);
}

std::string describe(const CutPreviewPlayback::Result& result) {
    // A completed preview reads as "receipt". Otherwise the stored exception is rethrown to read
    // its message.
    if (std::holds_alternative<CompletedCutPreview>(result)) return "receipt";
    try {
        std::rethrow_exception(std::get<std::exception_ptr>(result));
    } catch (const std::exception& error) {
        return error.what();
    }
    return "unknown";
}

} // namespace morvane::test
