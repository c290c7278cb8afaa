#pragma once

#include <QApplication>
#include <QPointer>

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

} // namespace morvane
