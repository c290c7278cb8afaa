/*
 * Drives one cut preview session on the interface thread. start() pauses the player, installs the
 * item and arms a start-up timeout; the item's ready status then triggers a seek to zero and a
 * preroll, each checked to land exactly at zero, before coverage playback begins. While playing, a
 * periodic tick, the end notification and time-jump notifications feed observe() and timeJumped(),
 * which record positions into the coverage or end the session through fail(). Every player
 * callback is wrapped by weakly() and rechecks stopped_. stop() is the single teardown path,
 * reached directly, through failWith() or from the destructor.
 */
#include "MorvaneMac/Presentation/CutPreviewPlayback.h"

#include "MorvaneCore/Editing/CutPreviewError.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace morvane {

// Waits on the playback clock until a deadline, then posts `fired` to the
// executor; cancel() wakes it at once, so cancelling from the interface
// thread never waits on the clock.
class CutPreviewPlayback::Timeout {
public:
    Timeout(std::shared_ptr<PlaybackClock> clock, std::shared_ptr<PlayerExecutor> executor, int64_t deadlineUS,
            std::function<void()> fired)
        : state_(std::make_shared<State>()) {
        // The thread captures the shared State rather than `this`, so it touches no member of the
        // Timeout object itself.
        auto state = state_;
        thread_ = std::thread([state, clock, executor, deadlineUS, fired = std::move(fired)] {
            // A clock jump wakes the waiter so the loop re-reads nowUS(). The observation lives in
            // `jumps` until the thread body returns.
            auto jumps = clock->observeJumps([state] {
                std::lock_guard lock(state->mutex);
                state->wake.notify_all();
            });
            std::unique_lock lock(state->mutex);
            while (!state->cancelled && clock->nowUS() < deadlineUS) clock->waitUntil(lock, state->wake, deadlineUS);
            // The flag is checked under the lock, so a cancel that took the lock first always
            // prevents the post. A post already queued can still run after cancel, which is why
            // the fired callback in start() also checks startupTimeout_.
            if (!state->cancelled) executor->post(fired);
        });
    }
    // Joining here keeps a still-joinable std::thread from being destroyed, which would terminate
    // the process.
    ~Timeout() { cancel(); }

    // Setting the flag under the mutex means the waiter cannot check it, miss the notify and then
    // sleep to the deadline. A second call finds the thread no longer joinable and returns at
    // once.
    void cancel() {
        {
            std::lock_guard lock(state_->mutex);
            state_->cancelled = true;
            state_->wake.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool cancelled = false;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

namespace {

// Clamps to the int64 limits instead of overflowing. For example, max - 10 plus 20 gives max, and
// min + 5 plus -10 gives min.
int64_t saturatingAdd(int64_t a, int64_t b) {
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
    if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
    return a + b;
}

} // namespace

// The returned callable keeps only a weak reference. Once the last shared owner is gone, the
// callback does nothing. It relies on the object being owned by a shared_ptr, which create()
// ensures.
template <class Work>
auto CutPreviewPlayback::weakly(Work work) {
    return [weak = weak_from_this(), work = std::move(work)](auto&&... arguments) {
        if (auto self = weak.lock()) work(*self, std::forward<decltype(arguments)>(arguments)...);
    };
}

std::shared_ptr<CutPreviewPlayback> CutPreviewPlayback::create(Environment environment,
                                                               std::shared_ptr<PlayerItem> item,
                                                               std::function<void()> close,
                                                               CutPreviewSnapshot snapshot,
                                                               std::function<void()> changed,
                                                               std::function<void(Result)> completed) {
    // Uses plain new because the constructor is private and std::make_shared could not reach it.
    return std::shared_ptr<CutPreviewPlayback>(new CutPreviewPlayback(std::move(environment), std::move(item),
                                                                      std::move(close), std::move(snapshot),
                                                                      std::move(changed), std::move(completed)));
}

CutPreviewPlayback::CutPreviewPlayback(Environment environment, std::shared_ptr<PlayerItem> item,
                                       std::function<void()> close, CutPreviewSnapshot snapshot,
                                       std::function<void()> changed, std::function<void(Result)> completed)
    : environment_(std::move(environment)), item_(std::move(item)), close_(std::move(close)),
      coverage_(std::move(snapshot)), lastUptimeUS_(environment_.clock->nowUS()), changed_(std::move(changed)),
      completed_(std::move(completed)) {}

CutPreviewPlayback::~CutPreviewPlayback() {
    // An owner that lets go without stopping still leaves the player empty
    // and reports nothing.
    stop();
}

int64_t CutPreviewPlayback::durationUS() const { return coverage_.snapshot().cut.durationUS; }

// Runs at most once and never after stop(). The status observer is attached before the item is
// handed to the player, so the first status change is not missed. The observer ignores the status
// it is passed and reads the item's current one.
void CutPreviewPlayback::start() {
    if (started_ || stopped_) return;
    started_ = true;
    environment_.player->pause();
    statusObserver_ = item_->observeStatus(weakly([](CutPreviewPlayback& self, PlayerItem::Status) {
        if (self.stopped_) return;
        switch (self.item_->status()) {
        case PlayerItem::Status::readyToPlay: self.positionAtStart(); break;
        case PlayerItem::Status::failed: self.fail(PreviewDiagnostic::Rule::itemFailed); break;
        case PlayerItem::Status::unknown: break;
        }
    }));
    environment_.player->replaceCurrentItem(item_);
    // The deadline is now plus 30 s, saturated. The timeout fails the session only if coverage
    // playback has not begun and reset startupTimeout_ by then.
    startupTimeout_ = std::make_unique<Timeout>(
        environment_.clock, environment_.executor, saturatingAdd(environment_.clock->nowUS(), startupTimeoutUS),
        weakly([](CutPreviewPlayback& self) {
            if (!self.stopped_ && self.startupTimeout_) self.fail(PreviewDiagnostic::Rule::startupTimeout);
        }));
}

// Every condition must hold: the operation finished, the item is ready, it is still the player's
// current item, and its time is exactly 0 µs.
bool CutPreviewPlayback::landedAtStart(bool finished) const {
    return finished && item_->status() == PlayerItem::Status::readyToPlay &&
           environment_.player->currentItem() == item_ && item_->currentTimeUS() == std::optional<int64_t>(0);
}

void CutPreviewPlayback::positionAtStart() {
    // positioning_ makes repeated readyToPlay notifications start only one seek-and-preroll chain.
    if (positioning_ || stopped_) return;
    if (environment_.player->currentItem() != item_) return;
    positioning_ = true;
    // The seek must land at zero before the preroll starts, and the preroll is checked again. Each
    // failure reports its own rule, so a diagnostic shows which step went wrong.
    environment_.player->seek(0, weakly([](CutPreviewPlayback& self, bool finished) {
        if (self.stopped_) return;
        if (!self.landedAtStart(finished)) return self.fail(PreviewDiagnostic::Rule::startupPosition);
        self.environment_.player->preroll(1.0f, self.weakly([](CutPreviewPlayback& self, bool finished) {
            if (self.stopped_) return;
            if (!self.landedAtStart(finished)) return self.fail(PreviewDiagnostic::Rule::startupPreroll);
            self.beginCoveragePlayback();
        }));
    }));
}

void CutPreviewPlayback::beginCoveragePlayback() {
    if (stopped_) return;
    // The timeout is cancelled before anything else, so it cannot fail a session that has already
    // started playing.
    if (startupTimeout_) startupTimeout_->cancel();
    startupTimeout_.reset();
    periodic_ = environment_.player->addPeriodicObserver(
        tickIntervalUS, weakly([](CutPreviewPlayback& self) { self.observe(false); }));
    notifications_.push_back(item_->onDidPlayToEnd(weakly([](CutPreviewPlayback& self) { self.observe(true); })));
    notifications_.push_back(item_->onTimeJumped(weakly([](CutPreviewPlayback& self) { self.timeJumped(); })));
    notifications_.push_back(item_->onFailedToPlayToEnd(weakly([](CutPreviewPlayback& self) {
        if (!self.stopped_) self.fail(PreviewDiagnostic::Rule::failedToEnd);
    })));
    // Re-checked after the observers are registered, so a session stopped in between is never
    // marked playing.
    if (stopped_) return;
    state_ = State::playing;
    // Resetting the uptime here makes the first sample's elapsed time count from the start of
    // playback, not from construction.
    lastUptimeUS_ = environment_.clock->nowUS();
    environment_.player->playImmediately(1.0f);
    changed_();
}

void CutPreviewPlayback::observe(bool ending) {
    // Samples are taken only while playing, so ticks arriving while paused, seeking or ended
    // record nothing.
    if (stopped_ || state_ != State::playing) return;
    const std::optional<int64_t> position = item_->currentTimeUS();
    const int64_t now = environment_.clock->nowUS();
    // An uptime that went back, or a gap too large to count, is clamped; a
    // clamped gap is still far over the two seconds a sample may span.
    const int64_t elapsed = now > lastUptimeUS_ ? saturatingAdd(now, -lastUptimeUS_) : 0;
    lastUptimeUS_ = now;
    using Rule = PreviewDiagnostic::Rule;
    if (!position) return fail(Rule::invalidTime, elapsed);
    if (item_->status() == PlayerItem::Status::failed) return fail(Rule::itemFailed, elapsed);
    // The item may run up to 50 ms past the cut. For example, with a 10 s cut, 10,030,000 µs
    // passes and 10,060,000 µs fails.
    if (*position > saturatingAdd(durationUS(), endSlackUS)) return fail(Rule::beyondEnd, elapsed);
    const float rate = environment_.player->rate();
    if (rate != 0.0f && rate != 1.0f) return fail(Rule::rate, elapsed);
    try {
        // Positions inside the end slack are recorded as the cut's duration, so coverage never
        // extends past the end.
        coverage_.observe(std::min(*position, durationUS()), elapsed, true);
    } catch (...) {
        return fail(Rule::coverage, elapsed);
    }
    if (ending) {
        state_ = State::ended;
        environment_.player->pause();
    }
    changed_();
    // The receipt goes out once, and only when the samples cover the whole duration and the
    // coverage was never invalidated.
    if (!deliveredReceipt_ && !stopped_ && !coverage_.invalidated() && coverage_.coveredUS() == durationUS()) {
        deliveredReceipt_ = true;
        completed_(coverage_.completion());
    }
}

void CutPreviewPlayback::timeJumped() {
    if (stopped_) return;
    const std::optional<int64_t> position = item_->currentTimeUS();
    if (!position) return fail(PreviewDiagnostic::Rule::invalidTime);
    // Jumps while seeking come from the session's own seek and are ignored.
    if (state_ == State::seeking) return;
    // The last seek target stays in expectedSeekUS_ after the seek completes. Any later jump
    // within ±1 ms of it is accepted, for example 4,999,000 to 5,001,000 µs for a 5 s target.
    if (expectedSeekUS_ && *position >= saturatingAdd(*expectedSeekUS_, -seekSlackUS) &&
        *position <= saturatingAdd(*expectedSeekUS_, seekSlackUS))
        return;
    // A jump near zero before anything has been covered is treated as part of start-up.
    if (*position <= seekSlackUS && coverage_.coveredUS() == 0) return;
    // A jump landing exactly on the end is handled as the end of playback.
    if (*position == durationUS()) return observe(true);
    fail(PreviewDiagnostic::Rule::timeJump);
}

void CutPreviewPlayback::pause() {
    if (state_ != State::playing) return;
    environment_.player->pause();
    // The played stretch is sampled before the state changes, because observe() records only while
    // playing. If the sample fails, the session has stopped, and the early return leaves it
    // stopped.
    observe(false);
    if (stopped_) return;
    state_ = State::paused;
    changed_();
}

void CutPreviewPlayback::seek(int64_t requestedUS, std::optional<bool> playAfter) {
    if (state_ != State::playing && state_ != State::paused && state_ != State::seeking && state_ != State::ended)
        return;
    // With no explicit choice, the session resumes only if it was playing when called. A seek
    // issued during another seek therefore stays paused.
    const bool resume = playAfter.value_or(state_ == State::playing);
    if (state_ == State::playing) {
        environment_.player->pause();
        observe(false);
        if (!stopped_) {
            state_ = State::paused;
            changed_();
        }
    }
    if (stopped_) return;
    state_ = State::seeking;
    // The generation number lets a newer seek or a stop make older completion callbacks return
    // without effect.
    const int64_t generation = ++seekGeneration_;
    // The target is clamped into the cut. For example, -5 s becomes 0, and duration + 1 becomes
    // the duration, which ends playback and never resumes.
    const int64_t target = std::clamp<int64_t>(requestedUS, 0, durationUS());
    expectedSeekUS_ = target;
    changed_();
    item_->cancelPendingSeeks();
    environment_.player->seek(target, weakly([generation, target, resume](CutPreviewPlayback& self, bool finished) {
        if (self.stopped_ || self.seekGeneration_ != generation) return;
        // The seek must have finished at exactly the target. Anything else fails the session.
        if (!finished || self.item_->currentTimeUS() != std::optional<int64_t>(target))
            return self.fail(PreviewDiagnostic::Rule::startupPosition);
        try {
            self.coverage_.seek(target);
        } catch (...) {
            // The coverage's own exception is reported as it was thrown, not wrapped in a
            // diagnostic.
            return self.failWith(std::current_exception());
        }
        self.state_ = target == self.durationUS() ? State::ended : State::paused;
        self.lastUptimeUS_ = self.environment_.clock->nowUS();
        self.changed_();
        // The uptime is reset again so time spent seeking is not counted as elapsed play.
        if (resume && target < self.durationUS() && !self.stopped_) {
            self.state_ = State::playing;
            self.lastUptimeUS_ = self.environment_.clock->nowUS();
            self.environment_.player->playImmediately(1.0f);
            self.changed_();
        }
    }));
}

void CutPreviewPlayback::stop() {
    if (stopped_) return;
    // The flags are set first, so any callback re-entered during teardown sees the session as
    // stopped.
    stopped_ = true;
    state_ = State::stopped;
    // Bumping the generation discards the pending seek completion.
    ++seekGeneration_;
    // Invalidating the coverage keeps a stopped session from ever delivering a receipt.
    coverage_.invalidate();
    environment_.player->pause();
    if (startupTimeout_) startupTimeout_->cancel();
    startupTimeout_.reset();
    environment_.player->cancelPendingPrerolls();
    item_->cancelPendingSeeks();
    periodic_.cancel();
    notifications_.clear();
    statusObserver_.cancel();
    environment_.player->replaceCurrentItem(nullptr);
    // close_ is swapped out for an empty function before it is called, so it runs at most once
    // even if closing re-enters stop().
    if (close_) std::exchange(close_, {})();
}

PreviewDiagnostic CutPreviewPlayback::diagnostic(PreviewDiagnostic::Rule rule, std::optional<int64_t> positionUS,
                                                 std::optional<int64_t> elapsedUS) const {
    return PreviewDiagnostic(rule, positionUS, coverage_.coveredUS(), durationUS(), elapsedUS,
                             environment_.player->rate(), static_cast<int>(item_->status()));
}

void CutPreviewPlayback::fail(PreviewDiagnostic::Rule rule, std::optional<int64_t> elapsedUS) {
    // The position is read from the item at failure time rather than taken from the caller.
    failWith(std::make_exception_ptr(diagnostic(rule, item_->currentTimeUS(), elapsedUS)));
}

void CutPreviewPlayback::failWith(std::exception_ptr error) {
    if (stopped_) return;
    // Stopping first means the completion handler already sees a torn-down session. Because of the
    // stopped_ check, a session reports at most one failure.
    stop();
    completed_(std::move(error));
}

} // namespace morvane
