/*
 * Tests how CutPreviewControls turns one Input (cut length, playback state, position, busy and
 * preparing flags, readiness, join count and index) into what the preview's controls show: titles,
 * symbols, enabled flags, alpha and time and join texts. cutTime is tested on its own for
 * truncation and unbounded minutes. The table test then checks every derived field for each
 * playback state. A last test covers the empty default Input.
 */
#include "MorvaneMac/Presentation/CutPreviewControls.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using State = CutPreviewPlayback::State;

// Tenths are truncated, not rounded: 99'999 µs is under a tenth and gives 00:00.0, and 59'999'999
// µs gives 00:59.9 rather than 01:00.0. Minutes never roll into hours: 3'600'000'000 µs is 3600 s
// and gives 60:00.0, and 6'000'000'000'000 µs is 6'000'000 s and gives 100000:00.0.
TEST(CutPreviewControlsTests, TimesTruncateAndMinutesNeverWrap) {
    const std::pair<int64_t, std::string> cases[] = {
        {0, "00:00.0"},           {99'999, "00:00.0"},          {61'250'000, "01:01.2"},
        {3'600'000'000, "60:00.0"}, {59'999'999, "00:59.9"},      {6'000'000'000'000, "100000:00.0"},
    };
    for (const auto& [time, text] : cases) EXPECT_EQ(CutPreviewControls::cutTime(time), text) << time;
}

TEST(CutPreviewControlsTests, ControlsFollowThePlaybackState) {
    struct Case {
        std::string name;
        CutPreviewControls::Input in;
        std::string title;
        bool play, slider, next, previous;
        std::string joins;
    };
    // Every case shares a 10 s cut, a 2 s position and 3 joins, so only the state, the busy,
    // preparing and ready flags and the join index vary from row to row.
    auto input = [](std::optional<State> state, bool busy, bool preparing, bool ready,
                    std::optional<int64_t> joinIndex) {
        CutPreviewControls::Input in;
        in.totalUS = 10'000'000;
        in.playback = state;
        in.positionUS = 2'000'000;
        in.busy = busy;
        in.preparing = preparing;
        in.previewReady = ready;
        in.joinCount = 3;
        in.joinIndex = joinIndex;
        return in;
    };
    // The rows expect play to need readiness and no busy flag, and slider and join buttons to need
    // a playback that is playing, paused or ended. Busy disables everything even while playing,
    // and seeking disables everything. Previous join is off at join 0 and next join is off at the
    // last join, 2 of 3.
    const Case cases[] = {
        {"idle and ready", input(std::nullopt, false, false, true, std::nullopt), "Play cut", true, false, false, false,
         "3 joins"},
        {"not ready", input(std::nullopt, false, false, false, std::nullopt), "Play cut", false, false, false, false,
         "3 joins"},
        {"preparing", input(std::nullopt, true, true, true, std::nullopt), "Play cut", false, false, false, false,
         "3 joins"},
        {"loading the first frame", input(State::preparing, true, true, true, std::nullopt), "Resume", false, false,
         false, false, "3 joins"},
        {"playing", input(State::playing, false, false, true, std::nullopt), "Pause", true, true, true, false,
         "3 joins"},
        {"paused at the first join", input(State::paused, false, false, true, 0), "Resume", true, true, true, false,
         "Join 1 of 3"},
        {"ended at the last join", input(State::ended, false, false, true, 2), "Resume", true, true, false, true,
         "Join 3 of 3"},
        {"seeking", input(State::seeking, false, false, true, 1), "Resume", false, false, false, false,
         "Join 2 of 3"},
        {"busy while playing", input(State::playing, true, false, true, 1), "Pause", false, false, false, false,
         "Join 2 of 3"},
    };
    for (const auto& c : cases) {
        const CutPreviewControls controls(c.in);
        EXPECT_EQ(controls.playTitle, c.title) << c.name;
        EXPECT_EQ(controls.playEnabled, c.play) << c.name;
        // Alpha is tied to the play flag: 1.0 when play is enabled, 0.45 when it is disabled.
        EXPECT_EQ(controls.playAlpha, c.play ? 1.0 : 0.45) << c.name;
        EXPECT_EQ(controls.sliderEnabled, c.slider) << c.name;
        EXPECT_EQ(controls.nextJoinEnabled, c.next) << c.name;
        EXPECT_EQ(controls.previousJoinEnabled, c.previous) << c.name;
        EXPECT_EQ(controls.joinText, c.joins) << c.name;
        EXPECT_EQ(controls.cancelVisible, c.in.preparing) << c.name;
        EXPECT_EQ(controls.playSymbol, c.in.playback == State::playing ? "pause.fill" : "play.fill") << c.name;
        // The position shows only once a playback state exists; without one the time reads zero
        // whatever positionUS holds.
        EXPECT_EQ(controls.timeText, c.in.playback ? "00:02.0 / 00:10.0" : "00:00.0 / 00:10.0") << c.name;
    }
}

// A default Input has a zero total, yet the slider maximum is expected to be 1, so the slider
// always keeps a non-empty range.
TEST(CutPreviewControlsTests, WithoutACutTheSliderStillHasARange) {
    const CutPreviewControls none(CutPreviewControls::Input{});
    EXPECT_EQ(none.sliderMaximumUS, 1);
    EXPECT_EQ(none.timeText, "00:00.0 / 00:00.0");
    EXPECT_EQ(none.joinText, "0 joins");
    EXPECT_FALSE(none.playEnabled);
    EXPECT_FALSE(none.nextJoinEnabled);
}

} // namespace
} // namespace morvane
