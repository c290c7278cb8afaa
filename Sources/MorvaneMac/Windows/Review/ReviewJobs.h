#pragma once

#include "MorvaneCore/Concurrency/TaskContext.h"

#include <QApplication>
#include <QPointer>

#include <exception>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace morvane {

// Runs `work` on a thread of its own that nobody joins: a superseded job is
// left to finish and its report is dropped, so the interface never waits.
template <class Work>
void inBackground(Work work) {
    std::thread(std::move(work)).detach();
}

// Runs `step` on the interface thread when `window` still exists.
template <class Window, class Step>
void onInterface(QPointer<Window> window, Step step) {
    QMetaObject::invokeMethod(
        qApp,
        [window, step = std::move(step)]() mutable {
            if (window) step(*window);
        },
        Qt::QueuedConnection);
}

// Runs one service step on a worker thread, with `token` as its task's stop
// (the service's cloud and store steps read it from the task context), and
// hands its result or its failure to `then(window, result, error)` on the
// interface thread when `window` still exists.
template <class Result, class Window, class Step, class Then>
void serviceStep(QPointer<Window> window, std::stop_token token, Step step, Then then) {
    inBackground([window, token, step = std::move(step), then = std::move(then)]() mutable {
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            TaskContext::Scope scope(TaskContext().withStopToken(token));
            result.emplace(step());
        } catch (...) {
            error = std::current_exception();
        }
        onInterface(window, [result = std::move(result), error, then = std::move(then)](Window& target) mutable {
            then(target, std::move(result), error);
        });
    });
}

} // namespace morvane
