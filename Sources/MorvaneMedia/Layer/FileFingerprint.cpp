/*
 * Hashes the rest of a descriptor's data block by block, stopping early on cancellation.
 */
#include "MorvaneMedia/Layer/FileFingerprint.h"

#include "MorvaneCore/Foundation/Crypto.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace morvane {

std::string sha256OfDescriptor(int descriptor, BlockingOperationCancellation& cancellation) {
    constexpr size_t blockSize = 1048576;
    SHA256Hasher hasher;
    std::vector<uint8_t> block(blockSize);
    for (;;) {
        const ssize_t count = ::read(descriptor, block.data(), block.size());
        if (count < 0) {
            // A read cut short by a signal is retried, not reported.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        if (count == 0) break;
        // Runs only after a non-empty read, before that block is hashed; the end-of-file read
        // finishes without a check.
        cancellation.checkCancellation();
        hasher.update(block.data(), static_cast<size_t>(count));
    }
    return hasher.finalizeHex();
}

} // namespace morvane
