/*
 * Plays the parts of a source row one after another. play() resets the list and starts at index 0.
 * playNext() opens the current part's clip on a detached thread through makeItem_ and posts the
 * result back through the executor to start(). start() sets the end time, installs the end
 * observer, seeks, and then reports the position periodically. Each step captures the generation
 * it began under and returns early once generation_ has moved on, so stop() and a newer playNext()
 * both silence older work. The end observer advances index and calls playNext() again.
 */
#include "MorvaneMac/Presentation/SourceRowPlayback.h"

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneMac/Presentation/Localization.h"

#include <thread>

namespace morvane {

std::shared_ptr<SourceRowPlayback> SourceRowPlayback::create(std::shared_ptr<Player> player,
                                                             std::shared_ptr<PlayerExecutor> executor,
                                                             ItemMaker makeItem) {
    // The constructor is private, so std::make_shared cannot reach it. The object must still be
    // owned by a shared_ptr, or weak_from_this() in playNext() and start() yields an empty pointer
    // and every callback does nothing.
    return std::shared_ptr<SourceRowPlayback>(
        new SourceRowPlayback(std::move(player), std::move(executor), std::move(makeItem)));
}

SourceRowPlayback::SourceRowPlayback(std::shared_ptr<Player> player, std::shared_ptr<PlayerExecutor> executor,
                                     ItemMaker makeItem)
    : player_(std::move(player)), executor_(std::move(executor)), makeItem_(std::move(makeItem)) {}

SourceRowPlayback::~SourceRowPlayback() {
    // Quietly: the owner is going, so nothing is reported to it.
    onPosition = [](auto) {};
    stop();
}

void SourceRowPlayback::play(std::vector<Part> parts) {
    stop();
    sources = std::move(parts);
    index = 0;
    playNext();
}

// Observers and the preparation are cancelled and the generation moves on before the player is
// touched, so no queued callback acts on the emptied player. onPosition(nullopt) comes last to
// clear the lit row.
void SourceRowPlayback::stop() {
    timeObserver_.cancel();
    if (preparation_) preparation_->request_stop();
    preparation_.reset();
    ++generation_;
    player_->pause();
    player_->replaceCurrentItem(nullptr);
    scopedURL_.reset();
    endedObserver_.cancel();
    sources.clear();
    onPosition(std::nullopt);
}

void SourceRowPlayback::playNext() {
    timeObserver_.cancel();
    onPosition(std::nullopt);
    const int64_t generation = ++generation_;
    player_->pause();
    scopedURL_.reset();
    // This branch is taken past the last part, where index equals size after the final part ends.
    // It clears sources and leaves the player paused with its last item still set.
    if (index < 0 || static_cast<size_t>(index) >= sources.size()) {
        sources.clear();
        return;
    }
    endedObserver_.cancel();
    auto [url, range] = sources[static_cast<size_t>(index)];
    // Linux grants no per-file access; the path is held as the part's
    // resource, given back before the next part and on stop.
    scopedURL_ = url;
    if (preparation_) preparation_->request_stop();
    preparation_.emplace();
    std::weak_ptr<SourceRowPlayback> weak = weak_from_this();
    // The thread holds copies of executor and makeItem and only a weak pointer to this, so it can
    // outlive the object. It is detached and never joined.
    std::thread([weak, executor = executor_, makeItem = makeItem_, url, range, generation,
                 stop = preparation_->get_token()] {
        std::shared_ptr<PlayerItem> item;
        std::exception_ptr error;
        try {
            item = makeItem(url, stop);
            // A maker that returns normally after a stop request is still treated as cancelled.
            if (stop.stop_requested()) throw CancellationError();
        } catch (...) {
            error = std::current_exception();
        }
        executor->post([weak, item, error, range, generation] {
            // Cancellation is dropped silently, before even checking that the object still exists.
            if (error && isCancellation(error)) return;
            auto self = weak.lock();
            if (!self || self->generation_ != generation) return;
            if (error) {
                self->stop();
                self->onFailure(error, DiagnosticCode::playbackPrepare,
                                L("This part could not be prepared for playback. Try again or refresh."));
                return;
            }
            self->start(item, range, generation);
        });
    }).detach();
}

void SourceRowPlayback::start(std::shared_ptr<PlayerItem> item, SourceMediaRange range, int64_t generation) {
    // The item spans the whole clip, and the forward end time makes it finish at the part's end,
    // which fires the end observer. A part of 12.0–15.5 s plays from the seek to 12.0 s and ends
    // at 15.5 s.
    item->setForwardPlaybackEndTimeUS(range.endUS);
    std::weak_ptr<SourceRowPlayback> weak = weak_from_this();
    endedObserver_ = item->onDidPlayToEnd([weak, generation] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        ++self->index;
        self->playNext();
    });
    player_->replaceCurrentItem(item);
    player_->seek(range.startUS, [weak, range, generation](bool finished) {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        if (!finished || !self->player_->currentItem()) {
            self->stop();
            self->onMessage(L("Playback could not start at this part. Try again or refresh."));
            return;
        }
        self->onPosition(TranscriptPlaybackPosition{range.sourceClipID, range.startUS});
        // Every tickIntervalUS (100 ms) the time is reported only while it lies in [startUS,
        // endUS). A time before the seek target or at the end reports no position.
        self->timeObserver_ = self->player_->addPeriodicObserver(tickIntervalUS, [weak, range, generation] {
            auto self = weak.lock();
            if (!self || self->generation_ != generation) return;
            const std::optional<int64_t> time = self->player_->currentTimeUS();
            if (time && range.startUS <= *time && *time < range.endUS)
                self->onPosition(TranscriptPlaybackPosition{range.sourceClipID, *time});
            else
                self->onPosition(std::nullopt);
        });
        self->player_->play();
    });
}

} // namespace morvane
