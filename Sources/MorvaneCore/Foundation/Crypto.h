#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Incremental SHA-256 for inputs too large to hold at once (files are hashed
// in chunks).
class SHA256Hasher {
public:
    SHA256Hasher();
    ~SHA256Hasher();
    SHA256Hasher(const SHA256Hasher&) = delete;
    SHA256Hasher& operator=(const SHA256Hasher&) = delete;

    void update(const void* data, size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // Lower-case hexadecimal, 64 characters. The hasher is spent afterwards.
    std::string finalizeHex();
    // The 32 raw digest bytes. The hasher is spent afterwards.
    std::string finalize();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);
// The 32 raw bytes of the SHA-256 digest.
std::string sha256Digest(std::string_view bytes);

std::string hexLower(const uint8_t* bytes, size_t size);

// Cryptographically strong random bytes; throws when the generator fails.
void fillRandomBytes(uint8_t* out, size_t size);

enum class UUIDCase { lower, upper };

// A new random (version 4) UUID in its canonical 36-character text form.
std::string newUUIDString(UUIDCase letterCase);

} // namespace morvane
