#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace morvane {

// FFmpeg does not expose the track references of a QuickTime/MPEG-4 movie,
// and the audio-fallback reference ('tref' → 'fall') is what pairs a spatial
// audio track with the stereo track players fall back to. This walks just
// enough of the box tree to read it: moov → trak → tkhd (track ID) and
// moov → trak → tref → fall (the referenced track IDs).
//
// Box headers are read one at a time, so a large moov (long recordings carry
// megabytes of sample tables) is never loaded whole. A malformed or
// truncated box ends the walk of its level quietly: what was read before it
// is kept, which is what a reader that cannot see the reference would get.

// Reads up to `size` bytes at `offset` into `out` and returns how many it
// read (fewer only at the end of the data). Throws on a read error.
using BoxByteReader = std::function<size_t(uint64_t offset, uint8_t* out, size_t size)>;

// Track ID (as FFmpeg's AVStream::id holds it) → the IDs its audio-fallback
// reference names. A track without the reference has no entry.
std::map<int32_t, std::set<int32_t>> readAudioFallbackReferences(const BoxByteReader& read, uint64_t dataSize);

// The same, over a local file read with pread(2). Throws std::system_error
// when the file cannot be opened or read.
std::map<int32_t, std::set<int32_t>> readAudioFallbackReferences(const std::filesystem::path& file);

} // namespace morvane
