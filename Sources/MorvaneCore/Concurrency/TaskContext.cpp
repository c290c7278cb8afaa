/*
 * Keeps one TaskContext per thread and implements the static accessors, the Scope swap, and
 * task-local bindings as a stack of shared, immutable entries pushed and popped on the calling
 * thread's context.
 */
#include "MorvaneCore/Concurrency/TaskContext.h"

#include "MorvaneCore/Foundation/Error.h"

#include <cassert>

namespace morvane {

namespace {

// A function-local thread_local: each thread builds its own empty context on first use, and every
// static member below reads only the calling thread's copy.
TaskContext& threadContext() {
    thread_local TaskContext context;
    return context;
}

} // namespace

TaskContext TaskContext::current() { return threadContext(); }

std::stop_token TaskContext::stopToken() { return threadContext().stop_; }

bool TaskContext::isCancelled() { return threadContext().stop_.stop_requested(); }

void TaskContext::checkCancellation() {
    if (isCancelled()) throw CancellationError();
}

TaskContext TaskContext::withStopToken(std::stop_token token) const {
    TaskContext copy = *this;
    copy.stop_ = std::move(token);
    return copy;
}

// std::exchange installs the new context and keeps the old one in previous_, which the destructor
// moves back.
TaskContext::Scope::Scope(TaskContext context) : previous_(std::exchange(threadContext(), std::move(context))) {}

TaskContext::Scope::~Scope() { threadContext() = std::move(previous_); }

std::shared_ptr<const void> TaskContext::lookup(const void* key) {
    for (const Entry* entry = threadContext().entries_.get(); entry; entry = entry->next.get()) {
        if (entry->key == key) return entry->value;
    }
    return nullptr;
}

TaskContext::Entries TaskContext::push(const void* key, std::shared_ptr<const void> value) {
    Entries& top = threadContext().entries_;
    Entries previous = top;
    // The new entry points at the old list, so contexts already copied into child tasks keep
    // seeing the list as it was.
    top = std::make_shared<const Entry>(Entry{key, std::move(value), previous});
    return previous;
}

void TaskContext::restore(Entries previous, const void* expectedTopKey) {
    Entries& top = threadContext().entries_;
    // A binding that ends out of order would silently drop the bindings made
    // after it.
    assert(top && top->key == expectedTopKey && top->next == previous);
    (void)expectedTopKey;
    top = std::move(previous);
}

} // namespace morvane
