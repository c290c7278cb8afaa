// The review window's two commonest calls through the project service beside
// the same store operation called directly: the difference is the service's
// source refresh, which for files the inspector already knows must stay a
// stat per clip. The package holds 36 real clips made once by ffmpeg, a
// sealed transcript of 3,024 lines and an AI cut.

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditingReview.h"
#include "MorvaneMac/Service/DesktopProjectService.h"
#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMediaBenchmarks/BenchmarkTiming.h"
#include "Support/CutPackageBuilder.h"
#include "Support/MediaFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace morvane::bench {
namespace {

constexpr int kClips = 36;
constexpr int kSeconds = 120;
// 36 clips of 84 lines give the 3,024 lines; the last line starts at 83 × 1.4 s = 116.2 s and ends
// at 117.2 s, inside the 120 s clips.
constexpr int kLinesPerClip = 84;
constexpr int64_t kLineUS = 1'000'000;
constexpr int64_t kPauseUS = 400'000;
// Every eleventh line is left out of the AI cut.
constexpr int kRemovalStride = 11;

// A small, distinct picture per clip: every clip is its own recording.
std::filesystem::path clip(int index) {
    char colour[8];
    // Even for index 35 the value stays below 0x1000000, so %06x writes six digits and the
    // terminator fits in the 8-byte buffer.
    std::snprintf(colour, sizeof colour, "%06x", 0x102030 + index * 0x030507);
    return test::mediaFixture("service-bench-" + std::to_string(index) + ".mp4",
                              std::string("-f lavfi -i color=c=0x") + colour + ":size=64x64:rate=5:d=" +
                                  std::to_string(kSeconds) + " -f lavfi -i sine=f=" + std::to_string(200 + index * 10) +
                                  ":d=" + std::to_string(kSeconds) +
                                  " -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 1 -ar 16000");
}

// Holds the built package, a saved copy of its database, the AI cut's id, an open edit session and
// a service whose inspector has already seen every clip; restore() puts the database back to that
// saved copy between timed runs.
struct Fixture {
    std::filesystem::path package;
    std::filesystem::path savedDatabase;
    CutVariantID cut;
    EditSessionID session;
    std::unique_ptr<DesktopProjectService> service;

    static Fixture& shared() {
        // Built on first use and shared by every benchmark, so the clips and package are made once
        // per process.
        static Fixture fixture = make();
        return fixture;
    }

    static Fixture make() {
        const std::filesystem::path folder = test::mediaFixtureDirectory() / "service-bench";
        // The folder is emptied first because copy_file without options fails when the target
        // already exists.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::cerr << "building the service benchmark package in " << folder << "\n";

        AVFoundationMediaInspector inspector;
        std::vector<SourceClipImport> files;
        for (int i = 0; i < kClips; ++i) {
            const auto copy = folder / ("clip-" + std::to_string(i) + ".mp4");
            std::filesystem::copy_file(clip(i), copy);
            // Each clip is inspected from its copy, so the imports point at files inside the
            // benchmark folder.
            files.push_back(inspector.inspect(Location::file(copy), {}));
        }
        test::CutPackageBuilder builder(folder, "Bench");
        const RecordingSequence sequence = builder.confirmFiles(files);

        TranscriptionOutput output;
        for (const auto& member : sequence.members) {
            output.completedClipIDs.insert(member.source.id);
            // Each member gets 84 one-second lines with 0.4 s pauses between them and is marked
            // completed; each line carries one inner entry with the same text and times at 0.9.
            for (int line = 0; line < kLinesPerClip; ++line) {
                const int64_t start = line * (kLineUS + kPauseUS);
                const std::string text = "line " + std::to_string(line);
                output.utterances.push_back(
                    {member.source.id, text, start, start + kLineUS, {{text, start, start + kLineUS, 0.9, {}}}, {}});
            }
        }
        builder.sealTranscript(output);
        const std::vector<std::string> ids = builder.utteranceIDs();
        std::vector<CleanCutApplication> applications;
        // Starting at 5 with a stride of 11 picks indices 5, 16, 27 and on; over 3,024 ids that is
        // 275 applications, each with its own rec- id.
        for (size_t i = 5; i < ids.size(); i += kRemovalStride) {
            applications.push_back({"rec-" + std::to_string(i), "cand", std::nullopt, {ids[i]}, true});
        }

        Fixture fixture;
        fixture.package = builder.package();
        fixture.cut = builder.addCleanCut(builder.addAnalysisRun(), applications).id;
        fixture.session = beginEditSession(builder.store(), fixture.package);
        fixture.savedDatabase = folder / "saved.sqlite";
        // The database is copied only after the cut is added and the session begun, so restore()
        // returns to exactly this state.
        std::filesystem::copy_file(fixture.package / ProjectPackageStore::databaseFileName, fixture.savedDatabase);
        fixture.service = std::make_unique<DesktopProjectService>(
            nullptr, std::nullopt, std::make_shared<AVFoundationAudioExtractor>(), nullptr, nullptr,
            std::make_shared<ReusableMediaInspector>(std::make_unique<AVFoundationMediaInspector>()), nullptr,
            std::make_shared<MemoryUserDefaults>());
        // The window has opened the review once: the inspector knows every file.
        fixture.service->editingReview(fixture.package);
        return fixture;
    }

    void restore() const {
        // overwrite_existing is required because the live database is always present when this
        // runs.
        std::filesystem::copy_file(savedDatabase, package / ProjectPackageStore::databaseFileName,
                                   std::filesystem::copy_options::overwrite_existing);
    }
};

// The first line the AI cut keeps.
UtteranceID keptLine(const EditingCutSnapshot& cut) {
    std::optional<UtteranceID> kept;
    for (const auto& [utterance, inclusion] : cut.utteranceStates) {
        // Takes the included line with the smallest rawValue, so the choice does not depend on the
        // map's order; the dereference below needs the cut to keep at least one line.
        if (inclusion == UtteranceInclusion::included && (!kept || utterance.rawValue < kept->rawValue)) {
            kept = utterance;
        }
    }
    return *kept;
}

// One line removal per iteration on the package put back (outside the
// timing) to its saved state.
template <class Remove>
void lineRemoval(benchmark::State& state, const std::string& name, Remove&& remove) {
    const Fixture& f = Fixture::shared();
    const ProjectPackageStore store;
    // The cut and line are read once; each restore brings the database back to the state they were
    // read from, so the same revision is reused every iteration.
    const EditingCutSnapshot cut = editingCut(store, f.package, f.cut);
    const UtteranceID line = keptLine(cut);
    for (auto _ : state) {
        // Restored before the clock starts, so copying the database is not part of the measured
        // time.
        f.restore();
        const auto start = std::chrono::steady_clock::now();
        auto edited = remove(store, f, cut, line);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(edited);
        // Manual time pairs with UseManualTime in main; measured() keeps the same seconds under
        // name for printRatio.
        state.SetIterationTime(seconds);
        measured()[name].push_back(seconds);
    }
}

void lineRemovalService(benchmark::State& state) {
    lineRemoval(state, "line-removal/service",
                [](const ProjectPackageStore&, const Fixture& f, const EditingCutSnapshot& cut, const UtteranceID& line) {
                    // Only the line and false to remove it are given; unlike the store call, the
                    // service is not handed the cut's revision separately.
                    return f.service->editUtterance(f.package, cut, std::nullopt, line, false, f.session);
                });
}

void lineRemovalStore(benchmark::State& state) {
    lineRemoval(state, "line-removal/store",
                [](const ProjectPackageStore& store, const Fixture& f, const EditingCutSnapshot& cut,
                   const UtteranceID& line) {
                    // The store call takes the cut's id and revision explicitly, with the same
                    // nullopt, line, false and session as the service side.
                    return setUtteranceIncluded(store, f.package, cut.id, cut.revision, std::nullopt, line, false,
                                                f.session);
                });
}

void editingReviewService(benchmark::State& state) {
    const Fixture& f = Fixture::shared();
    // Restored once before the loop rather than per iteration, so earlier line removals do not
    // change the review that is read.
    f.restore();
    timed(state, "editing-review/service", [&] { benchmark::DoNotOptimize(f.service->editingReview(f.package)); });
}

void editingReviewStore(benchmark::State& state) {
    const Fixture& f = Fixture::shared();
    const ProjectPackageStore store;
    f.restore();
    timed(state, "editing-review/store", [&] { benchmark::DoNotOptimize(editingReview(store, f.package)); });
}

} // namespace
} // namespace morvane::bench

int main(int argc, char** argv) {
    using namespace morvane::bench;
    // Every benchmark uses manual time and 20 iterations in milliseconds, so only the spans each
    // body measures itself are reported.
    const auto add = [](const char* name, void (*body)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name, body)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
    };
    add("line-removal/service", lineRemovalService);
    add("line-removal/store", lineRemovalStore);
    add("editing-review/service", editingReviewService);
    add("editing-review/store", editingReviewStore);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // Compares each service figure with its store figure, passing 1.5 for both pairs.
    printRatio("line-removal", "line-removal/service", "line-removal/store", 1.5);
    printRatio("editing-review", "editing-review/service", "editing-review/store", 1.5);
    benchmark::Shutdown();
    return 0;
}
