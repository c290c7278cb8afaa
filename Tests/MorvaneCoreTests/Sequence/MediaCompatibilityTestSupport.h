/*
 * Shared helpers for media compatibility tests. PrintTo lets googletest print an issue as its clip
 * ID and kind name. sdr builds an 8-bit Rec. 709 video format in any codec, and fullMetadata
 * builds a complete clip that other tests change one property at a time.
 */
#pragma once

#include "MorvaneCore/Sequence/MediaAttributeNames.h"
#include "MorvaneCore/Sequence/MediaCompatibility.h"
#include "MorvaneCore/Sequence/SourceClip.h"

#include <ostream>
#include <string>
#include <string_view>

namespace morvane {

// Readable test failures for compatibility issues.
inline void PrintTo(const MediaCompatibilityIssue& issue, std::ostream* out) {
    *out << issue.clipID.rawValue << ":" << MediaCompatibilityIssue::rawValue(issue.kind);
    // Only the detail's index is printed, not the values it holds.
    if (issue.detail) *out << "(detail #" << issue.detail->index() << ")";
}

namespace test {

// 8-bit Rec. 709 video in the given codec.
inline VideoFormat sdr(std::string_view codec = MediaAttributeNames::Codec::h264) {
    // The result of make is dereferenced directly, so these fixed arguments are assumed to be
    // accepted.
    return *VideoFormat::make(std::string(codec), 8, std::string(MediaAttributeNames::ColorPrimaries::itu709),
                              std::string(MediaAttributeNames::TransferFunction::itu709),
                              std::string(MediaAttributeNames::YCbCrMatrix::itu709));
}

// 1920 × 1080 at 30 fps, 48 kHz stereo, 8-bit Rec. 709 H.264.
inline SourceClipMetadata fullMetadata() {
    // Each optional property is filled, so a fresh copy has nothing missing and matches itself.
    return SourceClipMetadata{4'000'000,
                              1'000,
                              Dimensions::make(1920, 1080),
                              RationalFrameRate::make(30, 1),
                              AudioFormat::make(48'000, 2),
                              sdr()};
}

} // namespace test

} // namespace morvane
