#pragma once

#include "MorvaneCore/Editing/CutPreview.h"
#include "MorvaneMac/Presentation/PreviewDiagnostic.h"
#include "MorvaneMedia/Player/PlaybackClock.h"
#include "MorvaneMedia/Player/Player.h"
#include "MorvaneMedia/Player/PlayerExecutor.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace morvane {

// One watching of a cut: loads the prepared item into the window's player,
// lands it exactly at zero, plays it at normal speed and samples it ten
// times a second into the coverage. Anything a genuine viewing cannot
// explain ends the session with a PreviewDiagnostic. Used once; after it
// has stopped it never plays again.
//
// Lives on the interface thread (the player's executor). Player callbacks
// hold it weakly, so make it with create() and keep the shared pointer.
// Destroying it stops it quietly.
class CutPreviewPlayback : public std::enable_shared_from_this<CutPreviewPlayback> {
public:
    enum class State { preparing, playing, paused, seeking, ended, stopped };

    // Either the receipt or what ended the viewing.
    using Result = std::variant<CompletedCutPreview, std::exception_ptr>;

    struct Environment {
        std::shared_ptr<Player> player;
        std::shared_ptr<PlayerExecutor> executor;
        // Uptime, the start-up time-out and elapsed times are read here.
        std::shared_ptr<PlaybackClock> clock;
    };

    static constexpr int64_t tickIntervalUS = 100'000;
    static constexpr int64_t startupTimeoutUS = 30'000'000;
    static constexpr int64_t endSlackUS = 50'000;
    static constexpr int64_t seekSlackUS = 1'000;

    // `item` plays the cut; `close` gives back what preparing it opened and
    // runs once, on stop. Throws CutPreviewError (emptyPlan,
    // sourceUnavailable) when the snapshot cannot be covered.
    static std::shared_ptr<CutPreviewPlayback> create(Environment environment, std::shared_ptr<PlayerItem> item,
                                                      std::function<void()> close, CutPreviewSnapshot snapshot,
                                                      std::function<void()> changed,
                                                      std::function<void(Result)> completed);
    ~CutPreviewPlayback();
    CutPreviewPlayback(const CutPreviewPlayback&) = delete;
    CutPreviewPlayback& operator=(const CutPreviewPlayback&) = delete;

    void start();
    void pause();
    // Moves to `targetUS` of the cut (clamped to it) and plays on when asked,
    // or when playing and nothing is said.
    void seek(int64_t targetUS, std::optional<bool> playAfter = std::nullopt);
    void stop();

    State state() const { return state_; }
    const CutPreviewCoverage& coverage() const { return coverage_; }

private:
    CutPreviewPlayback(Environment environment, std::shared_ptr<PlayerItem> item, std::function<void()> close,
                       CutPreviewSnapshot snapshot, std::function<void()> changed,
                       std::function<void(Result)> completed);

    void positionAtStart();
    bool landedAtStart(bool finished) const;
    void beginCoveragePlayback();
    void observe(bool ending);
    void timeJumped();
    void fail(PreviewDiagnostic::Rule rule, std::optional<int64_t> elapsedUS = std::nullopt);
    void failWith(std::exception_ptr error);
    PreviewDiagnostic diagnostic(PreviewDiagnostic::Rule rule, std::optional<int64_t> positionUS,
                                 std::optional<int64_t> elapsedUS) const;
    int64_t durationUS() const;
    // Runs `work` on the executor if this session still exists.
    template <class Work>
    auto weakly(Work work);

    Environment environment_;
    std::shared_ptr<PlayerItem> item_;
    std::function<void()> close_;
    CutPreviewCoverage coverage_;
    PlayerObservation periodic_;
    std::vector<PlayerObservation> notifications_;
    PlayerObservation statusObserver_;
    // The start-up time-out, waiting on the clock on a thread of its own.
    class Timeout;
    std::unique_ptr<Timeout> startupTimeout_;
    bool positioning_ = false;
    bool started_ = false;
    int64_t lastUptimeUS_;
    bool stopped_ = false;
    State state_ = State::preparing;
    int64_t seekGeneration_ = 0;
    std::optional<int64_t> expectedSeekUS_;
    bool deliveredReceipt_ = false;
    std::function<void()> changed_;
    std::function<void(Result)> completed_;
};

} // namespace morvane
