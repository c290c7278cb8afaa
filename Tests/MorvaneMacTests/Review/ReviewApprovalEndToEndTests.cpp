/*
 * Checks that the cut watched in the review window is the same cut that gets approved and
 * exported, picture for picture. It builds a package of three spoken clips whose grey level
 * encodes each frame's index, then previews the cut in real time until the receipt shows. It seeks
 * the preview to each join and reads the frame code shown there, then approves and exports to an
 * MP4. The exported file's duration must match the cut, and the picture covering each join must
 * match the preview. Helper functions run ffmpeg and ffprobe and parse what they print.
 */
#include "MorvaneCore/Editing/PauseShortening.h"
#include "MorvaneMac/Windows/Review/PlayerView.h"
#include "MorvaneMacTests/Review/ReviewApprovalFixture.h"
#include "Support/MediaFixtures.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

namespace morvane {
namespace {

using namespace morvane::test;

// The standard clips' speech over a picture whose grey level tells its
// frame: frame n of the clip reads (n + offset) mod 50, coded losslessly.
std::filesystem::path lumaSpokenClip(const std::string& name, const std::string& sentence, int seconds, int offset) {
    // The speech is synthesised to a WAV fixture first, then muxed under the picture; apad pads
    // the audio and -t trims both streams, so the clip is exactly `seconds` long whatever the
    // speech length.
    const auto voice = commandFixture(name + ".wav", "espeak-ng -v en -w {output} '" + sentence + "'");
    const std::string d = std::to_string(seconds);
    // geq writes luma 16 + code * 4, where code = (N + offset) mod 50, so luma runs from 16 to
    // 212; for offset 17, frame 40 gives code 7 and luma 44. -qp 0 keeps those levels exact, and
    // -g 25 puts a keyframe every second.
    return mediaFixture(name + ".mp4", "-f lavfi -i \"nullsrc=s=160x90:r=25:d=" + d + ",geq=lum='16+mod(N+" +
                                           std::to_string(offset) +
                                           "\\,50)*4':cb=128:cr=128,format=yuv420p\" -i " + shellQuoted(voice) +
                                           " -filter:a apad -map 0:v -map 1:a -t " + d +
                                           " -c:v libx264 -qp 0 -g 25 -pix_fmt yuv420p -c:a aac -aac_pns 0 -ac 1 "
                                           "-ar 16000");
}

// The frame code of a full-range grey level.
int frameCode(int grey) { return static_cast<int>(std::lround(grey * 219.0 / 255.0 / 4.0)); }

// Runs a shell command and returns what it printed; a non-zero exit fails the test but still
// returns the text.
std::string output(const std::string& command) {
    std::string text;
    EXPECT_EQ(runCommand(command, &text), 0) << command;
    return text;
}

// A number the tools printed; NaN when there is none.
double number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // If strtod consumed nothing the line holds no number, so the caller can skip lines such as
    // side data.
    return end == text.c_str() ? std::nan("") : value;
}

// The exported file's pictures, each as the time it shows from and its
// frame code.
std::vector<std::pair<double, int>> exportedFrames(const std::filesystem::path& file) {
    // One line per decoded frame of the first video stream, each with its presentation time.
    std::istringstream times(output("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
                                    shellQuoted(file)));
    // Every frame scaled to 16x9 grey bytes, so each picture is 144 bytes; passthrough keeps one
    // output picture per decoded frame.
    const std::string grey = output("ffmpeg -nostdin -v error -i " + shellQuoted(file) +
                                    " -fps_mode passthrough -vf scale=16:9 -f rawvideo -pix_fmt gray -");
    std::vector<std::pair<double, int>> frames;
    std::string line;
    size_t i = 0;
    // Stops when the grey buffer has no further full picture; the check after the loop catches
    // pictures that have no time.
    while (std::getline(times, line) && (i + 1) * 144 <= grey.size()) {
        // Side data of a frame prints a line of its own: only times count.
        const double time = number(line);
        if (std::isnan(time)) continue;
        // Byte 4 * 16 + 8 is row 4, column 8: the middle of the 16x9 picture, away from edge blur.
        frames.emplace_back(time, frameCode(static_cast<unsigned char>(grey[i * 144 + 4 * 16 + 8])));
        ++i;
    }
    EXPECT_EQ(i * 144, grey.size()) << "a picture without its time";
    return frames;
}

class ReviewApprovalEndToEndTests : public ReviewApprovalFixture {
protected:
    // Skips the fixture's analyse-and-share step, which would run on the standard package; the
    // test swaps in its own package and runs that step itself.
    void SetUp() override { StandardProjectTest::SetUp(); }
};

TEST_F(ReviewApprovalEndToEndTests, TheCutWatchedIsTheCutApprovedAndExported) {
    // A package of its own whose pictures carry frame codes.
    const DesktopSnapshot luma =
        h.confirmedProject({lumaSpokenClip("review-luma-welcome", "Welcome to the workshop.", 3, 0),
                            lumaSpokenClip("review-luma-false-start", "So today we. So today we talk about recording.",
                                           4, 17),
                            lumaSpokenClip("review-luma-thanks", "Thanks for watching and see you soon.", 5, 34)},
                           "Luma");
    // The fixture's later calls use project and url, so both must point to the luma package before
    // analysis.
    project = luma;
    url = luma.project.packageURL;
    analyseThenShare();
    TranscriptReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    const EditingCutSnapshot cut = *window->selectedCut();
    // Join i is where cut.ranges[i] ends and cut.ranges[i + 1] begins, in microseconds of cut
    // time.
    const std::vector<int64_t> joins = CutJoinReview::positions(cut.ranges);
    ASSERT_GE(joins.size(), 2u);

    // Watched in real time, on the silent output, to its receipt.
    ASSERT_TRUE(window->preview->previewButton->isEnabled());
    window->preview->previewButton->click();
    // The preview plays in real time, so the wait allows for the whole cut.
    QTRY_COMPARE_WITH_TIMEOUT(window->status->text().toStdString(),
                              std::string("Full cut reviewed \u00B7 Approve this cut when ready."), 120000);
    EXPECT_TRUE(presenters.alerts->shown.empty());
    EXPECT_TRUE(h.service().previewCut(url, cut.id, false).previewed);

    // The picture at each join, as the preview shows it after an exact seek.
    std::vector<int> previewed;
    for (const int64_t join : joins) {
        const auto playback = window->preview->playback();
        ASSERT_NE(playback, nullptr);
        // After the exact seek, the read waits until playback is paused at exactly the join, so
        // the displayed image is that position's frame.
        playback->seek(join, false);
        QTRY_VERIFY_WITH_TIMEOUT(playback->state() == CutPreviewPlayback::State::paused &&
                                     playback->coverage().positionUS() == join,
                                 30000);
        const QImage image = window->playerView->displayImage();
        ASSERT_FALSE(image.isNull());
        // The picture is grey, so the blue channel at the centre equals its grey level.
        previewed.push_back(frameCode(qBlue(image.pixel(image.width() / 2, image.height() / 2))));
    }
    // Each is the first picture of the range that starts at the join.
    std::map<SourceClipID, int> offsets;
    for (const auto& member : luma.sequence->members) {
        const std::string& name = member.source.originalFilename;
        // The offsets match those given to lumaSpokenClip for each name.
        offsets[member.source.id] = name.find("welcome") != std::string::npos       ? 0
                                    : name.find("false-start") != std::string::npos ? 17
                                                                                    : 34;
    }
    for (size_t i = 0; i < joins.size(); ++i) {
        const SourceMediaRange& next = cut.ranges[i + 1];
        // At 25 frames a second, a range starting at 1,000,000 µs in the false-start clip begins
        // at frame 25, so the expected code is (25 + 17) mod 50 = 42.
        EXPECT_EQ(previewed[i], (next.startUS * 25 / 1'000'000 + offsets[next.sourceClipID]) % 50) << "join " << i;
    }

    ASSERT_TRUE(window->approveButton->isEnabled());
    window->approveButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);
    EXPECT_EQ(window->previewDetails->text().toStdString(),
              "Approved as it is now \u00B7 Clips are checked again before export.");
    const auto destination = h.folder.path() / "approved.mp4";
    // The scripted save panel answers the export request with this path.
    presenters.panels->paths.push_back(destination);
    ASSERT_TRUE(window->exportButton->isEnabled());
    window->exportButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(!exports->isExporting(), 120000);
    ASSERT_EQ(window->exportDetails->text().toStdString(), "Export complete: " + destination.string());

    const double seconds = number(output("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                            shellQuoted(destination)));
    // The exported file's duration must match the cut to within one millisecond.
    EXPECT_NEAR(seconds * 1e6, static_cast<double>(cut.durationUS), 1'000.0);
    const auto frames = exportedFrames(destination);
    ASSERT_FALSE(frames.empty());
    for (size_t i = 0; i < joins.size(); ++i) {
        // The exported picture covering the join.
        const double at = static_cast<double>(joins[i]) / 1e6;
        int code = -1;
        for (const auto& [time, frame] : frames) {
            // Keeps the last picture whose time is at or before the join, the one on screen there;
            // the small tolerance absorbs rounding in the printed times.
            if (time <= at + 1e-9) code = frame;
        }
        std::string near;
        // Lists pictures within 0.2 s of the join, for the failure message only.
        for (const auto& [time, frame] : frames) {
            if (std::abs(time - at) < 0.2) near += " " + std::to_string(time) + ":" + std::to_string(frame);
        }
        EXPECT_EQ(code, previewed[i]) << "join " << i << " at " << at << " s; exported" << near;
    }
}

} // namespace
} // namespace morvane
