#include "MorvaneMedia/Layer/FFmpegError.h"

#include "MorvaneCore/Transcription/TranscriptionFailureReason.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

namespace morvane {
namespace {

TEST(FFmpegErrorTests, AClipFailureFromTheMediaLibraryIsAMediaError) {
    const auto failure = TranscriptionFailureReason::classify(
        std::make_exception_ptr(FFmpegError(AVERROR_INVALIDDATA)), std::string("clip.mov"));
    EXPECT_EQ(failure.kind, TranscriptionClipFailure::Kind::mediaError);
    EXPECT_EQ(failure.code, AVERROR_INVALIDDATA);
}

} // namespace
} // namespace morvane
