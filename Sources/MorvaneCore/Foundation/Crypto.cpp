/*
 * Wraps OpenSSL's EVP digest interface for SHA-256 and adds hex text, random bytes and version-4
 * UUIDs built on RAND_bytes. A hasher owns one EVP context through a hidden State whose destructor
 * frees it, so the header needs no OpenSSL types. A hasher is used as construct, any number of
 * updates, then one finalize. Each OpenSSL failure becomes std::runtime_error.
 */
#include "MorvaneCore/Foundation/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace morvane {

struct SHA256Hasher::State {
    EVP_MD_CTX* context = nullptr;
    // When the constructor throws, state_ is already built, so this destructor still frees the
    // context; EVP_MD_CTX_free does nothing for null.
    ~State() { EVP_MD_CTX_free(context); }
};

SHA256Hasher::SHA256Hasher() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is unavailable");
    }
}

SHA256Hasher::~SHA256Hasher() = default;

void SHA256Hasher::update(const void* data, size_t size) {
    // Empty updates skip OpenSSL entirely, so data may be null when size is zero.
    if (size == 0) return;
    if (EVP_DigestUpdate(state_->context, data, size) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
}

std::string SHA256Hasher::finalizeHex() {
    const std::string digest = finalize();
    // The 32 digest bytes become 64 hexadecimal characters.
    return hexLower(reinterpret_cast<const uint8_t*>(digest.data()), digest.size());
}

std::string SHA256Hasher::finalize() {
    // EVP_MAX_MD_SIZE fits any digest; length reports the actual 32 bytes.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) {
        throw std::runtime_error("SHA-256 finalisation failed");
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256Hex(std::string_view bytes) {
    SHA256Hasher hasher;
    hasher.update(bytes);
    return hasher.finalizeHex();
}

std::string sha256Digest(std::string_view bytes) {
    SHA256Hasher hasher;
    hasher.update(bytes);
    return hasher.finalize();
}

std::string hexLower(const uint8_t* bytes, size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    // Two characters per byte, high nibble first: 0xA5 gives "a5".
    std::string text(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return text;
}

void fillRandomBytes(uint8_t* out, size_t size) {
    while (size > 0) {
        // RAND_bytes takes an int count, so larger requests are split into chunks of at most
        // INT_MAX bytes.
        const int chunk = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        if (RAND_bytes(out, chunk) != 1) throw std::runtime_error("no random bytes available");
        out += chunk;
        size -= static_cast<size_t>(chunk);
    }
}

std::string newUUIDString(UUIDCase letterCase) {
    uint8_t bytes[16];
    fillRandomBytes(bytes, sizeof bytes);
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    static constexpr char lower[] = "0123456789abcdef";
    static constexpr char upper[] = "0123456789ABCDEF";
    const char* digits = letterCase == UUIDCase::lower ? lower : upper;
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

} // namespace morvane
