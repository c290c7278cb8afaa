/*
 * Runs one background job per window and brings its end back to the window's thread. The runner
 * and its worker thread share a Job whose mutex guards finished, owner and window. start refuses a
 * new run until the posted delivery clears running_, then retire joins the previous thread before
 * the next begins.
 */
#include "MorvaneMac/Windows/WindowTaskRunner.h"

#include "MorvaneCore/Concurrency/TaskContext.h"

#include <QMetaObject>

namespace morvane {

struct WindowTaskRunner::Job {
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    // Cleared when the runner goes, so a late outcome is never posted to it.
    WindowTaskRunner* owner = nullptr;
    QObject* window = nullptr;
    std::stop_source stop;
    std::thread thread;
};

WindowTaskRunner::WindowTaskRunner(QObject* window, std::chrono::milliseconds joinLimit)
    : window_(window), joinLimit_(joinLimit) {}

WindowTaskRunner::~WindowTaskRunner() {
    // Clearing owner and window under the lock means a thread ending after this posts nothing; one
    // ending within joinLimit_ is joined, any other is detached.
    if (!job_) return;
    std::unique_lock lock(job_->mutex);
    job_->owner = nullptr;
    job_->window = nullptr;
    job_->stop.request_stop();
    const bool finished = job_->ended.wait_for(lock, joinLimit_, [&] { return job_->finished; });
    lock.unlock();
    if (finished) {
        job_->thread.join();
    } else {
        // It keeps only the job, which it shares; nothing of the runner.
        job_->thread.detach();
    }
}

void WindowTaskRunner::cancel() {
    if (job_ && running_) job_->stop.request_stop();
}

void WindowTaskRunner::retire() {
    if (job_ && job_->thread.joinable()) job_->thread.join();
    job_.reset();
}

bool WindowTaskRunner::start(std::function<void()> body, std::function<void(bool)> deliver) {
    if (running_) return false;
    // The previous thread set finished before posting its delivery, so this join returns promptly.
    retire();
    auto job = std::make_shared<Job>();
    job->owner = this;
    job->window = window_;
    job_ = job;
    running_ = true;
    // The thread keeps its own copy of the shared Job, so it may outlive the runner.
    job->thread = std::thread([job, body = std::move(body), deliver = std::move(deliver),
                               context = TaskContext::current().withStopToken(job->stop.get_token())]() mutable {
        {
            TaskContext::Scope scope(context);
            body();
        }
        std::lock_guard lock(job->mutex);
        job->finished = true;
        job->ended.notify_all();
        // The lock is still held here, so the destructor cannot clear window between this check
        // and the post.
        if (!job->window) return;
        QMetaObject::invokeMethod(
            job->window,
            [job, deliver = std::move(deliver)] {
                // Same thread as the runner's destructor: no race on owner.
                WindowTaskRunner* owner = nullptr;
                {
                    std::lock_guard lock(job->mutex);
                    owner = job->owner;
                }
                // A runner destroyed after the post leaves owner null, and the outcome is dropped.
                if (!owner) return;
                owner->running_ = false;
                deliver(job->stop.stop_requested());
            },
            Qt::QueuedConnection);
    });
    return true;
}

} // namespace morvane
