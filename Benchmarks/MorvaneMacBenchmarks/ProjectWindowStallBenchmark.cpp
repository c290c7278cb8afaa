/*
 * Builds 36 one-second test clips, an authorized service harness with its spoken standard clips,
 * and scripted presenters. Each round then opens a fresh ProjectWindow and runs a work pass and an
 * idle pass, each under its own Heartbeat. The work pass drives the window through create, import
 * and confirm twice, then a transcription, and waits after every step with spin until busy()
 * clears; the idle pass only spins for a set time. Each pass records its longest gap in working or
 * idle. main exits with 1 if the bench project was not confirmed or no transcript version exists;
 * otherwise it prints both medians and their ratio.
 */
#include "MorvaneMacTests/Service/ServiceTestSupport.h"
#include "MorvaneMac/App/ApplicationSetup.h"
#include "MorvaneMac/Service/ServiceGraph.h"
#include "MorvaneMac/Windows/ProjectWindow.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A timed tool run: how long the interface thread stops answering while the
// project window imports 36 clips and confirms them, then transcribes three
// spoken clips through the fake Doubao peer on 127.0.0.1, beside the same
// window sitting idle for as long. A 10 ms repeating timer ticks throughout; the
// figure is the longest gap between two ticks. Offscreen; medians of
// MORVANE_BENCH_ROUNDS rounds (5), the two sides alternating.

namespace morvane {
namespace {

// Ticks every 10 ms and keeps the longest gap seen.
class Heartbeat {
public:
    Heartbeat() {
        timer_.setInterval(10);
        // A precise timer keeps Qt from coarsening the 10 ms interval, which would add gaps the
        // interface thread did not cause.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        clock_.start();
        // Gaps are in nanoseconds from clock start, so the first tick's gap counts from
        // construction.
        last_ = 0;
        timer_.start();
    }
    // A longest_ of 12,500,000 ns gives 12.5.
    double longestMilliseconds() const { return static_cast<double>(longest_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// Waits in the event loop at most 5 ms per pass, so the heartbeat's ticks are served while the
// window works; done is checked before each pass.
void spin(const std::function<bool()>& done) {
    while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Sorts a copy, leaving the caller's vector alone; with an even count it takes the upper middle
// (four values give index 2), and it needs at least one value, which the one-round minimum
// ensures.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace
} // namespace morvane

int main(int argc, char** argv) {
    using namespace morvane;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ApplicationSetup::configure(application);
    const char* roundsText = std::getenv("MORVANE_BENCH_ROUNDS");
    // atoi gives 0 for text that is not a number, which max raises to 1; an unset variable gives
    // 5.
    const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 5;

    std::vector<std::filesystem::path> clips;
    for (int index = 0; index < 36; ++index) {
        clips.push_back(test::mediaFixture(
            "window-bench-" + std::to_string(index) + ".mov",
            "-f lavfi -i testsrc=size=320x240:rate=30 -f lavfi -i sine=frequency=" + std::to_string(200 + 10 * index) +
                ":sample_rate=48000 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest"));
    }

    test::ServiceHarness harness;
    harness.authorize();
    harness.speakStandardClips();
    const auto spoken = test::ServiceHarness::standardClips();
    // Aliasing constructor with an empty owner: the pointer owns nothing, so the harness must
    // outlive every window.
    const std::shared_ptr<ServiceGraph> graph(std::shared_ptr<void>(), harness.graph.get());
    const auto& folder = harness.folder;
    test::ScriptedPresenters scripted;
    const Presenters presenters = scripted.presenters();

    std::vector<double> working;
    std::vector<double> idle;
    for (int round = 0; round < rounds; ++round) {
        ProjectWindow window(graph, presenters);
        window.show();
        spin([] { return true; });
        QElapsedTimer took;
        bool confirmed = false;
        const auto work = [&] {
            Heartbeat heartbeat;
            took.start();
            // Each createProject takes the next queued path from the scripted panels, so the path
            // is queued first; the round number keeps the names distinct.
            scripted.panels->paths.push_back(folder / ("Bench " + std::to_string(round) + ".morvane"));
            window.createProject();
            spin([&] { return !window.busy(); });
            scripted.panels->fileLists.push_back(clips);
            window.importClips();
            spin([&] { return !window.busy(); });
            window.confirm();
            spin([&] { return !window.busy(); });
            confirmed = window.snapshot() && window.snapshot()->sequence &&
                        window.snapshot()->sequence->status == RecordingSequence::Status::confirmed;
            scripted.panels->paths.push_back(folder / ("Spoken " + std::to_string(round) + ".morvane"));
            window.createProject();
            spin([&] { return !window.busy(); });
            scripted.panels->fileLists.push_back(spoken);
            window.importClips();
            spin([&] { return !window.busy(); });
            window.confirm();
            spin([&] { return !window.busy(); });
            scripted.alerts->answers.push_back(1001);
            window.startTranscription();
            spin([&] { return !window.busy(); });
            working.push_back(heartbeat.longestMilliseconds());
        };
        const auto rest = [&](qint64 milliseconds) {
            Heartbeat heartbeat;
            QElapsedTimer clock;
            clock.start();
            spin([&] { return clock.elapsed() >= milliseconds; });
            idle.push_back(heartbeat.longestMilliseconds());
        };
        // Even rounds work and then idle for as long as the work took; odd rounds idle 2000 ms
        // first, so neither side always comes first.
        if (round % 2 == 0) {
            work();
            rest(took.elapsed());
        } else {
            rest(2000);
            work();
        }
        if (!confirmed) {
            std::fprintf(stderr, "the window did not confirm the 36 clips\n");
            return 1;
        }
        if (!window.snapshot() || !window.snapshot()->project.state.currentTranscriptVersionID) {
            std::fprintf(stderr, "the window did not transcribe the three clips\n");
            return 1;
        }
    }
    const double work = median(working);
    const double rest = median(idle);
    std::printf("project window: longest tick gap %.1f ms working, %.1f ms idle\n", work, rest);
    // For example, 24.0 ms working over 12.0 ms idle prints 2.00.
    std::printf("ratio project-window-stall %.2f (aim <= 3)\n", work / rest);
    return 0;
}
