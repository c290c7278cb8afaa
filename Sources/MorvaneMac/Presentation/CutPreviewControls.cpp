/*
 * Works out what the cut preview's controls show from one Input snapshot. It derives the time
 * label, the slider range and value, the play button's title, symbol, enablement and alpha, the
 * join navigation, and whether the spinner and cancel button appear. Playback states count as on
 * screen only when playing, paused or ended. A preparing, seeking or stopped playback therefore
 * disables both play and the slider.
 */
#include "MorvaneMac/Presentation/CutPreviewControls.h"

#include "MorvaneMac/Presentation/Localization.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace morvane {

bool CutPreviewControls::isShowing(std::optional<CutPreviewPlayback::State> state) {
    using State = CutPreviewPlayback::State;
    return state == State::playing || state == State::paused || state == State::ended;
}

// Example: 125,430,000 µs gives minutes 2, seconds 125 % 60 = 5 and tenths 430,000 / 100,000 = 4,
// so "02:05.4". Past 99 minutes the field simply widens.
std::string CutPreviewControls::cutTime(int64_t timeUS) {
    const long long minutes = timeUS / 60'000'000;
    const long long seconds = (timeUS / 1'000'000) % 60;
    const long long tenths = (timeUS % 1'000'000) / 100'000;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld.%01lld", minutes, seconds, tenths);
    return text;
}

CutPreviewControls::CutPreviewControls(const Input& in) {
    using State = CutPreviewPlayback::State;
    const int64_t total = in.totalUS.value_or(0);
    const int64_t position = in.playback ? in.positionUS : 0;
    timeText = cutTime(position) + " / " + cutTime(total);
    // The slider range never collapses to zero, even when there is no cut or the cut is empty.
    sliderMaximumUS = std::max<int64_t>(total, 1);
    sliderValueUS = position;

    const bool playing = in.playback == State::playing;
    // A paused, ended or seeking playback all read "Resume". Only a running one reads "Pause".
    playTitle = !in.playback ? L("Play cut") : playing ? L("Pause") : L("Resume");
    playSymbol = playing ? "pause.fill" : "play.fill";
    playEnabled = !in.busy && !in.preparing && in.previewReady && (!in.playback || isShowing(in.playback));
    cancelVisible = in.preparing;
    spinnerVisible = in.preparing;
    playAlpha = playEnabled ? 1.0 : 0.45;
    sliderEnabled = !in.busy && in.playback && isShowing(in.playback);

    // Without a join index, -1 + 1 = 0, so the button is enabled whenever any join exists. With
    // index 2 of 3 joins, 3 < 3 is false.
    nextJoinEnabled = sliderEnabled && in.joinIndex.value_or(-1) + 1 < in.joinCount;
    previousJoinEnabled = sliderEnabled && in.joinIndex && *in.joinIndex >= 1;
    // The index is zero-based, so index 0 reads as "Join 1 of N".
    joinText = in.joinIndex ? L("Join %lld of %lld", static_cast<long long>(*in.joinIndex + 1),
                                static_cast<long long>(in.joinCount))
                            : L("%lld joins", static_cast<long long>(in.joinCount));
}

} // namespace morvane
