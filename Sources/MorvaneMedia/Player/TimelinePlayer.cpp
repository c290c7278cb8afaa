#include "MorvaneMedia/Player/TimelinePlayer.h"

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneMedia/Composition/TimelineDecoder.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Player/SilentAudioOutput.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace morvane {

namespace {

// Sound written ahead of what is heard, and the pictures decoded ahead.
constexpr int64_t audioLeadUS = 300'000;
constexpr size_t framesAhead = 6;
// A picture this far behind the clock is dropped without being converted.
constexpr int64_t hopelessLateUS = 100'000;
// A preroll is done once this much sound is queued (or the sound has ended).
constexpr int64_t prerollAudioUS = 100'000;
// How far the clock carries the time past what the output last told.
constexpr int64_t interpolationUS = 40'000;
// The clock thread looks at least this often.
constexpr int64_t clockPeriodUS = 10'000;
// The rate and layout sound is kept at for an item without sound.
constexpr int silentRate = 48'000;
constexpr int silentChannels = 2;
constexpr int blockFrames = 4'096;

// Where the decoder places sound.
int64_t samplesAt(int64_t microseconds, int64_t rate) { return TimelineDecoder::sampleAt(microseconds, rate); }

template <class F>
struct Entry {
    explicit Entry(F fn) : fn(std::move(fn)) {}
    F fn;
    std::atomic<bool> active{true};
};

template <class F>
using EntryList = std::list<std::shared_ptr<Entry<F>>>;

template <class F>
std::vector<std::shared_ptr<Entry<F>>> activeEntries(const EntryList<F>& list) {
    std::vector<std::shared_ptr<Entry<F>>> entries;
    for (const auto& entry : list) {
        if (entry->active) entries.push_back(entry);
    }
    return entries;
}

} // namespace

struct Periodic {
    int64_t intervalUS = 100'000;
    std::function<void()> tick;
    std::atomic<bool> active{true};
    // Clock time of the next tick while playing.
    std::optional<int64_t> nextDueUS;
};

struct Pending {
    uint64_t serial = 0;
    std::function<void(bool)> done;
};

struct Run;

struct TimelinePlayer::Core : std::enable_shared_from_this<TimelinePlayer::Core> {
    mutable std::mutex m;
    std::condition_variable wake;
    // Told whenever a thread of the current item runs out of work.
    mutable std::condition_variable settled;

    std::shared_ptr<PlayerExecutor> executor;
    std::shared_ptr<PlaybackClock> clock;
    std::shared_ptr<VideoOutput> video;
    std::unique_ptr<AudioOutput> device;
    std::unique_ptr<SilentAudioOutput> silent;

    uint64_t generation = 0;
    std::shared_ptr<Run> run;
    std::shared_ptr<Item> item;
    float rate = 0.0f;
    std::list<std::shared_ptr<Periodic>> periodics;
    int liveThreads = 0;

    // Last: released first, so no clock jump reaches a core being torn down.
    std::shared_ptr<void> clockObservation;

    void post(std::function<void()> work) { executor->post(std::move(work)); }
    bool isCurrent(const Run& run) const;
    int64_t positionLocked(Run& run);
    void retireLocked();
    void land(Run& run);
    void failLocked(Run& run, std::exception_ptr error);
    void endLocked(Run& run);
    void pauseLocked();
    void resumeIfPlayingLocked(Run& run);
    void finishPrerollsLocked(Run& run, bool finished, bool onlyReady);
    void showLocked(const Run& run, std::shared_ptr<const VideoImage> image);

    // Waits for work (until `deadlineUS` on the clock when given), marked
    // idle meanwhile.
    void idleWait(std::unique_lock<std::mutex>& lock, bool& idle, int64_t* seenUS, const int64_t* deadlineUS) {
        idle = true;
        if (seenUS) *seenUS = clock->nowUS();
        settled.notify_all();
        if (deadlineUS) {
            clock->waitUntil(lock, wake, *deadlineUS);
        } else {
            wake.wait(lock);
        }
        idle = false;
    }

    // Runs `work` (decoding) without the lock. False when the thread must
    // stop: the run was let go, the work was cancelled, or it failed (the
    // run then fails with its error).
    template <class Work>
    bool unlocked(std::unique_lock<std::mutex>& lock, Run& run, Work&& work);

    void videoThread(std::shared_ptr<Run> run);
    void audioThread(std::shared_ptr<Run> run);
    void clockThread(std::shared_ptr<Run> run);
    void startThread(std::shared_ptr<Run> run, void (Core::*body)(std::shared_ptr<Run>));
};

class TimelinePlayer::Item final : public PlayerItem, public std::enable_shared_from_this<TimelinePlayer::Item> {
public:
    Item(std::shared_ptr<Core> core, CutComposition composition)
        : core_(std::move(core)), composition_(std::move(composition)) {}

    Status status() const override {
        std::lock_guard lock(core_->m);
        return status_;
    }
    std::exception_ptr error() const override {
        std::lock_guard lock(core_->m);
        return error_;
    }
    PlayerObservation observeStatus(std::function<void(Status)> report) override {
        auto entry = std::make_shared<Entry<std::function<void(Status)>>>(std::move(report));
        Status now;
        {
            std::lock_guard lock(core_->m);
            statusObservers_.push_back(entry);
            now = status_;
        }
        core_->post([entry, now] {
            if (entry->active) entry->fn(now);
        });
        return removal(statusObservers_, entry);
    }
    std::optional<int64_t> currentTimeUS() const override;
    int64_t durationUS() const override { return composition_.durationUS; }
    std::optional<int64_t> forwardPlaybackEndTimeUS() const override {
        std::lock_guard lock(core_->m);
        return forwardEndUS_;
    }
    void setForwardPlaybackEndTimeUS(std::optional<int64_t> endUS) override;
    void cancelPendingSeeks() override;
    PlayerObservation onDidPlayToEnd(std::function<void()> ended) override {
        return add(endObservers_, std::move(ended));
    }
    PlayerObservation onTimeJumped(std::function<void()> jumped) override {
        return add(jumpObservers_, std::move(jumped));
    }
    PlayerObservation onFailedToPlayToEnd(std::function<void()> failed) override {
        return add(failureObservers_, std::move(failed));
    }

    const CutComposition& composition() const { return composition_; }
    const std::shared_ptr<Core>& core() const { return core_; }

    // The end playing stops at (under the core's lock).
    int64_t endUSLocked() const {
        const int64_t duration = composition_.durationUS;
        return forwardEndUS_ ? std::clamp<int64_t>(*forwardEndUS_, 0, duration) : duration;
    }

    // Posts a notification for the observers registered now; it reaches
    // them only if the item is still current in the same run.
    void notifyLocked(EntryList<std::function<void()>> Item::*list, uint64_t generation) {
        auto entries = activeEntries(this->*list);
        if (entries.empty()) return;
        core_->post([entries = std::move(entries), generation, self = weak_from_this()] {
            const auto item = self.lock();
            if (!item) return;
            {
                std::lock_guard lock(item->core_->m);
                if (item->core_->generation != generation || item->core_->item != item) return;
            }
            for (const auto& entry : entries) {
                if (entry->active) entry->fn();
            }
        });
    }
    void setStatusLocked(Status status, std::exception_ptr error) {
        if (status_ == status) return;
        status_ = status;
        error_ = std::move(error);
        auto entries = activeEntries(statusObservers_);
        core_->post([entries = std::move(entries), status] {
            for (const auto& entry : entries) {
                if (entry->active) entry->fn(status);
            }
        });
    }

    EntryList<std::function<void()>> endObservers_;
    EntryList<std::function<void()>> jumpObservers_;
    EntryList<std::function<void()>> failureObservers_;
    Status status_ = Status::unknown;
    std::exception_ptr error_;
    // The time while the item is not playing in a run.
    int64_t timeUS_ = 0;
    std::optional<int64_t> forwardEndUS_;

private:
    template <class F>
    PlayerObservation removal(EntryList<F>& list, const std::shared_ptr<Entry<F>>& entry) {
        return PlayerObservation([core = std::weak_ptr<Core>(core_), list = &list, entry,
                                  self = weak_from_this()] {
            entry->active = false;
            const auto item = self.lock();
            const auto locked = core.lock();
            if (!item || !locked) return;
            std::lock_guard lock(locked->m);
            list->remove(entry);
        });
    }
    PlayerObservation add(EntryList<std::function<void()>>& list, std::function<void()> fn) {
        auto entry = std::make_shared<Entry<std::function<void()>>>(std::move(fn));
        {
            std::lock_guard lock(core_->m);
            list.push_back(entry);
        }
        return removal(list, entry);
    }

    std::shared_ptr<Core> core_;
    const CutComposition composition_;
    EntryList<std::function<void(Status)>> statusObservers_;
};

// One stay of an item as the current one: its decoders, the pictures and
// sound decoded ahead, and where its clock stands. Guarded by the core's
// lock; the decoders are used by one thread each, and cancelled from any.
struct Run {
    Run(uint64_t generation, std::shared_ptr<TimelinePlayer::Item> item)
        : generation(generation), item(std::move(item)),
          videoDecoder(this->item->composition(), TimelineDecoder::Options{true}),
          audioDecoder(this->item->composition()) {}

    const uint64_t generation;
    const std::shared_ptr<TimelinePlayer::Item> item;
    TimelineDecoder videoDecoder;
    TimelineDecoder audioDecoder;
    bool cancelled = false;

    // Seeks: the latest asked for, and the latest each side has carried out.
    uint64_t seekSerial = 1;
    int64_t seekTargetUS = 0;
    uint64_t videoDone = 0;
    uint64_t audioDone = 0;
    uint64_t landed = 0;
    std::vector<Pending> seeks;
    std::vector<Pending> prerolls;

    // Pictures decoded ahead, in order.
    std::deque<std::shared_ptr<const VideoImage>> frames;
    bool videoEnded = false;
    // The picture on screen.
    std::optional<int64_t> shownUS;

    // Sound: the output it goes to, at what rate, and what was written since
    // the last flush.
    AudioOutput* output = nullptr;
    int rate = silentRate;
    int channels = silentChannels;
    int64_t written = 0;
    bool audioEnded = false;
    std::vector<float> pending;
    size_t pendingOffset = 0;

    // The clock: the time the last seek landed at, the output's count then,
    // and the last time reported (it never moves back while playing).
    int64_t anchorUS = 0;
    int64_t playedBase = 0;
    int64_t reportedUS = 0;
    // The time the output last told, and the clock when it changed.
    int64_t heardUS = -1;
    int64_t heardChangedAtUS = 0;
    bool ended = false;
    bool failed = false;

    // Each thread has done what it can for now; the clock thread has looked
    // at this clock time.
    bool videoIdle = false;
    bool audioIdle = false;
    int64_t audioSeenUS = -1;
    int64_t clockServicedUS = -1;

    // Something changed that every thread must look at again.
    void stir() {
        videoIdle = false;
        audioIdle = false;
        clockServicedUS = -1;
    }
};

template <class Work>
bool TimelinePlayer::Core::unlocked(std::unique_lock<std::mutex>& lock, Run& r, Work&& work) {
    lock.unlock();
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        work();
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    if (failure) failLocked(r, failure);
    return !cancelled && !failure && !r.cancelled;
}

bool TimelinePlayer::Core::isCurrent(const Run& r) const { return run.get() == &r && !r.cancelled; }

int64_t TimelinePlayer::Core::positionLocked(Run& r) {
    if (r.landed != r.seekSerial) return r.seekTargetUS;
    if (r.ended) return r.reportedUS;
    const int64_t end = r.item->endUSLocked();
    const int64_t played = r.output ? r.output->playedFrames() : 0;
    const int64_t heardUS = r.anchorUS + (played - r.playedBase) * 1'000'000 / r.rate;
    // A device tells what it has played in steps; between them the clock
    // carries the time on, a little at most, and never past what was
    // written (a starved output holds the time).
    const int64_t now = clock->nowUS();
    if (heardUS != r.heardUS) {
        r.heardUS = heardUS;
        r.heardChangedAtUS = now;
    }
    int64_t position = heardUS;
    if (rate != 0.0f) {
        const int64_t writtenUS = r.anchorUS + (r.written - r.playedBase) * 1'000'000 / r.rate;
        position = std::min(heardUS + std::clamp<int64_t>(now - r.heardChangedAtUS, 0, interpolationUS),
                            std::max(heardUS, writtenUS));
        // Playing, with everything up to the end heard: the end, exactly.
        if (r.audioEnded && played >= r.written) position = end;
    }
    position = std::clamp(position, r.reportedUS, std::max(end, r.reportedUS));
    r.reportedUS = position;
    return position;
}

void TimelinePlayer::Core::showLocked(const Run& r, std::shared_ptr<const VideoImage> image) {
    if (!isCurrent(r) || !video) return;
    video->show(std::move(image));
}

void TimelinePlayer::Core::finishPrerollsLocked(Run& r, bool finished, bool onlyReady) {
    if (r.prerolls.empty()) return;
    if (onlyReady) {
        const bool pictures = !r.frames.empty() || r.videoEnded || r.shownUS.has_value();
        const bool sound = r.audioEnded || r.written * 1'000'000 / r.rate >= prerollAudioUS;
        if (r.landed != r.seekSerial || !pictures || !sound) return;
    }
    for (Pending& preroll : r.prerolls) {
        post([done = std::move(preroll.done), finished] { done(finished); });
    }
    r.prerolls.clear();
}

void TimelinePlayer::Core::pauseLocked() {
    if (run && run->output) {
        run->item->timeUS_ = positionLocked(*run);
        run->output->pause();
    }
}

void TimelinePlayer::Core::resumeIfPlayingLocked(Run& r) {
    if (!isCurrent(r) || rate == 0.0f || r.landed != r.seekSerial || r.ended || r.failed) return;
    if (r.item->status_ != PlayerItem::Status::readyToPlay || !r.output) return;
    r.output->resume();
    const int64_t now = clock->nowUS();
    // Nothing was heard while stopped: the carrying on starts now.
    r.heardChangedAtUS = now;
    for (const auto& periodic : periodics) {
        if (!periodic->nextDueUS) periodic->nextDueUS = now + periodic->intervalUS;
    }
    r.stir();
    wake.notify_all();
}

// A seek (or the first positioning) is carried out once both sides have
// positioned themselves: the time is the target exactly, and the jump is
// posted before the seek's completion.
void TimelinePlayer::Core::land(Run& r) {
    if (!isCurrent(r) || r.videoDone != r.seekSerial || r.audioDone != r.seekSerial || r.landed == r.seekSerial) {
        return;
    }
    const bool first = r.landed == 0;
    r.landed = r.seekSerial;
    r.anchorUS = r.seekTargetUS;
    r.playedBase = r.output ? r.output->playedFrames() : 0;
    r.reportedUS = r.seekTargetUS;
    r.ended = false;
    r.item->timeUS_ = r.seekTargetUS;
    // The first positioning of an item made current is no jump.
    if (r.item->status_ == PlayerItem::Status::unknown) {
        r.item->setStatusLocked(PlayerItem::Status::readyToPlay, nullptr);
    } else if (!first) {
        r.item->notifyLocked(&Item::jumpObservers_, r.generation);
    }
    for (Pending& seek : r.seeks) {
        post([done = std::move(seek.done), finished = seek.serial == r.landed] { done(finished); });
    }
    r.seeks.clear();
    resumeIfPlayingLocked(r);
    finishPrerollsLocked(r, true, true);
    r.stir();
    wake.notify_all();
}

void TimelinePlayer::Core::failLocked(Run& r, std::exception_ptr error) {
    if (!isCurrent(r) || r.failed) return;
    r.failed = true;
    if (r.output) r.output->pause();
    rate = 0.0f;
    if (r.item->status_ == PlayerItem::Status::unknown) {
        r.item->setStatusLocked(PlayerItem::Status::failed, std::move(error));
    } else {
        r.item->error_ = std::move(error);
        r.item->notifyLocked(&Item::failureObservers_, r.generation);
    }
    for (Pending& seek : r.seeks) post([done = std::move(seek.done)] { done(false); });
    r.seeks.clear();
    finishPrerollsLocked(r, false, false);
    wake.notify_all();
}

void TimelinePlayer::Core::endLocked(Run& r) {
    r.ended = true;
    r.reportedUS = r.item->endUSLocked();
    r.item->timeUS_ = r.reportedUS;
    rate = 0.0f;
    if (r.output) r.output->pause();
    for (const auto& periodic : periodics) periodic->nextDueUS.reset();
    r.item->notifyLocked(&Item::endObservers_, r.generation);
}

void TimelinePlayer::Core::retireLocked() {
    if (run) {
        Run& r = *run;
        // A seek that has not landed never moved the item.
        if (r.landed != 0) r.item->timeUS_ = r.reportedUS;
        r.cancelled = true;
        r.videoDecoder.cancel();
        r.audioDecoder.cancel();
        if (r.output) {
            r.output->pause();
            r.output->flush();
        }
        for (Pending& seek : r.seeks) post([done = std::move(seek.done)] { done(false); });
        r.seeks.clear();
        finishPrerollsLocked(r, false, false);
        run.reset();
    }
    for (const auto& periodic : periodics) periodic->nextDueUS.reset();
    ++generation;
    wake.notify_all();
}

void TimelinePlayer::Core::startThread(std::shared_ptr<Run> r, void (Core::*body)(std::shared_ptr<Run>)) {
    ++liveThreads;
    // Detached: a thread held in a read must never hold up the interface
    // thread; it keeps what it uses alive and ends once cancelled.
    std::thread([self = shared_from_this(), r = std::move(r), body]() mutable {
        (self.get()->*body)(r);
        r.reset();
        std::lock_guard lock(self->m);
        --self->liveThreads;
        self->wake.notify_all();
    }).detach();
}

// --- Pictures -------------------------------------------------------------------

namespace {

// Turns decoded pictures into BGRA, reusing the pictures nobody holds any
// more (a 1080p picture is 8 MB: allocating and clearing one per frame
// costs more than the conversion).
class PictureConverter {
public:
    std::shared_ptr<VideoImage> convert(const AVFrame* frame, const CutComposition& composition, int64_t timeUS) {
        const auto format = static_cast<AVPixelFormat>(frame->format);
        SwsContext* previous = scaler_.get();
        scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height, format, frame->width,
                                           frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
        if (!scaler_) throw FFmpegError(AVERROR(EINVAL));
        const bool bt709 = frame->colorspace == AVCOL_SPC_BT709 ||
                           (frame->colorspace == AVCOL_SPC_UNSPECIFIED && frame->height > 576);
        if (scaler_.get() != previous || bt709 != bt709_) {
            const int* coefficients = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
            sws_setColorspaceDetails(scaler_.get(), coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
            bt709_ = bt709;
        }

        std::shared_ptr<VideoImage> image = reusable(frame->width, frame->height);
        uint8_t* planes[4] = {image->bgra.data(), nullptr, nullptr, nullptr};
        int strides[4] = {image->stride, 0, 0, 0};
        checkFFmpeg(sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, planes, strides));
        image->presentationUS = timeUS;
        image->displayMatrix = composition.displayMatrix;
        image->pixelAspectNumerator = composition.pixelAspectNumerator;
        image->pixelAspectDenominator = composition.pixelAspectDenominator;
        return image;
    }

private:
    static constexpr size_t poolSize = 12;

    std::shared_ptr<VideoImage> reusable(int width, int height) {
        for (const auto& image : pool_) {
            // Held only here: nobody else can take it meanwhile.
            if (image.use_count() == 1 && image->width == width && image->height == height) return image;
        }
        auto image = std::make_shared<VideoImage>();
        image->width = width;
        image->height = height;
        image->stride = width * 4;
        image->bgra.resize(size_t(image->stride) * size_t(height));
        if (pool_.size() < poolSize) pool_.push_back(image);
        return image;
    }

    SwsContextPtr scaler_;
    bool bt709_ = false;
    std::vector<std::shared_ptr<VideoImage>> pool_;
};

} // namespace

void TimelinePlayer::Core::videoThread(std::shared_ptr<Run> r) {
    PictureConverter converter;
    std::unique_lock lock(m);
    while (!r->cancelled && !r->failed) {
        if (r->videoDone != r->seekSerial) {
            const uint64_t serial = r->seekSerial;
            const int64_t target = r->seekTargetUS;
            std::shared_ptr<VideoImage> image;
            const bool carryOn = unlocked(lock, *r, [&] {
                // Nothing of the timeline shows at its very end: landed there
                // (paused at the end, or sent past it), the picture is the
                // last one it plays, not whatever was on screen before.
                const int64_t duration = r->item->composition().durationUS;
                r->videoDecoder.seek(target < duration ? target : std::max<int64_t>(duration - 1, 0));
                if (auto frame = r->videoDecoder.nextVideoFrame()) {
                    image = converter.convert(frame->frame.get(), r->item->composition(), frame->presentationUS);
                } else if (target < r->item->composition().durationUS) {
                    // A timeline with nothing to show where it should.
                    throw FFmpegError(AVERROR_INVALIDDATA);
                }
            });
            if (!carryOn) break;
            if (serial != r->seekSerial) continue;
            r->frames.clear();
            r->videoEnded = false;
            if (image) {
                r->shownUS = image->presentationUS;
                showLocked(*r, std::move(image));
            }
            r->videoDone = serial;
            land(*r);
            continue;
        }
        if (r->landed == r->seekSerial && !r->videoEnded && r->frames.size() < framesAhead) {
            const uint64_t serial = r->seekSerial;
            const int64_t now = positionLocked(*r);
            std::shared_ptr<VideoImage> image;
            bool ended = false;
            const bool carryOn = unlocked(lock, *r, [&] {
                if (auto frame = r->videoDecoder.nextVideoFrame()) {
                    // Hopelessly late: dropped before the costly conversion.
                    if (frame->presentationUS + hopelessLateUS >= now) {
                        image = converter.convert(frame->frame.get(), r->item->composition(), frame->presentationUS);
                    }
                } else {
                    ended = true;
                }
            });
            if (!carryOn) break;
            if (serial != r->seekSerial) continue;
            if (ended) r->videoEnded = true;
            if (image) r->frames.push_back(std::move(image));
            finishPrerollsLocked(*r, true, true);
            wake.notify_all();
            continue;
        }
        idleWait(lock, r->videoIdle, nullptr, nullptr);
    }
    r->videoIdle = true;
    settled.notify_all();
}

// --- Sound ----------------------------------------------------------------------

void TimelinePlayer::Core::audioThread(std::shared_ptr<Run> r) {
    const CutComposition& composition = r->item->composition();
    const bool sound = composition.hasAudio();
    const std::vector<float> silence(size_t(blockFrames) * silentChannels, 0.0f);
    std::unique_lock lock(m);
    while (!r->cancelled && !r->failed) {
        if (r->audioDone != r->seekSerial) {
            const uint64_t serial = r->seekSerial;
            const int64_t target = r->seekTargetUS;
            const bool carryOn = unlocked(lock, *r, [&] {
                if (sound) r->audioDecoder.seekAudio(target);
            });
            if (!carryOn) break;
            if (serial != r->seekSerial) continue;
            if (!r->output) {
                // The output is chosen once, when the item is first positioned.
                r->rate = sound ? int(composition.audioFormat->sampleRateHZ) : silentRate;
                r->channels = sound ? int(composition.audioFormat->channelCount) : silentChannels;
                if (sound && device && isCurrent(*r) && device->start(r->rate, r->channels)) {
                    r->output = device.get();
                } else {
                    silent->start(r->rate, r->channels);
                    r->output = silent.get();
                }
            }
            if (isCurrent(*r)) r->output->flush();
            r->written = 0;
            r->pending.clear();
            r->pendingOffset = 0;
            r->audioEnded = false;
            r->audioDone = serial;
            land(*r);
            continue;
        }
        if (r->landed != r->seekSerial || r->audioEnded || !isCurrent(*r)) {
            idleWait(lock, r->audioIdle, &r->audioSeenUS, nullptr);
            continue;
        }
        const int64_t played = r->output->playedFrames();
        const int64_t endSample = samplesAt(r->item->endUSLocked(), r->rate);
        const int64_t firstSample = samplesAt(r->anchorUS, r->rate);
        if (firstSample + r->written >= endSample) {
            r->audioEnded = true;
            finishPrerollsLocked(*r, true, true);
            wake.notify_all();
            continue;
        }
        if ((r->written - played) * 1'000'000 >= audioLeadUS * r->rate) {
            // Room comes only while playing; starting to play wakes this.
            const int64_t deadline = clock->nowUS() + clockPeriodUS;
            idleWait(lock, r->audioIdle, &r->audioSeenUS, rate != 0.0f ? &deadline : nullptr);
            continue;
        }
        if (r->pendingOffset >= r->pending.size()) {
            const uint64_t serial = r->seekSerial;
            std::vector<float> block;
            bool ended = false;
            const bool carryOn = unlocked(lock, *r, [&] {
                if (!sound) {
                    block = silence;
                } else if (auto pulled = r->audioDecoder.nextAudioBlock()) {
                    block.resize(size_t(pulled->frames) * size_t(r->channels));
                    for (int i = 0; i < pulled->frames; ++i) {
                        for (int c = 0; c < r->channels; ++c) {
                            block[size_t(i) * size_t(r->channels) + size_t(c)] = pulled->planes[c][i];
                        }
                    }
                } else {
                    ended = true;
                }
            });
            if (!carryOn) break;
            if (serial != r->seekSerial) continue;
            if (ended) {
                r->audioEnded = true;
                finishPrerollsLocked(*r, true, true);
                wake.notify_all();
                continue;
            }
            r->pending = std::move(block);
            r->pendingOffset = 0;
        }
        // Nothing past the end is written.
        const int64_t left = endSample - firstSample - r->written;
        const int64_t available = int64_t(r->pending.size() - r->pendingOffset) / r->channels;
        const int64_t frames = std::min(left, available);
        const int64_t taken = r->output->write(r->pending.data() + r->pendingOffset, frames);
        if (taken < 0) {
            // The device is gone: the same time goes on, silently, from
            // where it was; what it had queued but not played is queued on
            // the silent output in its place.
            const int64_t position = positionLocked(*r);
            const int64_t queued = std::max<int64_t>(0, r->written - (r->output->playedFrames() - r->playedBase));
            device->stop();
            silent->start(r->rate, r->channels);
            r->output = silent.get();
            r->anchorUS = position;
            r->playedBase = 0;
            r->written = 0;
            const std::vector<float> zeros(size_t(blockFrames) * size_t(r->channels), 0.0f);
            for (int64_t rest = queued; rest > 0;) {
                const int64_t put = silent->write(zeros.data(), std::min<int64_t>(rest, blockFrames));
                if (put <= 0) break;
                rest -= put;
                r->written += put;
            }
            resumeIfPlayingLocked(*r);
            continue;
        }
        r->pendingOffset += size_t(taken) * size_t(r->channels);
        r->written += taken;
        finishPrerollsLocked(*r, true, true);
        if (taken == 0) {
            const int64_t deadline = clock->nowUS() + clockPeriodUS;
            idleWait(lock, r->audioIdle, &r->audioSeenUS, rate != 0.0f ? &deadline : nullptr);
        }
    }
    r->audioIdle = true;
    settled.notify_all();
}

// --- Clock ----------------------------------------------------------------------

void TimelinePlayer::Core::clockThread(std::shared_ptr<Run> r) {
    std::unique_lock lock(m);
    while (!r->cancelled) {
        const int64_t now = clock->nowUS();
        int64_t deadline = now + clockPeriodUS;
        const bool playing = isCurrent(*r) && rate != 0.0f && r->landed == r->seekSerial && !r->ended &&
                             !r->failed && r->item->status_ == PlayerItem::Status::readyToPlay;
        if (playing) {
            const int64_t position = positionLocked(*r);
            // Pictures due by now: the latest shows, earlier ones are dropped.
            // Nothing at or past the end shows: with a forward end time that
            // picture belongs to what is not played.
            const int64_t end = r->item->endUSLocked();
            std::shared_ptr<const VideoImage> due;
            while (!r->frames.empty() && r->frames.front()->presentationUS <= position &&
                   r->frames.front()->presentationUS < end) {
                due = std::move(r->frames.front());
                r->frames.pop_front();
            }
            if (due) {
                r->shownUS = due->presentationUS;
                showLocked(*r, std::move(due));
                r->videoIdle = false;
                wake.notify_all();
            }
            if (!r->frames.empty()) {
                deadline = std::min(deadline, now + (r->frames.front()->presentationUS - position));
            }
            if (position >= end) {
                endLocked(*r);
            } else {
                for (const auto& periodic : periodics) {
                    if (!periodic->active) continue;
                    if (!periodic->nextDueUS) periodic->nextDueUS = now + periodic->intervalUS;
                    if (now >= *periodic->nextDueUS) {
                        post([periodic] {
                            if (periodic->active) periodic->tick();
                        });
                        *periodic->nextDueUS += periodic->intervalUS;
                        // Far behind (a stalled machine): one tick, not a burst.
                        if (*periodic->nextDueUS <= now) *periodic->nextDueUS = now + periodic->intervalUS;
                    }
                    deadline = std::min(deadline, *periodic->nextDueUS);
                }
            }
        }
        r->clockServicedUS = now;
        // Not playing, nothing here depends on the time: wait to be told.
        const int64_t until = std::max(deadline, now + 1);
        bool idle = false;
        idleWait(lock, idle, nullptr, playing ? &until : nullptr);
    }
}

// --- The player -------------------------------------------------------------------

TimelinePlayer::TimelinePlayer(std::shared_ptr<PlayerExecutor> executor, std::shared_ptr<PlaybackClock> clock,
                               std::shared_ptr<VideoOutput> video, std::unique_ptr<AudioOutput> audio)
    : core_(std::make_shared<Core>()) {
    if (!executor || !clock) throw std::invalid_argument("TimelinePlayer needs an executor and a clock");
    core_->executor = std::move(executor);
    core_->clock = std::move(clock);
    core_->video = std::move(video);
    core_->device = std::move(audio);
    core_->silent = std::make_unique<SilentAudioOutput>(core_->clock);
    Core* core = core_.get();
    core_->clockObservation = core_->clock->observeJumps([core] {
        { std::lock_guard lock(core->m); }
        core->wake.notify_all();
    });
}

TimelinePlayer::~TimelinePlayer() {
    {
        std::lock_guard lock(core_->m);
        // Quietly: whoever waits on a completion is going away with the
        // player.
        if (core_->run) {
            core_->run->seeks.clear();
            core_->run->prerolls.clear();
        }
        core_->retireLocked();
        core_->item.reset();
        for (const auto& periodic : core_->periodics) periodic->active = false;
        core_->periodics.clear();
    }
    waitForThreads(teardownLimit);
    std::lock_guard lock(core_->m);
    if (core_->device && core_->liveThreads == 0) core_->device->stop();
}

bool TimelinePlayer::waitUntilSettled(std::chrono::milliseconds limit) const {
    std::unique_lock lock(core_->m);
    return core_->settled.wait_for(lock, limit, [&] {
        const Run* run = core_->run.get();
        if (!run) return true;
        if (run->failed) return true;
        const int64_t now = core_->clock->nowUS();
        return run->videoIdle && run->audioIdle && run->audioSeenUS == now && run->clockServicedUS == now &&
               run->landed == run->seekSerial;
    });
}

bool TimelinePlayer::waitForThreads(std::chrono::milliseconds limit) const {
    std::unique_lock lock(core_->m);
    return core_->wake.wait_for(lock, limit, [&] { return core_->liveThreads == 0; });
}

std::shared_ptr<PlayerItem> TimelinePlayer::makeItem(CutComposition composition) const {
    return std::make_shared<Item>(core_, std::move(composition));
}

void TimelinePlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
    std::shared_ptr<Item> ours;
    if (item) {
        ours = std::dynamic_pointer_cast<Item>(item);
        if (!ours || ours->core() != core_) throw std::invalid_argument("The item belongs to another player");
    }
    std::lock_guard lock(core_->m);
    if (ours && ours == core_->item) return;
    core_->retireLocked();
    core_->item = ours;
    if (core_->video && !ours) core_->video->clear();
    if (!ours || ours->status_ == PlayerItem::Status::failed) return;
    auto run = std::make_shared<Run>(core_->generation, ours);
    run->seekTargetUS = std::clamp<int64_t>(ours->timeUS_, 0, ours->composition().durationUS);
    core_->run = run;
    core_->startThread(run, &Core::videoThread);
    core_->startThread(run, &Core::audioThread);
    core_->startThread(run, &Core::clockThread);
}

std::shared_ptr<PlayerItem> TimelinePlayer::currentItem() const {
    std::lock_guard lock(core_->m);
    return core_->item;
}

float TimelinePlayer::rate() const {
    std::lock_guard lock(core_->m);
    return core_->rate;
}

void TimelinePlayer::play() { playImmediately(1.0f); }

void TimelinePlayer::pause() { playImmediately(0.0f); }

void TimelinePlayer::playImmediately(float rate) {
    std::lock_guard lock(core_->m);
    if (!(rate > 0.0f)) {
        if (core_->rate != 0.0f) {
            core_->pauseLocked();
            for (const auto& periodic : core_->periodics) periodic->nextDueUS.reset();
        }
        core_->rate = 0.0f;
        return;
    }
    // At the end, playing on has nothing left to play.
    if (core_->run && core_->run->ended) return;
    if (core_->rate != 0.0f) return;
    core_->rate = 1.0f;
    if (core_->run) core_->resumeIfPlayingLocked(*core_->run);
}

void TimelinePlayer::preroll(float, std::function<void(bool)> done) {
    std::lock_guard lock(core_->m);
    Run* run = core_->run.get();
    if (!run || run->failed || run->item->status_ != PlayerItem::Status::readyToPlay) {
        core_->post([done = std::move(done)] { done(false); });
        return;
    }
    run->prerolls.push_back(Pending{run->seekSerial, std::move(done)});
    core_->finishPrerollsLocked(*run, true, true);
}

void TimelinePlayer::cancelPendingPrerolls() {
    std::lock_guard lock(core_->m);
    if (core_->run) core_->finishPrerollsLocked(*core_->run, false, false);
}

void TimelinePlayer::seek(int64_t targetUS, std::function<void(bool)> done) {
    std::lock_guard lock(core_->m);
    Run* run = core_->run.get();
    if (!run || run->failed) {
        core_->post([done = std::move(done)] { done(false); });
        return;
    }
    // A seek not yet landed is superseded, and so are the prerolls.
    for (Pending& seek : run->seeks) core_->post([done = std::move(seek.done)] { done(false); });
    run->seeks.clear();
    core_->finishPrerollsLocked(*run, false, false);
    if (run->output) run->output->pause();
    run->seekTargetUS = std::clamp<int64_t>(targetUS, 0, run->item->composition().durationUS);
    ++run->seekSerial;
    run->seeks.push_back(Pending{run->seekSerial, std::move(done)});
    run->frames.clear();
    run->ended = false;
    run->stir();
    core_->wake.notify_all();
}

std::optional<int64_t> TimelinePlayer::currentTimeUS() const {
    std::shared_ptr<PlayerItem> item = currentItem();
    if (!item) return std::nullopt;
    return item->currentTimeUS();
}

PlayerObservation TimelinePlayer::addPeriodicObserver(int64_t intervalUS, std::function<void()> tick) {
    auto periodic = std::make_shared<Periodic>();
    periodic->intervalUS = std::max<int64_t>(intervalUS, 1'000);
    periodic->tick = std::move(tick);
    {
        std::lock_guard lock(core_->m);
        core_->periodics.push_back(periodic);
        core_->wake.notify_all();
    }
    return PlayerObservation([core = std::weak_ptr<Core>(core_), periodic] {
        periodic->active = false;
        if (const auto locked = core.lock()) {
            std::lock_guard lock(locked->m);
            locked->periodics.remove(periodic);
        }
    });
}

// --- The item -------------------------------------------------------------------

std::optional<int64_t> TimelinePlayer::Item::currentTimeUS() const {
    std::lock_guard lock(core_->m);
    if (core_->run && core_->run->item.get() == this) return core_->positionLocked(*core_->run);
    return timeUS_;
}

void TimelinePlayer::Item::setForwardPlaybackEndTimeUS(std::optional<int64_t> endUS) {
    std::lock_guard lock(core_->m);
    forwardEndUS_ = endUS;
    if (core_->run) core_->run->stir();
    core_->wake.notify_all();
}

void TimelinePlayer::Item::cancelPendingSeeks() {
    std::lock_guard lock(core_->m);
    if (!core_->run || core_->run->item.get() != this) return;
    for (Pending& seek : core_->run->seeks) core_->post([done = std::move(seek.done)] { done(false); });
    core_->run->seeks.clear();
}

} // namespace morvane
