#pragma once

#include <functional>

namespace morvane {

// A registration with a player or an item (an observer of status, time,
// ticks or notifications). Ending it, by cancel() or by letting the handle
// go, takes the observer off: on the executor's thread, a callback already
// queued for it then does nothing. So an owner that forgets to unregister
// leaves nothing behind that could call into freed state.
class PlayerObservation {
public:
    PlayerObservation() = default;
    explicit PlayerObservation(std::function<void()> remove) : remove_(std::move(remove)) {}
    ~PlayerObservation() { cancel(); }
    PlayerObservation(PlayerObservation&& other) noexcept : remove_(std::move(other.remove_)) { other.remove_ = {}; }
    PlayerObservation& operator=(PlayerObservation&& other) noexcept {
        if (this != &other) {
            cancel();
            remove_ = std::move(other.remove_);
            other.remove_ = {};
        }
        return *this;
    }
    PlayerObservation(const PlayerObservation&) = delete;
    PlayerObservation& operator=(const PlayerObservation&) = delete;

    bool active() const { return bool(remove_); }
    void cancel() noexcept {
        if (!remove_) return;
        auto remove = std::move(remove_);
        remove_ = {};
        remove();
    }

private:
    std::function<void()> remove_;
};

} // namespace morvane
