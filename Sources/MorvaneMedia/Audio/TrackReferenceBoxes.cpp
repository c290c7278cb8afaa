/*
 * Reads the audio-fallback track references of an MPEG-4/QuickTime file through a caller-supplied
 * reader, one box header at a time. `boxAt` parses a single header inside a bounded level, and
 * `forEachBox` walks siblings until a box fails to parse or the visitor returns false. The public
 * walk goes from the first top-level moov into each trak, and pairs the first tkhd's track ID with
 * the IDs of the first fall box under the first tref. The file overload feeds the same walk from
 * pread(2) on an opened descriptor, bounded by the file's size.
 */
#include "MorvaneMedia/Audio/TrackReferenceBoxes.h"

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {

namespace {

// A tref box holds a handful of references of a few IDs each; anything far
// larger is not a reference list we would trust.
constexpr uint64_t maximumReferenceBoxBytes = 64 * 1024;

// Offsets are absolute in the data. `payloadStart` follows the 8- or 16-byte header, and `end` is
// one past the box's last byte.
struct Box {
    std::array<char, 4> type{};
    uint64_t payloadStart = 0;
    uint64_t end = 0;

    bool is(std::string_view name) const { return std::string_view(type.data(), 4) == name; }
};

uint32_t bigEndian32(const uint8_t* bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

uint64_t bigEndian64(const uint8_t* bytes) {
    return (uint64_t(bigEndian32(bytes)) << 32) | bigEndian32(bytes + 4);
}

// A short read counts as failure, which ends the walk of that level.
bool readExactly(const BoxByteReader& read, uint64_t offset, uint8_t* out, size_t size) {
    return read(offset, out, size) == size;
}

// The box starting at `offset` inside [.., levelEnd), or nothing when its
// header is truncated or its size does not fit the level.
std::optional<Box> boxAt(const BoxByteReader& read, uint64_t offset, uint64_t levelEnd) {
    // The subtraction is guarded first, so it cannot wrap; a standard header needs at least 8
    // bytes left in the level.
    if (levelEnd < offset || levelEnd - offset < 8) return std::nullopt;
    // Sized for the 16-byte form whose 64-bit size follows the type.
    uint8_t header[16];
    if (!readExactly(read, offset, header, 8)) return std::nullopt;
    Box box;
    std::copy(header + 4, header + 8, box.type.begin());
    uint64_t size = bigEndian32(header);
    uint64_t headerSize = 8;
    // A size of 1 means a 64-bit size follows; a size of 0 means the box runs to the end of the
    // level.
    if (size == 1) {
        if (levelEnd - offset < 16 || !readExactly(read, offset + 8, header + 8, 8)) return std::nullopt;
        size = bigEndian64(header + 8);
        headerSize = 16;
    } else if (size == 0) {
        size = levelEnd - offset; // runs to the end of its parent
    }
    // A size smaller than its own header is refused, such as 4 for an 8-byte header. Since every
    // accepted box spans at least its header, walking siblings always moves forward.
    if (size < headerSize || size > levelEnd - offset) return std::nullopt;
    box.payloadStart = offset + headerSize;
    box.end = offset + size;
    return box;
}

template <class Visit>
void forEachBox(const BoxByteReader& read, uint64_t start, uint64_t end, Visit&& visit) {
    uint64_t offset = start;
    // Stops at the first box that does not parse, so later siblings in that level are never seen.
    while (auto box = boxAt(read, offset, end)) {
        if (!visit(*box)) return;
        offset = box->end;
    }
}

std::optional<int32_t> trackID(const BoxByteReader& read, const Box& tkhd) {
    // Full box: version (1 byte) and flags (3), then creation and
    // modification times of 4 bytes each (version 0) or 8 (version 1).
    uint8_t bytes[24];
    if (tkhd.end - tkhd.payloadStart < 4 || !readExactly(read, tkhd.payloadStart, bytes, 4)) return std::nullopt;
    // Version 1 skips 4 bytes of version and flags plus two 8-byte times, giving 20; any other
    // version is read as 0 with 4-byte times, giving 12.
    const uint64_t idOffset = bytes[0] == 1 ? 20 : 12;
    if (tkhd.end - tkhd.payloadStart < idOffset + 4) return std::nullopt;
    if (!readExactly(read, tkhd.payloadStart + idOffset, bytes, 4)) return std::nullopt;
    // Same conversion as FFmpeg's demuxer makes for AVStream::id.
    return static_cast<int32_t>(bigEndian32(bytes));
}

// Only the first fall box is used. A payload over 64 KiB or a short read ends the search with
// nothing. IDs are 4-byte big-endian values; trailing bytes short of 4 are ignored, and duplicates
// collapse. An empty fall box yields an empty set.
std::optional<std::set<int32_t>> fallbackIDs(const BoxByteReader& read, const Box& tref) {
    std::optional<std::set<int32_t>> found;
    forEachBox(read, tref.payloadStart, tref.end, [&](const Box& reference) {
        if (!reference.is("fall")) return true;
        const uint64_t length = reference.end - reference.payloadStart;
        if (length > maximumReferenceBoxBytes) return false;
        std::vector<uint8_t> ids(static_cast<size_t>(length));
        if (!readExactly(read, reference.payloadStart, ids.data(), ids.size())) return false;
        std::set<int32_t> set;
        for (size_t i = 0; i + 4 <= ids.size(); i += 4) set.insert(static_cast<int32_t>(bigEndian32(ids.data() + i)));
        found = std::move(set);
        return false;
    });
    return found;
}

} // namespace

// Only the first moov, and within each trak only the first tkhd and the first tref, are used. A
// trak lacking either adds no entry. Traks sharing an ID merge their sets, and an empty fall set
// still creates an entry.
std::map<int32_t, std::set<int32_t>> readAudioFallbackReferences(const BoxByteReader& read, uint64_t dataSize) {
    std::map<int32_t, std::set<int32_t>> references;
    forEachBox(read, 0, dataSize, [&](const Box& top) {
        if (!top.is("moov")) return true;
        forEachBox(read, top.payloadStart, top.end, [&](const Box& trak) {
            if (!trak.is("trak")) return true;
            std::optional<int32_t> id;
            std::optional<std::set<int32_t>> fallbacks;
            forEachBox(read, trak.payloadStart, trak.end, [&](const Box& child) {
                if (child.is("tkhd") && !id) id = trackID(read, child);
                if (child.is("tref") && !fallbacks) fallbacks = fallbackIDs(read, child);
                return true;
            });
            if (id && fallbacks) references[*id].insert(fallbacks->begin(), fallbacks->end());
            return true;
        });
        return false; // a movie has one moov
    });
    return references;
}

std::map<int32_t, std::set<int32_t>> readAudioFallbackReferences(const std::filesystem::path& file) {
    // The descriptor is closed by `closer` on every exit, including throws from `fstat` and from
    // the reader.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
    // The reader retries after EINTR and returns a short count at end of file. It holds `fd` by
    // value, so it is only usable while this call runs.
    BoxByteReader read = [fd](uint64_t offset, uint8_t* out, size_t size) -> size_t {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "pread");
            }
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    };
    return readAudioFallbackReferences(read, static_cast<uint64_t>(status.st_size));
}

} // namespace morvane
