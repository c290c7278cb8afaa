#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace morvane {

constexpr size_t waveHeaderSize = 44;

// The 44-byte RIFF/WAVE header of 16-bit integer PCM, little-endian, with
// the data chunk right after the format chunk: the exact layout upload
// services expect, with no LIST or other chunks in between. The caller keeps
// 36 + dataSize within 32 bits.
std::array<uint8_t, waveHeaderSize> pcm16WaveHeader(uint32_t sampleRate, uint16_t channels, uint32_t dataSize);

} // namespace morvane
