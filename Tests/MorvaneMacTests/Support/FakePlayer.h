/*
 * Test doubles for a media player and its item, which the test steers by hand and checks
 * afterwards. Observer callbacks, seek completions and preroll completions all reach the code
 * under test as tasks posted to the shared PlayerExecutor, so they arrive only when that executor
 * runs. The test changes state directly (status, time, rate) and then sets notifications going
 * with setStatus, postEnded, tick, landSeek or finishPreroll. FakePlayer appends each call it
 * receives to `calls` in order, so a test can assert the exact sequence.
 */
#pragma once

#include "MorvaneMedia/Player/Player.h"
#include "MorvaneMedia/Player/PlayerExecutor.h"

#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

// Observers kept in a list, each removable through its observation; what
// fires them posts to the executor, as a real player does.
template <class Callback>
class ObserverList {
public:
    // The observation's closure holds its own copy of the list pointer and the entry's iterator,
    // so removing still works after the ObserverList is gone. A std::list iterator stays valid
    // while other entries come and go.
    PlayerObservation add(Callback callback) {
        auto entries = entries_;
        auto entry = entries->insert(entries->end(), std::make_shared<Callback>(std::move(callback)));
        return PlayerObservation([entries, entry] { entries->erase(entry); });
    }
    template <class... Arguments>
    void fire(PlayerExecutor& executor, Arguments... arguments) {
        // Each posted task holds only a weak pointer. A callback removed after fire but before the
        // executor runs is skipped, because removal drops the list's strong pointer. The arguments
        // are copied into every task.
        for (const auto& callback : *entries_) {
            std::weak_ptr<Callback> weak = callback;
            executor.post([weak, arguments...] {
                if (auto callback = weak.lock()) (*callback)(arguments...);
            });
        }
    }
    // Counts the callbacks still registered, so a test can check that an observation was removed.
    size_t size() const { return entries_->size(); }

private:
    std::shared_ptr<std::list<std::shared_ptr<Callback>>> entries_ =
        std::make_shared<std::list<std::shared_ptr<Callback>>>();
};

// An item whose status, time and notifications the test sets by hand.
class FakePlayerItem final : public PlayerItem {
public:
    FakePlayerItem(std::shared_ptr<PlayerExecutor> executor, int64_t durationUS)
        : executor_(std::move(executor)), durationUS_(durationUS) {}

    Status status() const override { return status_; }
    std::exception_ptr error() const override { return nullptr; }
    PlayerObservation observeStatus(std::function<void(Status)> report) override {
        auto observation = statusObservers.add(std::move(report));
        // Reports to every status observer, not only the new one. The status is read when this
        // task runs, and fire posts again, so the report arrives two executor turns later. The
        // alive_ guard skips the task if the item has been destroyed meanwhile.
        executor_->post([this, weak = std::weak_ptr<bool>(alive_)] {
            if (weak.lock()) statusObservers.fire(*executor_, status_);
        });
        return observation;
    }
    std::optional<int64_t> currentTimeUS() const override { return timeUS; }
    int64_t durationUS() const override { return durationUS_; }
    std::optional<int64_t> forwardPlaybackEndTimeUS() const override { return forwardEndUS; }
    void setForwardPlaybackEndTimeUS(std::optional<int64_t> endUS) override { forwardEndUS = endUS; }
    // Only counts the calls; seeks queued on FakePlayer stay pending.
    void cancelPendingSeeks() override { ++cancelledSeeks; }
    PlayerObservation onDidPlayToEnd(std::function<void()> ended) override { return endObservers.add(std::move(ended)); }
    PlayerObservation onTimeJumped(std::function<void()> jumped) override { return jumpObservers.add(std::move(jumped)); }
    PlayerObservation onFailedToPlayToEnd(std::function<void()> failed) override {
        return failureObservers.add(std::move(failed));
    }

    // Sets the status and reports it to every status observer.
    void setStatus(Status status) {
        // The field is updated before the post, so any status() read from within the callbacks
        // already returns the new value.
        status_ = status;
        statusObservers.fire(*executor_, status);
    }
    // Sets the status without reporting it, as read by a later sample.
    void setStatusSilently(Status status) { status_ = status; }
    void postEnded() { endObservers.fire(*executor_); }
    void postTimeJumped() { jumpObservers.fire(*executor_); }
    void postFailedToPlayToEnd() { failureObservers.fire(*executor_); }

    // Starts at 0. Setting it to nullopt makes the item report no known time.
    std::optional<int64_t> timeUS = 0;
    std::optional<int64_t> forwardEndUS;
    int cancelledSeeks = 0;
    ObserverList<std::function<void(Status)>> statusObservers;
    ObserverList<std::function<void()>> endObservers;
    ObserverList<std::function<void()>> jumpObservers;
    ObserverList<std::function<void()>> failureObservers;

private:
    std::shared_ptr<PlayerExecutor> executor_;
    int64_t durationUS_;
    Status status_ = Status::unknown;
    // Dies with the item, which lets posted tasks that capture `this` tell whether the item still
    // exists.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A player that does only what the test tells it: seeks and prerolls wait
// until the test lands them; ticks fire when the test says; every call is
// written to `calls`.
class FakePlayer final : public Player {
public:
    explicit FakePlayer(std::shared_ptr<PlayerExecutor> executor) : executor_(std::move(executor)) {}

    void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override {
        // A null item is recorded as "replace none".
        calls.push_back(item ? "replace" : "replace none");
        item_ = std::move(item);
    }
    std::shared_ptr<PlayerItem> currentItem() const override { return item_; }
    float rate() const override { return rate_; }
    void play() override {
        calls.push_back("play");
        rate_ = 1.0f;
    }
    void pause() override {
        calls.push_back("pause");
        rate_ = 0.0f;
    }
    void playImmediately(float rate) override {
        calls.push_back("play immediately");
        rate_ = rate;
    }
    // The rate is ignored. The completion waits in `prerolls` until finishPreroll.
    void preroll(float, std::function<void(bool)> done) override {
        calls.push_back("preroll");
        prerolls.push_back(std::move(done));
    }
    // Only recorded; queued prerolls are not dropped.
    void cancelPendingPrerolls() override { calls.push_back("cancel prerolls"); }
    void seek(int64_t targetUS, std::function<void(bool)> done) override {
        // For example, seek(1500000) records "seek 1500000".
        calls.push_back("seek " + std::to_string(targetUS));
        seeks.push_back({targetUS, std::move(done)});
    }
    std::optional<int64_t> currentTimeUS() const override {
        if (!item_) return std::nullopt;
        return item_->currentTimeUS();
    }
    // The interval is ignored; ticks come only from tick().
    PlayerObservation addPeriodicObserver(int64_t, std::function<void()> tick) override {
        return tickObservers.add(std::move(tick));
    }

    // Lands the oldest pending seek: with `finished`, the item's time is set
    // to `landedUS` (the target when not given) first.
    void landSeek(bool finished = true, std::optional<int64_t> landedUS = std::nullopt) {
        // A seek must be pending. For example, after seek(2000000), calling landSeek(true,
        // 1950000) sets the item's time to 1950000 and posts done(true). With finished false, the
        // time is left unchanged. The time is set before the post, so the completion sees it.
        auto [target, done] = std::move(seeks.front());
        seeks.pop_front();
        if (finished) {
            // The time is moved only on a FakePlayerItem.
            if (auto* fake = dynamic_cast<FakePlayerItem*>(item_.get())) fake->timeUS = landedUS.value_or(target);
        }
        executor_->post([done = std::move(done), finished] { done(finished); });
    }
    void finishPreroll(bool finished = true) {
        // A preroll must be pending; the oldest is completed first.
        auto done = std::move(prerolls.front());
        prerolls.pop_front();
        executor_->post([done = std::move(done), finished] { done(finished); });
    }
    void tick() { tickObservers.fire(*executor_); }
    // Changes the rate without recording anything in `calls`.
    void setRate(float rate) { rate_ = rate; }

    std::vector<std::string> calls;
    std::deque<std::pair<int64_t, std::function<void(bool)>>> seeks;
    std::deque<std::function<void(bool)>> prerolls;
    ObserverList<std::function<void()>> tickObservers;

private:
    std::shared_ptr<PlayerExecutor> executor_;
    std::shared_ptr<PlayerItem> item_;
    float rate_ = 0.0f;
};

} // namespace morvane::test
