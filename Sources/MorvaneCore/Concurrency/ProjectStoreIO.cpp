#include "MorvaneCore/Concurrency/ProjectStoreIO.h"

#include <pthread.h>
#include <unistd.h>

#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace morvane::ProjectStoreIO {

namespace {

thread_local bool onQueue = false;

struct Queue {
    // A forked child inherits this state but not the worker thread, and
    // maybe a mutex locked by it; it must leave the queue alone.
    const pid_t owner = getpid();
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    bool closed = false;
    std::thread worker;

    void work() {
        onQueue = true;
        pthread_setname_np(pthread_self(), "morvane-store");
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [&] { return !jobs.empty() || closed; });
            if (jobs.empty()) return;  // closed and drained
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();  // a packaged task: never throws, stores the outcome
            job = nullptr;  // the operation's captures die off the lock too
            lock.lock();
        }
    }
};

// The queue's state is allocated once and never freed, so a caller that
// comes late (a thread still running during static destruction) finds a
// closed queue and gets an error, never freed memory. The worker thread is
// still ended in an orderly way at process exit: the holder's destructor
// closes the queue, lets the worker finish the operation it is running and
// those already handed over (each bounded by the database busy timeout), and
// joins it. That way a write is never cut off half-way by exit, and the
// worker is gone before the objects that existed before the queue (and the
// C runtime) are torn down. Exit cannot hang on an idle queue; it waits only
// for operations already handed over. The application cancels and joins its
// own tasks before it exits, so the queue is normally idle by then and the
// join is immediate.
struct Holder {
    Queue* queue;

    explicit Holder(Queue* queue) : queue(queue) {}
    ~Holder() {
        if (getpid() != queue->owner) return;
        {
            std::lock_guard lock(queue->mutex);
            queue->closed = true;
        }
        queue->ready.notify_all();
        // exit() called by an operation runs this on the worker itself,
        // which cannot join itself; it ends with the process.
        if (!onQueue) queue->worker.join();
    }

    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
};

Queue& queue() {
    // Thread-safe one-time initialisation. The pointer has no destructor, so
    // it stays readable after the holder's destructor ran.
    static Queue* const instance = [] {
        auto* created = new Queue;
        created->worker = std::thread([created] { created->work(); });
        return created;
    }();
    static Holder holder{instance};
    return *instance;
}

} // namespace

bool isOnQueue() { return onQueue; }

void detail::enqueue(std::function<void()> job) {
    // Waiting on the queue from the queue would deadlock silently.
    assert(!isOnQueue() && "a store operation must not hand work to the store queue");
    if (isOnQueue()) throw std::logic_error("a store operation must not hand work to the store queue");
    Queue& q = queue();
    if (getpid() != q.owner) throw std::logic_error("the store queue belongs to the parent process");
    {
        std::lock_guard lock(q.mutex);
        if (q.closed) throw std::logic_error("the store queue is shut down");
        q.jobs.push_back(std::move(job));
    }
    q.ready.notify_one();
}

} // namespace morvane::ProjectStoreIO
