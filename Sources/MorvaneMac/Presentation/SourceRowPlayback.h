#pragma once

#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/Transcription/TranscriptPlaybackPosition.h"
#include "MorvaneMac/Diagnostics/DiagnosticCode.h"
#include "MorvaneMedia/Player/Player.h"
#include "MorvaneMedia/Player/PlayerExecutor.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

// Plays parts of source clips one after another on the window's player:
// each part is an item of its whole clip, stopped at the part's end by a
// forward end time and started by an exact seek to its start. Reports the
// clip time being heard, so the transcript can light the row.
//
// Every start and stop moves the generation on; a callback made for an
// older generation does nothing, so a superseded or stopped list never
// moves the player or reports anything.
//
// Lives on the interface thread; make it with create() (callbacks hold it
// weakly). Destroying it stops it quietly.
class SourceRowPlayback : public std::enable_shared_from_this<SourceRowPlayback> {
public:
    using Part = std::pair<std::filesystem::path, SourceMediaRange>;
    // Makes the item of a whole clip. Runs on a thread of its own (it may
    // open the file); throws on failure, CancellationError when stopped.
    using ItemMaker = std::function<std::shared_ptr<PlayerItem>(const std::filesystem::path&, std::stop_token)>;

    static constexpr int64_t tickIntervalUS = 100'000;

    static std::shared_ptr<SourceRowPlayback> create(std::shared_ptr<Player> player,
                                                     std::shared_ptr<PlayerExecutor> executor, ItemMaker makeItem);
    ~SourceRowPlayback();
    SourceRowPlayback(const SourceRowPlayback&) = delete;
    SourceRowPlayback& operator=(const SourceRowPlayback&) = delete;

    // Stops what plays and plays `parts` from the first.
    void play(std::vector<Part> parts);
    // Plays the part at `index`, or finishes when there is none.
    void playNext();
    // Safe at any time, and repeatedly.
    void stop();

    std::vector<Part> sources;
    int index = 0;

    std::function<void(std::optional<TranscriptPlaybackPosition>)> onPosition = [](auto) {};
    std::function<void(std::exception_ptr, DiagnosticCode, std::string)> onFailure = [](auto, auto, auto) {};
    std::function<void(std::string)> onMessage = [](auto) {};

    int64_t generation() const { return generation_; }

private:
    SourceRowPlayback(std::shared_ptr<Player> player, std::shared_ptr<PlayerExecutor> executor, ItemMaker makeItem);
    void start(std::shared_ptr<PlayerItem> item, SourceMediaRange range, int64_t generation);

    std::shared_ptr<Player> player_;
    std::shared_ptr<PlayerExecutor> executor_;
    ItemMaker makeItem_;
    int64_t generation_ = 0;
    // Asks the running preparation to give up; its thread is never waited for.
    std::optional<std::stop_source> preparation_;
    std::optional<std::filesystem::path> scopedURL_;
    PlayerObservation endedObserver_;
    PlayerObservation timeObserver_;
};

} // namespace morvane
