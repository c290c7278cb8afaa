/*
 * Checks how TranscriptionFailureReason::classify sorts exceptions from the media layer. A general
 * FFmpeg error keeps its code as a media error, while a missing file and a permission error get
 * their own kinds.
 */
#include "MorvaneMedia/Layer/FFmpegError.h"

#include "MorvaneCore/Transcription/TranscriptionFailureReason.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "Support/TestSupport.h"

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

// A clip's file that is gone or unreadable is reported as such, not as an
// anonymous media failure.
TEST(FFmpegErrorTests, AMissingOrUnreadableFileIsNamedAsSuch) {
    test::TemporaryDirectory folder;
    // Returns the classification of whatever inspect throws; the runtime_error after the catch
    // only fires if inspection unexpectedly succeeds.
    auto failureOf = [](const std::filesystem::path& path) {
        try {
            AVFoundationMediaInspector().inspect(Location::file(path), {});
        } catch (...) {
            return TranscriptionFailureReason::classify(std::current_exception(), path.string());
        }
        throw std::runtime_error("inspection did not fail");
    };
    EXPECT_EQ(failureOf(folder / "gone.mp4").kind, TranscriptionClipFailure::Kind::fileNotFound);
    // The description names the missing file, so the path given to classify reaches the message.
    EXPECT_EQ(TranscriptionFailureReason::describe(failureOf(folder / "gone.mp4")).find("gone.mp4") != std::string::npos,
              true);
    // An FFmpeg error built from EACCES is enough here; no unreadable file is needed.
    EXPECT_EQ(TranscriptionFailureReason::classify(std::make_exception_ptr(FFmpegError(AVERROR(EACCES))), {}).kind,
              TranscriptionClipFailure::Kind::permissionDenied);
}

} // namespace
} // namespace morvane
