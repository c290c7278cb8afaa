#pragma once

#include "MorvaneCore/Reference/ReferenceReconstruction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane::test {

// A small seeded generator of our own, so fixtures are the same on every
// standard library (std distributions are implementation-defined).
class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1).
    float symmetric() { return static_cast<float>(static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0); }

private:
    uint64_t state_;
};

// `count` random frames of `bands` values; the features scale them to unit
// length, so two distinct frames are nearly orthogonal in 24 bands.
inline std::vector<std::vector<float>> randomFrames(SplitMix64& random, size_t count, size_t bands = 24) {
    std::vector<std::vector<float>> frames(count, std::vector<float>(bands));
    for (auto& frame : frames) {
        for (auto& value : frame) value = random.symmetric();
    }
    return frames;
}

inline ReferenceFeatures features(const std::string& id, const std::vector<std::vector<float>>& frames,
                                  int64_t hopUS = 50'000) {
    return ReferenceFeatures(id, static_cast<int64_t>(frames.size()) * hopUS, hopUS, frames);
}

// One stretch of a final: final frames [begin, end) show source frame
// round(rate × i) + offset.
struct Piece {
    const std::vector<std::vector<float>>* source;
    int64_t begin;
    int64_t end;
    double rate;
    int64_t offset;
};

inline std::vector<std::vector<float>> assemble(const std::vector<Piece>& pieces) {
    std::vector<std::vector<float>> frames;
    for (const auto& piece : pieces) {
        for (int64_t i = piece.begin; i < piece.end; ++i) {
            frames.push_back((*piece.source)[static_cast<size_t>(std::llround(piece.rate * static_cast<double>(i)) +
                                                                 piece.offset)]);
        }
    }
    return frames;
}

// Expects `body` to throw ReferenceError of the given case.
inline void expectReferenceError(ReferenceError::Case expected, const std::function<void()>& body) {
    try {
        body();
        ADD_FAILURE() << "expected a ReferenceError";
    } catch (const ReferenceError& error) {
        EXPECT_EQ(error.kase, expected);
    }
}

inline void expectInvalidFeatures(const std::function<void()>& body) {
    expectReferenceError(ReferenceError::Case::invalidFeatures, body);
}

} // namespace morvane::test
