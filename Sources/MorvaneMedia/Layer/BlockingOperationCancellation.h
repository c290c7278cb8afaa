#pragma once

#include <memory>
#include <mutex>

namespace morvane {

// Something whose blocking reads can be ended from another thread: a pending
// read returns at once and later reads fail. Must be safe to call from any
// thread, more than once, and after the reads have ended.
class CancellableReader {
public:
    virtual void cancelReading() noexcept = 0;

protected:
    ~CancellableReader() = default;
};

// Carries the cancellation of the task that waits for one blocking operation
// into the work itself. The work consults it between units of work and
// registers the reader it reads from, so that a cancellation also ends a read
// that is in progress. One per operation; never reused.
class BlockingOperationCancellation {
public:
    BlockingOperationCancellation() = default;
    BlockingOperationCancellation(const BlockingOperationCancellation&) = delete;
    BlockingOperationCancellation& operator=(const BlockingOperationCancellation&) = delete;

    // Marks the operation cancelled (for good) and cancels the registered
    // reader, if it is still alive. The reader is called after the lock is
    // released, so a reader that blocks cannot hold up the work's own checks.
    void cancel();

    // Throws CancellationError once cancel() has run.
    void checkCancellation() const;

    // Call right after creating a reader, before configuring or starting it.
    // After cancel() the reader is cancelled at once and CancellationError is
    // thrown. Only a weak reference is kept: a reader that has gone is simply
    // not cancelled. A later registration replaces the earlier one.
    // (The C++ keyword rules out the plain name `register`.)
    void registerReader(const std::shared_ptr<CancellableReader>& reader);

    // Forgets the reader, but only when it is the one registered.
    void unregister(const std::shared_ptr<CancellableReader>& reader);

    bool isCancelled() const;

private:
    mutable std::mutex lock_;
    bool isCancelled_ = false;
    std::weak_ptr<CancellableReader> reader_;
};

// Registers a reader for its lifetime: unregisters on every way out of the
// scope. Declare it after the reader's owner so it runs first.
class ReaderRegistration {
public:
    ReaderRegistration(BlockingOperationCancellation& cancellation, std::shared_ptr<CancellableReader> reader)
        : cancellation_(cancellation), reader_(std::move(reader)) {
        cancellation_.registerReader(reader_);
    }
    ~ReaderRegistration() { cancellation_.unregister(reader_); }
    ReaderRegistration(const ReaderRegistration&) = delete;
    ReaderRegistration& operator=(const ReaderRegistration&) = delete;

private:
    BlockingOperationCancellation& cancellation_;
    std::shared_ptr<CancellableReader> reader_;
};

} // namespace morvane
