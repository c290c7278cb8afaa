#include "MorvaneMac/App/QtAudioOutput.h"

#include "MorvaneMedia/Player/SilentAudioOutput.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace morvane {

namespace {

QAudioFormat floatFormat(int sampleRate, int channels) {
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Float);
    return format;
}

// How often the output's thread reads the sink's count for the callers.
constexpr int publishIntervalMS = 5;
constexpr int teardownLimitMS = 3'000;
// A sink that plays on but hears nothing for this long, with sound waiting,
// has lost its device even when Qt does not say so (a sound server that
// died). PulseAudio's null sink can take up to two seconds to start.
constexpr auto stallLimit = std::chrono::seconds(3);

// Sinks whose device was lost. Qt's PulseAudio sink aborts the process in
// libpulse when stopped or destroyed after its server died, so a lost sink
// is never touched again and stays here, unused, for the process's life.
std::vector<QAudioSink*>& abandonedSinks() {
    static auto* sinks = new std::vector<QAudioSink*>;
    return *sinks;
}

} // namespace

struct QtAudioOutput::Shared {
    std::mutex mutex;
    // What the caller wants of the sink.
    bool open = false;
    bool running = false;
    bool closed = false;
    int rate = 48'000;
    int channels = 2;
    // Counts the flushes: a sink playing an older one is stopped, and its
    // count no longer published.
    uint64_t generation = 0;
    // Counts the starts: a start after a loss opens a new sink.
    uint64_t opening = 0;

    // The ring of interleaved samples not yet taken by the sink.
    std::vector<float> ring;
    size_t readAt = 0;
    size_t count = 0;

    // Frames written since start or the last flush, frames the sink reports
    // as heard of them, and the last count handed out.
    int64_t written = 0;
    int64_t heard = 0;
    int64_t reported = 0;
    bool lost = false;
    // Once the loss is seen, what was queued plays on silently: from this
    // count at this clock time while running.
    bool lossSeen = false;
    int64_t lostBase = 0;
    int64_t lostBaseUS = 0;
};

// Lives on the output's thread: owns the sink and feeds it from the ring.
class QtAudioOutput::Engine final : public QObject {
public:
    Engine(QAudioDevice device, std::shared_ptr<Shared> shared)
        : device_(std::move(device)), shared_(std::move(shared)), source_(new RingSource(*this)),
          timer_(new QTimer(this)) {
        source_->setParent(this);
        QObject::connect(timer_, &QTimer::timeout, this, [this] { publish(); });
    }

    // Brings the sink to what the caller last asked for.
    void apply() {
        bool open, running, closed;
        int rate, channels;
        uint64_t generation, opening;
        {
            std::lock_guard lock(shared_->mutex);
            open = shared_->open;
            running = shared_->running;
            closed = shared_->closed;
            rate = shared_->rate;
            channels = shared_->channels;
            generation = shared_->generation;
            opening = shared_->opening;
        }
        if (lost_ && opening == lostOpening_) return;
        lost_ = false;
        opening_ = opening;
        if (closed || !open) {
            close();
            return;
        }
        if (sink_ && (rate_ != rate || channels_ != channels)) close();
        if (!sink_) {
            sink_ = std::make_unique<QAudioSink>(device_, floatFormat(rate, channels));
            sink_->setBufferSize(qsizetype(int64_t(rate) * sinkBufferUS / 1'000'000 * channels * sizeof(float)));
            QObject::connect(sink_.get(), &QAudioSink::stateChanged, this, [this] { checkLost(); });
            rate_ = rate;
            channels_ = channels;
        }
        // A flush: the sink's queue belongs to sound no longer wanted, and a
        // restarted sink counts from 0 again.
        if (started_ && generation_ != generation) {
            sink_->stop();
            started_ = false;
        }
        generation_ = generation;
        if (running) {
            if (!started_) {
                if (!source_->isOpen()) source_->open(QIODevice::ReadOnly);
                sink_->start(source_);
                started_ = true;
                lastProgress_ = std::chrono::steady_clock::now();
                if (!timer_->isActive()) timer_->start(publishIntervalMS);
            } else if (sink_->state() == QAudio::SuspendedState) {
                sink_->resume();
                lastProgress_ = std::chrono::steady_clock::now();
            }
        } else if (started_ && sink_->state() != QAudio::SuspendedState && sink_->state() != QAudio::StoppedState) {
            sink_->suspend();
        }
        checkLost();
    }

    // On the output's thread as it ends: nothing of Qt's may outlive it.
    void close() {
        timer_->stop();
        if (sink_) {
            QObject::disconnect(sink_.get(), nullptr, this, nullptr);
            sink_->stop();
            sink_.reset();
        }
        started_ = false;
    }

private:
    // Pulls for the sink: whole frames from the ring, of the sound of the
    // present flush only.
    class RingSource final : public QIODevice {
    public:
        explicit RingSource(Engine& engine) : engine_(engine) {}
        bool isSequential() const override { return true; }
        qint64 bytesAvailable() const override {
            std::lock_guard lock(engine_.shared_->mutex);
            return qint64(engine_.shared_->count * sizeof(float)) + QIODevice::bytesAvailable();
        }

    protected:
        qint64 readData(char* data, qint64 maxSize) override {
            Shared& s = *engine_.shared_;
            std::lock_guard lock(s.mutex);
            if (s.generation != engine_.generation_ || s.lost || engine_.channels_ <= 0) return 0;
            const size_t frameBytes = sizeof(float) * size_t(engine_.channels_);
            const size_t samples = std::min(s.count, size_t(maxSize) / frameBytes * size_t(engine_.channels_));
            const size_t first = std::min(samples, s.ring.size() - s.readAt);
            std::memcpy(data, s.ring.data() + s.readAt, first * sizeof(float));
            std::memcpy(data + first * sizeof(float), s.ring.data(), (samples - first) * sizeof(float));
            s.readAt = (s.readAt + samples) % s.ring.size();
            s.count -= samples;
            return qint64(samples * sizeof(float));
        }
        qint64 writeData(const char*, qint64) override { return -1; }

    private:
        Engine& engine_;
    };

    // The sink's count of what it processed is read here only, on its own
    // thread, and handed to the callers through the shared state.
    void publish() {
        if (!sink_ || !started_) return;
        const int64_t processedUS = int64_t(sink_->processedUSecs());
        const int64_t heard = processedUS * rate_ / 1'000'000;
        bool waiting = false;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->generation == generation_) {
                shared_->heard = std::max(shared_->heard, heard);
                waiting = shared_->running && (shared_->count > 0 || shared_->heard < shared_->written);
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (processedUS != lastProcessedUS_ || !waiting || sink_->state() == QAudio::SuspendedState) {
            lastProcessedUS_ = processedUS;
            lastProgress_ = now;
        } else if (now - lastProgress_ > stallLimit) {
            markLost();
            return;
        }
        checkLost();
    }

    // A sink stopped with an error (it could not open, the device went, the
    // server died) is lost for good.
    void checkLost() {
        if (sink_ && sink_->state() == QAudio::StoppedState && sink_->error() != QAudio::NoError) markLost();
    }

    void markLost() {
        lost_ = true;
        lostOpening_ = opening_;
        timer_->stop();
        QObject::disconnect(sink_.get(), nullptr, this, nullptr);
        abandonedSinks().push_back(sink_.release());
        started_ = false;
        std::lock_guard lock(shared_->mutex);
        shared_->lost = true;
    }

    QAudioDevice device_;
    std::shared_ptr<Shared> shared_;
    RingSource* source_;
    QTimer* timer_;
    std::unique_ptr<QAudioSink> sink_;
    int rate_ = 0;
    int channels_ = 0;
    uint64_t generation_ = 0;
    bool started_ = false;
    bool lost_ = false;
    uint64_t opening_ = 0;
    uint64_t lostOpening_ = 0;
    int64_t lastProcessedUS_ = -1;
    std::chrono::steady_clock::time_point lastProgress_;
};

QtAudioOutput::QtAudioOutput(QAudioDevice device, std::shared_ptr<const PlaybackClock> clock)
    : device_(std::move(device)), clock_(std::move(clock)), shared_(std::make_shared<Shared>()), thread_(new QThread),
      engine_(new Engine(device_, shared_)) {
    thread_->setObjectName("QtAudioOutput");
    engine_->moveToThread(thread_);
    // Runs on the output's thread as its loop ends.
    QObject::connect(thread_, &QThread::finished, engine_, [engine = engine_] { engine->close(); },
                     Qt::DirectConnection);
    thread_->start();
}

QtAudioOutput::~QtAudioOutput() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    thread_->quit();
    if (thread_->wait(QDeadlineTimer(teardownLimitMS))) {
        delete engine_;
        delete thread_;
    }
    // Otherwise the thread is stuck in the audio system: leaving it and its
    // objects is safer than destroying them under it.
}

void QtAudioOutput::apply() {
    QMetaObject::invokeMethod(engine_, [engine = engine_] { engine->apply(); }, Qt::QueuedConnection);
}

bool QtAudioOutput::start(int sampleRate, int channels) {
    if (device_.isNull() || sampleRate <= 0 || channels <= 0) return false;
    if (!device_.isFormatSupported(floatFormat(sampleRate, channels))) return false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->open = true;
        shared_->running = false;
        shared_->rate = sampleRate;
        shared_->channels = channels;
        ++shared_->generation;
        ++shared_->opening;
        shared_->ring.assign(size_t(int64_t(sampleRate) * ringUS / 1'000'000) * size_t(channels), 0.0f);
        shared_->readAt = 0;
        shared_->count = 0;
        shared_->written = 0;
        shared_->heard = 0;
        shared_->reported = 0;
        shared_->lost = false;
        shared_->lossSeen = false;
    }
    apply();
    return true;
}

int64_t QtAudioOutput::write(const float* interleaved, int64_t frames) {
    Shared& s = *shared_;
    std::lock_guard lock(s.mutex);
    if (s.lost) return -1;
    if (!s.open || frames <= 0 || s.ring.empty()) return 0;
    const size_t channels = size_t(s.channels);
    const size_t taken = std::min(size_t(frames), (s.ring.size() - s.count) / channels);
    const size_t samples = taken * channels;
    const size_t writeAt = (s.readAt + s.count) % s.ring.size();
    const size_t first = std::min(samples, s.ring.size() - writeAt);
    std::copy_n(interleaved, first, s.ring.data() + writeAt);
    std::copy_n(interleaved + first, samples - first, s.ring.data());
    s.count += samples;
    s.written += int64_t(taken);
    return int64_t(taken);
}

int64_t QtAudioOutput::heardLocked() {
    Shared& s = *shared_;
    if (!s.lost) return s.heard;
    const int64_t now = clock_->nowUS();
    if (!s.lossSeen) {
        s.lossSeen = true;
        s.lostBase = std::max(s.heard, s.reported);
        s.lostBaseUS = now;
    }
    if (!s.running) return s.lostBase;
    return s.lostBase + std::max<int64_t>(0, now - s.lostBaseUS) * s.rate / 1'000'000;
}

int64_t QtAudioOutput::playedFrames() {
    std::lock_guard lock(shared_->mutex);
    shared_->reported = std::min(std::max(shared_->reported, heardLocked()), shared_->written);
    return shared_->reported;
}

void QtAudioOutput::pause() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->lost) shared_->lostBase = heardLocked();
        shared_->running = false;
    }
    apply();
}

void QtAudioOutput::resume() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->lost && !shared_->running) {
            heardLocked();
            shared_->lostBaseUS = clock_->nowUS();
        }
        shared_->running = true;
    }
    apply();
}

void QtAudioOutput::flush() {
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->generation;
        shared_->readAt = 0;
        shared_->count = 0;
        shared_->written = 0;
        shared_->heard = 0;
        shared_->reported = 0;
        shared_->lossSeen = false;
    }
    apply();
}

void QtAudioOutput::stop() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->open = false;
        shared_->running = false;
    }
    apply();
}

std::unique_ptr<AudioOutput> makeAudioOutput(std::shared_ptr<const PlaybackClock> clock) {
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return std::make_unique<SilentAudioOutput>(std::move(clock));
    return std::make_unique<QtAudioOutput>(std::move(device), std::move(clock));
}

} // namespace morvane
