/*
 * Converts between bytes and standard padded Base64 text using one alphabet string and a 256-entry
 * reverse table built from it at compile time. Encoding packs each three bytes into 24 bits and
 * emits four 6-bit letters, ending a final one or two bytes with "==" or "=". Decoding reverses
 * this four characters at a time, takes padding only in the last group and rejects leftover
 * non-zero bits.
 */
#include "MorvaneCore/Foundation/Base64.h"

#include <array>
#include <cstdint>

namespace morvane {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte value maps to -1 except the 64 alphabet letters, which map to their index; "=" also
// stays -1, so decoding handles padding apart.
constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto kDecode = makeDecodeTable();

} // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 3 <= size so inputs shorter than three bytes cannot underflow the bound.
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                           uint32_t(uint8_t(bytes[i + 2]));
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    // One leftover byte fills the first letter and two bits of the second: "M" (0x4D) gives
    // letters 19 and 16, "TQ==".
    if (rest == 1) {
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        // Padding is looked for only in the last group; an "=" anywhere else decodes to -1 and
        // fails. Empty text returns an empty string.
        const bool last = i + 4 == text.size();
        int padding = 0;
        if (last) {
            if (text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        }
        uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            int value = 0;
            // Padded positions count as zero bits, so n still holds 24 bits.
            if (k < 4 - padding) {
                value = kDecode[static_cast<uint8_t>(text[i + k])];
                if (value < 0) return std::nullopt;
            }
            n = (n << 6) | static_cast<uint32_t>(value);
        }
        out += static_cast<char>((n >> 16) & 0xFF);
        if (padding == 2) {
            // With two pads only 8 bits are data; "TR==" leaves bits set below them and is
            // refused.
            if ((n & 0xFFFF) != 0) return std::nullopt;
            break;
        }
        out += static_cast<char>((n >> 8) & 0xFF);
        if (padding == 1) {
            if ((n & 0xFF) != 0) return std::nullopt;
            break;
        }
        out += static_cast<char>(n & 0xFF);
    }
    return out;
}

} // namespace morvane
