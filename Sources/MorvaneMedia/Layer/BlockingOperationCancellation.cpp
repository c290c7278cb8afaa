/*
 * Keeps one cancellation flag and one weak reader reference under a single mutex. Because
 * registerReader() tests the flag under the same lock that cancel() sets it under, a reader is
 * either refused and cancelled at once or is stored in time for cancel() to reach it.
 */
#include "MorvaneMedia/Layer/BlockingOperationCancellation.h"

#include "MorvaneCore/Foundation/Error.h"

namespace morvane {

void BlockingOperationCancellation::cancel() {
    std::shared_ptr<CancellableReader> reader;
    {
        std::lock_guard guard(lock_);
        isCancelled_ = true;
        // Taken as a strong reference while locked, so the reader cannot be destroyed before the
        // call below; an expired or empty reference gives null.
        reader = reader_.lock();
    }
    if (reader) reader->cancelReading();
}

void BlockingOperationCancellation::checkCancellation() const {
    std::lock_guard guard(lock_);
    if (isCancelled_) throw CancellationError();
}

void BlockingOperationCancellation::registerReader(const std::shared_ptr<CancellableReader>& reader) {
    std::lock_guard guard(lock_);
    if (isCancelled_) {
        if (reader) reader->cancelReading();
        throw CancellationError();
    }
    reader_ = reader;
}

void BlockingOperationCancellation::unregister(const std::shared_ptr<CancellableReader>& reader) {
    std::lock_guard guard(lock_);
    // owner_before both ways: the same object, whether or not it is still alive.
    if (!reader_.owner_before(reader) && !reader.owner_before(reader_)) reader_.reset();
}

bool BlockingOperationCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return isCancelled_;
}

} // namespace morvane
