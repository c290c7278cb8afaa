// The review window on the three-hour talk that MorvaneCoreBenchmarks builds
// (about 3,000 lines; run it first with the same MORVANE_BENCH_CACHE), warm:
// - a whole load through the window beside the same service calls made
//   without it;
// - scrolling the transcript page by page beside a plain QTableView over a
//   QStandardItemModel holding the same texts;
// - the longest stall of a 10 ms heartbeat on the interface thread while the
//   window loads, and while its player plays 1080p30 (a clip made by ffmpeg,
//   played as a row through the window's own player and picture).

#include "MorvaneMacTests/Support/OffscreenScreen.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMacTests/Support/StoreReviewCalls.h"
#include "Support/MediaFixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QPixmap>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include "../Support/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>

namespace morvane::bench {
namespace {

std::filesystem::path talkPackage() {
    const char* cache = std::getenv("MORVANE_BENCH_CACHE");
    return std::filesystem::path(cache ? cache : "bench-cache") / "Bench.morvane";
}

struct Shared {
    ProjectPackageStore store;
    ReviewServiceCalls calls = test::storeReviewCalls(store);
    std::unique_ptr<TranscriptReviewWindow> window;
    // The plain table with the window's texts.
    std::unique_ptr<QStandardItemModel> plain;
    std::unique_ptr<QTableView> plainView;

    static Shared& get() {
        static Shared shared;
        return shared;
    }

    TranscriptReviewWindow& reviewWindow() {
        if (!window) {
            // An empty script answers Cancel to every file panel.
            const Presenters presenters{nullptr, std::make_shared<test::ScriptedPanels>(), nullptr};
            window = std::make_unique<TranscriptReviewWindow>(talkPackage(), calls, presenters);
            window->resize(1600, 1000);
            window->show();
            load(*window);
        }
        return *window;
    }

    static void load(TranscriptReviewWindow& window) {
        window.refresh();
        // Sleeps until the load's result is posted, so the interface thread
        // takes no processor from the service calls while it waits.
        while (window.isBusy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

void windowLoad(benchmark::State& state) {
    auto& window = Shared::get().reviewWindow();
    for (auto _ : state) Shared::load(window);
}

// What a load asks of the service, in the same order, without the window.
void serviceLoad(benchmark::State& state) {
    auto& shared = Shared::get();
    shared.reviewWindow();
    const auto package = talkPackage();
    const EditSessionID session = *shared.window->editSession();
    for (auto _ : state) {
        const auto review = shared.calls.editingReview(package);
        for (const auto& cut : review.cuts) {
            if (cut.kind != EditingCutKind::clean) {
                try {
                    benchmark::DoNotOptimize(shared.calls.storyReview(package, cut.id));
                } catch (...) {
                }
            }
        }
        for (const auto& cut : review.cuts) benchmark::DoNotOptimize(shared.calls.cleanupReview(package, cut.id));
        for (const auto& cut : review.cuts) {
            if (cut.kind == EditingCutKind::creator) {
                benchmark::DoNotOptimize(shared.calls.editHistory(package, cut, session));
            }
        }
        for (const auto& cut : review.cuts) benchmark::DoNotOptimize(shared.calls.previewCut(package, cut.id, false));
    }
}

// Pages down from the top to the end, painting each page into a picture
// (the offscreen platform paints nothing on its own).
void scrollThrough(QTableView& table) {
    QScrollBar* bar = table.verticalScrollBar();
    QPixmap page(table.viewport()->size());
    bar->setValue(0);
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
        bar->setValue(value);
        table.viewport()->render(&page);
    }
}

void windowScroll(benchmark::State& state) {
    auto& table = *Shared::get().reviewWindow().transcript->table;
    for (auto _ : state) scrollThrough(table);
}

void plainScroll(benchmark::State& state) {
    auto& shared = Shared::get();
    auto& transcript = *shared.reviewWindow().transcript;
    const auto& model = transcript.model();
    if (!shared.plainView) {
        shared.plain = std::make_unique<QStandardItemModel>(model.rowCount(), model.columnCount());
        for (int r = 0; r < model.rowCount(); ++r) {
            for (int c = 0; c < model.columnCount(); ++c) {
                shared.plain->setItem(r, c, new QStandardItem(model.index(r, c).data().toString()));
            }
        }
        shared.plainView = std::make_unique<QTableView>();
        shared.plainView->setModel(shared.plain.get());
        shared.plainView->setWordWrap(true);
        shared.plainView->resize(transcript.table->size());
        for (int r = 0; r < model.rowCount(); ++r) {
            shared.plainView->verticalHeader()->resizeSection(r, transcript.table->rowHeight(r));
        }
        shared.plainView->show();
    }
    for (auto _ : state) scrollThrough(*shared.plainView);
}

// A 10 ms timer on the interface thread that keeps the longest gap between
// its beats, counted once `counting` holds.
class Heartbeat {
public:
    explicit Heartbeat(std::function<bool()> counting = [] { return true; }) : counting_(std::move(counting)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
        clock_.start();
        timer_.start(10);
    }
    // Stops beating; the gap up to now counts too.
    qint64 stop() {
        timer_.stop();
        beat();
        return worst_;
    }
    qint64 elapsed() const { return clock_.elapsed(); }

private:
    void beat() {
        const qint64 now = clock_.elapsed();
        if (counting_()) worst_ = std::max(worst_, now - last_);
        last_ = now;
    }
    std::function<bool()> counting_;
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

// Reports the longest gap between 10 ms heartbeats while the window loads.
void loadStall(benchmark::State& state) {
    auto& window = Shared::get().reviewWindow();
    double longest = 0;
    for (auto _ : state) {
        Heartbeat heartbeat;
        Shared::load(window);
        longest = std::max(longest, static_cast<double>(heartbeat.stop()));
    }
    state.counters["longest_stall_ms"] = longest;
}

// Reports the longest gap between 10 ms heartbeats while the window's player
// plays five seconds of 1080p30 with sound, from the first picture on
// (opening the file is not playback).
void playbackStall(benchmark::State& state) {
    auto& window = Shared::get().reviewWindow();
    const auto clip = test::mediaFixture(
        "bench-1080p30.mp4", "-f lavfi -i testsrc2=size=1920x1080:rate=30:d=20 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000:d=20 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
                             "-c:a aac -shortest");
    double longest = 0;
    int64_t start = 0;
    auto played = std::make_shared<bool>(false);
    window.rowPlayback->onPosition = [played](std::optional<TranscriptPlaybackPosition> position) {
        if (position) *played = true;
    };
    for (auto _ : state) {
        *played = false;
        Heartbeat heartbeat([played] { return *played; });
        window.rowPlayback->play({{clip, SourceMediaRange{SourceClipID(clip.string()), start, start + 5'000'000}}});
        while ((!*played || heartbeat.elapsed() < 6'000) && heartbeat.elapsed() < 60'000) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        longest = std::max(longest, static_cast<double>(heartbeat.stop()));
        window.rowPlayback->stop();
        start = (start + 5'000'000) % 15'000'000;
    }
    window.rowPlayback->onPosition = [](auto) {};
    state.counters["longest_stall_ms"] = longest;
}

} // namespace
} // namespace morvane::bench

int main(int argc, char** argv) {
    using namespace morvane::bench;
    // A screen with room for the window's 1600 x 1000, which it would
    // otherwise be fitted into.
    QTemporaryDir screen;
    if (screen.isValid()) morvane::test::defaultToOffscreenScreen(screen.path().toStdString(), 1600, 1000);
    if (!std::filesystem::exists(talkPackage())) {
        std::cerr << "no " << talkPackage() << ": run MorvaneCoreBenchmarks with the same MORVANE_BENCH_CACHE first\n";
        return 1;
    }
    QApplication application(argc, argv);
    benchmark::RegisterBenchmark("Load/ours", windowLoad)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Load/floor", serviceLoad)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Scroll/ours", windowScroll)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Scroll/floor", plainScroll)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LoadStall", loadStall)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("PlaybackStall", playbackStall)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparisons({{"Load", 200, 1.5}, {"Scroll", 0, 2}});
    Shared::get().window.reset();
    Shared::get().plainView.reset();
    Shared::get().plain.reset();
    benchmark::Shutdown();
    return 0;
}
