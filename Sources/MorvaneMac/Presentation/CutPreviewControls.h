#pragma once

#include "MorvaneMac/Presentation/CutPreviewPlayback.h"

#include <cstdint>
#include <optional>
#include <string>

namespace morvane {

// What the cut preview's controls show and allow, decided in one place from
// the preview controller's state. Pure: the same input always gives the same
// controls.
struct CutPreviewControls {
    struct Input {
        // The selected cut's length; nothing without a cut.
        std::optional<int64_t> totalUS;
        // The running playback's state and position; nothing without one.
        std::optional<CutPreviewPlayback::State> playback;
        int64_t positionUS = 0;
        bool busy = false;
        bool preparing = false;
        // The window's preview snapshot of the cut is there and ready.
        bool previewReady = false;
        int64_t joinCount = 0;
        std::optional<int64_t> joinIndex;
    };

    std::string timeText;
    int64_t sliderMaximumUS = 1;
    int64_t sliderValueUS = 0;
    std::string playTitle;
    // The play button's symbol: "pause.fill" or "play.fill".
    std::string playSymbol;
    bool playEnabled = false;
    double playAlpha = 0.45;
    bool cancelVisible = false;
    bool spinnerVisible = false;
    bool sliderEnabled = false;
    bool previousJoinEnabled = false;
    bool nextJoinEnabled = false;
    std::string joinText;

    explicit CutPreviewControls(const Input& in);

    // "MM:SS.t": whole minutes (never wrapped into hours), seconds within the
    // minute and tenths, each by truncating division. Not localised.
    static std::string cutTime(int64_t timeUS);
    // Whether a playback in this state has been seen on screen: it plays,
    // is paused or has ended.
    static bool isShowing(std::optional<CutPreviewPlayback::State> state);
};

} // namespace morvane
