#pragma once

#include "MorvaneCore/Concurrency/TaskContext.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace morvane {

namespace detail {

// Requests stop on a source when the token it is registered on is stopped;
// the link from a parent's cancellation to a child's.
struct ForwardStop {
    std::stop_source target;
    void operator()() noexcept { target.request_stop(); }
};
using StopLink = std::stop_callback<ForwardStop>;

// Calls a task body that takes either nothing or its stop token.
template <class F>
decltype(auto) invokeBody(F& body, const std::stop_token& token) {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
        return body(token);
    } else {
        return body();
    }
}

} // namespace detail

// Work running on its own thread with its own stop source. Cancellation is
// cooperative: the body sees its stop token through TaskContext (or as its
// argument) and decides where to stop, usually by throwing CancellationError.
//
//  - start:    copies the caller's task-local values; its cancellation is
//              its own.
//  - child:    copies the caller's task-local values and follows the caller's
//              cancellation: stopping the caller's task stops the child.
//  - detached: takes neither; a clean-up that must outlive a cancellation.
//
// The owner must collect the outcome with value(), or let the Task go: the
// destructor requests stop and joins, so no thread outlives its Task.
template <class T>
class Task {
public:
    Task() = default;
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            finish();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { finish(); }

    template <class F>
    static Task start(F&& body) {
        return launch(TaskContext::current(), std::stop_token(), std::forward<F>(body));
    }
    template <class F>
    static Task child(F&& body) {
        return launch(TaskContext::current(), TaskContext::stopToken(), std::forward<F>(body));
    }
    template <class F>
    static Task detached(F&& body) {
        return launch(TaskContext(), std::stop_token(), std::forward<F>(body));
    }

    bool valid() const { return state_ != nullptr; }

    // Asks the body to stop; returns at once.
    void cancel() {
        if (state_) state_->stop.request_stop();
    }
    bool isCancelled() const { return state_ && state_->stop.stop_requested(); }

    // Waits for the body to end and returns its value or rethrows its error.
    // The value is handed over once; asking again is a logic error.
    T value() {
        if (!state_) throw std::logic_error("Task::value on an empty task");
        if (state_->thread.joinable()) state_->thread.join();
        if (state_->error) std::rethrow_exception(state_->error);
        if (!state_->result) throw std::logic_error("Task::value asked twice");
        if constexpr (std::is_void_v<T>) {
            state_->result.reset();
        } else {
            T result = std::move(*state_->result);
            state_->result.reset();
            return result;
        }
    }

private:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::stop_source stop;
        std::unique_ptr<detail::StopLink> parentLink;
        std::optional<Stored> result;
        std::exception_ptr error;
        std::jthread thread;
    };

    template <class F>
    static Task launch(TaskContext context, std::stop_token parent, F&& body) {
        Task task;
        task.state_ = std::make_unique<State>();
        State* state = task.state_.get();
        // Linked before the body starts, so no stop of the parent can slip
        // in between; a stop already requested is forwarded at once.
        if (parent.stop_possible()) {
            state->parentLink = std::make_unique<detail::StopLink>(std::move(parent), detail::ForwardStop{state->stop});
        }
        // The body writes only result and error; the thread member is set
        // here, so the two threads never touch the same member.
        state->thread = std::jthread(
            [state, token = state->stop.get_token(), context = std::move(context),
             body = std::decay_t<F>(std::forward<F>(body))]() mutable {
                TaskContext::Scope scope(context.withStopToken(token));
                try {
                    if constexpr (std::is_void_v<T>) {
                        detail::invokeBody(body, token);
                        state->result.emplace();
                    } else {
                        state->result.emplace(detail::invokeBody(body, token));
                    }
                } catch (...) {
                    state->error = std::current_exception();
                }
            });
        return task;
    }

    void finish() noexcept {
        if (!state_) return;
        state_->parentLink.reset();
        state_->stop.request_stop();
        if (state_->thread.joinable()) state_->thread.join();
        state_.reset();
    }

    std::unique_ptr<State> state_;
};

} // namespace morvane
