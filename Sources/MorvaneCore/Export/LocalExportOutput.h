#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// What a renderer wrote: the file's SHA-256 (64 lower-case hexadecimal
// digits), its size and its duration. A completed export record stores it.
struct LocalExportOutput {
    std::string fingerprint;
    int64_t sizeBytes = 0;
    int64_t durationUS = 0;
    bool operator==(const LocalExportOutput&) const = default;
};

} // namespace morvane
