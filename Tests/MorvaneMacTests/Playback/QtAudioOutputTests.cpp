// The sound device's output on a real sound server: a private PulseAudio
// whose only device is a null sink, started for the test (and skipped,
// saying so, where PulseAudio cannot start).

#include "MorvaneMac/App/QtAudioOutput.h"
#include "MorvaneMacTests/Support/PreviewRun.h"
#include "MorvaneMediaTests/Audio/AudioTestSupport.h"
#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <QMediaDevices>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace morvane {
namespace {

// A sound server of the test's own, stopped when the test ends. Its keeper
// (see start-null-sink.sh) collects it once it has ended, so it is stopped by
// its id only while the keeper's file still names it. Its folder is a short
// one of its own: the socket's path must fit the 108 bytes of a Unix socket
// address, which a deep build folder may not.
class NullSinkServer {
public:
    NullSinkServer() {
        char name[] = "/tmp/morvane-sound-XXXXXX";
        if (mkdtemp(name)) folder = name;
    }
    bool start(std::string* why) {
        if (folder.empty()) {
            *why = "no temporary folder";
            return false;
        }
        std::string output;
        const int status = test::runCommand(test::shellQuoted(std::string(MORVANE_SOURCE_DIR) +
                                                              "/Tests/MorvaneMacTests/Tools/start-null-sink.sh") +
                                                " " + test::shellQuoted(folder) + " " + std::to_string(::getpid()) +
                                                " 2>&1",
                                            &output);
        if (status != 0) {
            *why = output;
            return false;
        }
        pid_ = std::atoi(output.c_str());
        return pid_ > 0;
    }
    ~NullSinkServer() {
        kill();
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    void kill() {
        if (pid_ > 0 && runningServer() == pid_) ::kill(pid_, SIGKILL);
        pid_ = 0;
    }
    std::string address() const { return "unix:" + (folder / "native").string(); }

    std::filesystem::path folder;

private:
    pid_t runningServer() const {
        pid_t pid = 0;
        std::ifstream(folder / "pulseaudio.pid") >> pid;
        return pid;
    }

    pid_t pid_ = 0;
};

// Records what reaches the null sink, as 16-bit mono at 8 kHz. The recorder
// is this process's own child, so stopping it never reaches another process,
// even when it has ended with the server.
class SinkRecorder {
public:
    SinkRecorder(const std::string& server, std::filesystem::path file) : file_(std::move(file)) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PULSE_SERVER", QString::fromStdString(server));
        recorder_.setProcessEnvironment(environment);
        recorder_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        recorder_.setStandardOutputFile(QProcess::nullDevice());
        recorder_.start("parec", {"-d", "morvane_null.monitor", "--raw", "--format=s16le", "--rate=8000",
                                  "--channels=1", QString::fromStdString(file_.string())});
        EXPECT_TRUE(recorder_.waitForStarted(60'000)) << "parec: " << recorder_.errorString().toStdString();
        // Recording once the server lists its stream: sound played before
        // then would not be heard.
        const std::string listed = "PULSE_SERVER=" + test::shellQuoted(server) + " pactl list short source-outputs";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                std::string streams;
                return test::runCommand(listed, &streams) == 0 && !streams.empty();
            },
            60'000))
            << "parec never began to record";
    }
    ~SinkRecorder() { finish(); }
    // The loudest sample heard.
    int finish() {
        if (recorder_.state() != QProcess::NotRunning) {
            recorder_.terminate();
            EXPECT_TRUE(recorder_.waitForFinished(60'000)) << "parec did not stop";
        }
        std::ifstream in(file_, std::ios::binary);
        int loudest = 0;
        for (int16_t sample; in.read(reinterpret_cast<char*>(&sample), sizeof sample);) {
            loudest = std::max(loudest, std::abs(int(sample)));
        }
        return loudest;
    }

private:
    std::filesystem::path file_;
    QProcess recorder_;
};

// Two ranges of a 2 s clip with a 440 Hz tone: 1.2 s of cut.
CutPreviewSnapshot toneCut() {
    const auto clip = test::mediaFixture("sound-output-tone.mp4",
                                         "-f lavfi -i testsrc=size=160x90:rate=25:d=2 -f lavfi -i "
                                         "sine=frequency=440:sample_rate=48000:d=2 -c:v libx264 -pix_fmt yuv420p "
                                         "-c:a aac -ac 2");
    const SequenceMember member = test::memberFor(clip);
    CutPreviewSnapshot snapshot;
    snapshot.cut.id = CutVariantID("cut");
    snapshot.cut.ranges = {SourceMediaRange{member.source.id, 200'000, 800'000},
                           SourceMediaRange{member.source.id, 1'200'000, 1'800'000}};
    snapshot.cut.durationUS = 1'200'000;
    for (const auto& range : snapshot.cut.ranges) snapshot.segments.push_back(CutPreviewSegment{range, member});
    return snapshot;
}

TEST(QtAudioOutput, PlaysACutToItsReceiptOnANullSinkAndGoesOnSilentlyOnceTheServerIsGone) {
    NullSinkServer server;
    std::string why;
    if (!server.start(&why)) GTEST_SKIP() << "no private PulseAudio server, the sound device is not tested: " << why;
    // Before anything of Qt's sound is touched: the process's sound server.
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    const CutPreviewSnapshot snapshot = toneCut();
    AVFoundationMediaInspector inspector;
    const PreparedCutPreview prepared = AVFoundationCutPreview::prepare(snapshot, inspector);

    {
        // The contract the player relies on, on the device itself: paused
        // until resumed, takes only what its ring holds, hears no more than
        // was written, and counts from 0 again after a flush.
        QtAudioOutput output(QMediaDevices::defaultAudioOutput(), std::make_shared<SteadyPlaybackClock>());
        ASSERT_TRUE(output.start(48'000, 2));
        const std::vector<float> second(48'000 * 2, 0.25f);
        EXPECT_EQ(output.write(second.data(), 48'000), 48'000);
        EXPECT_EQ(output.write(second.data(), 10), 0);
        EXPECT_EQ(output.playedFrames(), 0);
        output.resume();
        EXPECT_TRUE(QTest::qWaitFor([&] { return output.playedFrames() == 48'000; }, 60'000));
        output.flush();
        EXPECT_EQ(output.playedFrames(), 0);
        EXPECT_EQ(output.write(second.data(), 24'000), 24'000);
        // Heard from the start of this sound: the flushed sound's count is
        // not carried over. (A busy machine may first look only once all of
        // it has played.)
        int64_t first = 0;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (first = output.playedFrames()) > 0; }, 60'000));
        EXPECT_LE(first, 24'000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return output.playedFrames() == 24'000; }, 60'000));
        output.stop();
    }
    {
        auto clock = std::make_shared<SteadyPlaybackClock>();
        std::unique_ptr<AudioOutput> output = makeAudioOutput(clock);
        ASSERT_NE(dynamic_cast<QtAudioOutput*>(output.get()), nullptr) << "the null sink was not found";
        SinkRecorder recorder(server.address(), server.folder / "heard.raw");
        const auto result = test::watchPreview(prepared.composition(), snapshot, std::move(output));
        EXPECT_EQ(test::describe(result), "receipt");
        // The tone reached the device (the sink's monitor), not only the
        // clock. Silence records as 0; the tone peaks near 3,000, a little
        // under it on a busy machine.
        EXPECT_GT(recorder.finish(), 1'000);
    }

    // The server dies while the cut plays: the same time plays on silently
    // to the same receipt.
    bool killed = false;
    auto clock = std::make_shared<SteadyPlaybackClock>();
    const auto result = test::watchPreview(prepared.composition(), snapshot, makeAudioOutput(clock), [&](int64_t timeUS) {
        if (!killed && timeUS >= 300'000) {
            server.kill();
            killed = true;
        }
    });
    EXPECT_TRUE(killed);
    EXPECT_EQ(test::describe(result), "receipt");
}

TEST(QtAudioOutput, WithoutADeviceRefusesToStartAndWritesNothing) {
    QtAudioOutput output{QAudioDevice(), std::make_shared<SteadyPlaybackClock>()};
    EXPECT_FALSE(output.start(48'000, 2));
    const float frame[2] = {0.5f, 0.5f};
    EXPECT_EQ(output.write(frame, 1), 0);
    EXPECT_EQ(output.playedFrames(), 0);
}

} // namespace
} // namespace morvane
