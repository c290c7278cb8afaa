#pragma once

#include <memory>
#include <stop_token>
#include <utility>

namespace morvane {

template <class T>
class TaskLocal;

// The values a piece of work carries along without passing them through every
// call: the task-local values bound by its callers and the stop token of the
// task it runs in. Each thread has one current context; a task installs the
// context it was started with on its own thread, so code deep down can read
// a task-local or check for cancellation without knowing who started it.
//
// A context is a cheap, copyable value: the bound values form an immutable
// list shared between copies, so handing a context to a child task copies
// pointers, not values.
class TaskContext {
public:
    // No values and no stop token: what a thread that no task started sees.
    TaskContext() = default;

    // A copy of the calling thread's context.
    static TaskContext current();

    // The calling thread's stop token; one with no stop state outside a task.
    static std::stop_token stopToken();
    static bool isCancelled();
    // Throws CancellationError once stop was requested for the current task.
    static void checkCancellation();

    // The same values with another stop token.
    TaskContext withStopToken(std::stop_token token) const;
    const std::stop_token& token() const { return stop_; }

    // Makes a context the calling thread's context for the scope's lifetime.
    class Scope;

private:
    template <class T>
    friend class TaskLocal;

    struct Entry {
        const void* key;
        std::shared_ptr<const void> value;
        std::shared_ptr<const Entry> next;
    };
    using Entries = std::shared_ptr<const Entry>;

    // The innermost binding of `key` on the calling thread, or null.
    static std::shared_ptr<const void> lookup(const void* key);
    // Binds `value` to `key` on the calling thread and returns the list the
    // binding replaced, to be handed back to `restore`.
    static Entries push(const void* key, std::shared_ptr<const void> value);
    static void restore(Entries previous, const void* expectedTopKey);

    Entries entries_;
    std::stop_token stop_;
};

// Makes `context` the calling thread's context for the scope's lifetime and
// restores the previous one afterwards.
class TaskContext::Scope {
public:
    explicit Scope(TaskContext context);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    TaskContext previous_;
};

// A value bound per task rather than per thread. Declare one per meaning,
// with static storage duration, e.g.
//     inline TaskLocal<std::function<void(const Activity&)>> report;
// The object itself is the key; it holds only the default.
template <class T>
class TaskLocal {
public:
    TaskLocal() : default_() {}
    explicit TaskLocal(T defaultValue) : default_(std::move(defaultValue)) {}
    TaskLocal(const TaskLocal&) = delete;
    TaskLocal& operator=(const TaskLocal&) = delete;

    // The innermost value bound on the current thread, else the default. A
    // copy, so a binding that ends meanwhile cannot leave it dangling.
    T get() const {
        auto bound = TaskContext::lookup(this);
        return bound ? *static_cast<const T*>(bound.get()) : default_;
    }

    // Binds a value for the binding's lifetime on the current thread (and in
    // child tasks started meanwhile). Bindings nest; ending one restores the
    // value it shadowed. They must end in reverse order, which scoped
    // objects do by construction.
    class Binding {
    public:
        Binding(const TaskLocal& local, T value)
            : key_(&local),
              previous_(TaskContext::push(&local, std::make_shared<const T>(std::move(value)))) {}
        ~Binding() { TaskContext::restore(std::move(previous_), key_); }
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;

    private:
        const void* key_;
        TaskContext::Entries previous_;
    };

private:
    T default_;
};

} // namespace morvane
