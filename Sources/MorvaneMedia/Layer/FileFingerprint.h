#pragma once

#include "MorvaneMedia/Layer/BlockingOperationCancellation.h"

#include <string>

namespace morvane {

// Lower-case hexadecimal SHA-256 of everything left to read from an open
// file descriptor, read in blocks of 1,048,576 bytes with `cancellation`
// checked before each block is hashed. Throws std::system_error for a read
// error and CancellationError. The descriptor stays open.
std::string sha256OfDescriptor(int descriptor, BlockingOperationCancellation& cancellation);

} // namespace morvane
