#pragma once

#include "MorvaneCore/Editing/CutPreview.h"
#include "MorvaneCore/Transcription/TranscriptPlaybackPosition.h"
#include "MorvaneMac/Presentation/CutPreviewPlayback.h"
#include "MorvaneMac/Presentation/PreviewDiagnostic.h"
#include "MorvaneMedia/Composition/CutComposition.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;

namespace morvane {

class DesktopProjectService;
class PlayerView;

// The full-cut preview of the review window's selected cut: its controls,
// the preparation of a playable composition, one CutPreviewPlayback on the
// window's player, validated exact seeks, and the receipt that records a
// complete viewing (what approval later needs).
//
// Interface thread only. Service work and preparation run on threads of
// their own and come back through the player's executor; every late answer
// is bound to the generation it started under, which each stop moves on.
// Destroying the controller stops it quietly.
class CutPreviewController {
public:
    struct Environment {
        std::shared_ptr<Player> player;
        std::shared_ptr<PlayerExecutor> executor;
        std::shared_ptr<PlaybackClock> clock;
        // The player's item of a prepared composition; may run on any thread.
        std::function<std::shared_ptr<PlayerItem>(const CutComposition&)> makeItem;
    };

    // Without a service (windows over substitute calls in tests) nothing
    // ever plays.
    CutPreviewController(Environment environment, std::shared_ptr<DesktopProjectService> service,
                         std::filesystem::path package);
    ~CutPreviewController();
    CutPreviewController(const CutPreviewController&) = delete;
    CutPreviewController& operator=(const CutPreviewController&) = delete;

    // Recomputes every control from the state below.
    void applyControls();
    // Ends any preview at once; reports no busy, status or controls change.
    void stop();
    void pause();

    // The controls' actions.
    void toggle();
    void cancelLoading();
    void seekFromSlider();
    void backward();
    void forward();
    void restart();
    void previousJoin();
    void nextJoin();

    // Written by the window before it calls applyControls.
    std::optional<EditingCutSnapshot> cut;
    std::optional<CutPreviewSnapshot> preview;
    bool busy = false;
    // The view showing the player, if any; it outlives the controller. Its
    // own controls give way while a preview playback exists.
    PlayerView* playerView = nullptr;

    std::function<void(std::string)> onStatus = [](auto) {};
    std::function<void(bool)> onBusy = [](auto) {};
    std::function<void(std::optional<TranscriptPlaybackPosition>)> onPosition = [](auto) {};
    std::function<void(CutVariantID, CutPreviewSnapshot)> onPreviewRecorded = [](auto, auto) {};
    std::function<void(std::exception_ptr, PreviewDiagnostic::Rule)> onFailure = [](auto, auto) {};
    std::function<void()> onControlsChanged = [] {};
    // Just before a new preview is prepared for the shared player, so
    // whatever else plays on it can stop first. Not on a resume: the
    // player then holds the preview's own item.
    std::function<void()> onWillPlay = [] {};

    // For the window's layout and for tests.
    QPushButton* previewButton;
    QPushButton* stopPreviewButton;
    QSlider* seekSlider;
    QLabel* playbackTime;
    QPushButton* backwardButton;
    QPushButton* forwardButton;
    QPushButton* restartButton;
    QProgressBar* previewProgress;
    QPushButton* previousJoinButton;
    QPushButton* nextJoinButton;
    QLabel* joinPositionLabel;

    const std::shared_ptr<CutPreviewPlayback>& playback() const { return playback_; }
    bool isPreparing() const { return preparing_; }
    const std::vector<int64_t>& joinPositions() const { return joinPositions_; }
    const std::optional<int64_t>& joinIndex() const { return joinIndex_; }
    int64_t generation() const { return generation_; }

private:
    struct Job {
        std::stop_source stop;
    };
    using Phase = PreviewDiagnostic::Rule;

    void resume(const std::shared_ptr<Job>& job);
    void prepare(const std::shared_ptr<Job>& job, EditingCutSnapshot captured);
    void progressed(int64_t generation, int64_t done, int64_t total);
    void changed(int64_t generation);
    void completed(int64_t generation, std::string sourceGeneration, EditingCutSnapshot cut,
                   CutPreviewPlayback::Result result);
    void navigate(int64_t targetUS, std::optional<bool> playAfter);
    void reviewJoin(int64_t index);
    // The failure exit of every job: a cancelled job ends silently.
    void fail(const std::shared_ptr<Job>& job, std::exception_ptr error, Phase phase);
    // Runs `work` on a thread of its own as `job`, its service calls seeing
    // the job's stop token, and `then` (or `fail` with `phase`) back on the
    // interface thread if the controller is still there and the job was not
    // stopped.
    template <class Work, class Then>
    void run(const std::shared_ptr<Job>& job, Phase phase, Work work, Then then);

    Environment environment_;
    std::shared_ptr<DesktopProjectService> service_;
    std::filesystem::path package_;
    std::shared_ptr<CutPreviewPlayback> playback_;
    bool preparing_ = false;
    std::optional<std::string> sourceGeneration_;
    std::shared_ptr<Job> receipt_;
    std::shared_ptr<Job> task_;
    int64_t generation_ = 0;
    std::vector<int64_t> joinPositions_;
    std::optional<std::string> joinPlanHash_;
    std::optional<int64_t> joinIndex_;
    // What the slider's right end stands for: the cut's exact length.
    int64_t sliderEndUS_ = 1;
    // What late answers hold: they find the controller through it only
    // while it lives.
    std::shared_ptr<CutPreviewController*> self_;
};

} // namespace morvane
