/*
 * Fills the 44-byte header of 16-bit PCM WAV, writing every multi-byte field little-endian through
 * `put32` and `put16`.
 */
#include "MorvaneMedia/Audio/WaveFileHeader.h"

#include <cstring>

namespace morvane {

namespace {

void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

std::array<uint8_t, waveHeaderSize> pcm16WaveHeader(uint32_t sampleRate, uint16_t channels, uint32_t dataSize) {
    std::array<uint8_t, waveHeaderSize> header{};
    uint8_t* h = header.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after its first 8 bytes: 4 for WAVE, 24 for the fmt chunk
    // and 8 for the data chunk header, which is 36 plus the samples.
    put32(h + 4, 36 + dataSize);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, 1); // integer PCM
    put16(h + 22, channels);
    put32(h + 24, sampleRate);
    // Bytes per second; for example, 16,000 Hz mono gives 32,000.
    put32(h + 28, sampleRate * channels * 2);
    put16(h + 32, static_cast<uint16_t>(channels * 2));
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataSize);
    return header;
}

} // namespace morvane
