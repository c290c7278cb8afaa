// One line edit in the review window on the three-hour talk that
// MorvaneCoreBenchmarks builds (about 3,000 lines and a creator cut with 200
// logged edits; run it first with the same MORVANE_BENCH_CACHE), warm: from
// the click on Remove line (or Keep / restore, each iteration toggling the
// same line) until the window is no longer busy, beside the three service
// calls the edit makes (editUtterance, editedCutDetails, cleanupReview)
// called directly. Each side works on its own copy of the package; the
// talk's clips are names only, so the inspector behind the service answers
// with the clips as they were imported.

#include "MorvaneMacTests/Support/OffscreenScreen.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneMac/Service/DesktopProjectService.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"
#include "MorvaneMedia/Inspection/ReusableMediaInspector.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "../Support/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

namespace morvane::bench {
namespace {

std::filesystem::path cacheFolder() {
    const char* cache = std::getenv("MORVANE_BENCH_CACHE");
    return cache ? cache : "bench-cache";
}

// The clips as the package recorded them at import.
class ImportedClips final : public MediaInspectionClient {
public:
    explicit ImportedClips(const std::filesystem::path& package) {
        for (const auto& member : sequence(ProjectPackageStore(), package, std::nullopt).members) {
            if (!member.location.localPathHint) continue;
            SourceClipImport file;
            file.localURL = Location::file(*member.location.localPathHint);
            file.fingerprint = member.source.fingerprint;
            file.fingerprintAlgorithm = member.source.fingerprintAlgorithm;
            file.metadata = member.source.metadata;
            clips_.emplace(*member.location.localPathHint, file);
        }
    }

    SourceClipImport inspect(const Location& location, std::stop_token) override {
        const auto clip = clips_.find(location.path);
        if (clip == clips_.end()) throw std::runtime_error("not a clip of the talk");
        return clip->second;
    }

private:
    std::map<std::string, SourceClipImport> clips_;
};

std::filesystem::path copyOfTalk(const std::string& name) {
    const auto copy = cacheFolder() / name;
    std::filesystem::remove_all(copy);
    std::filesystem::copy(cacheFolder() / "Bench.morvane", copy, std::filesystem::copy_options::recursive);
    return copy;
}

struct Shared {
    std::filesystem::path windowPackage = copyOfTalk("ReviewEditWindow.morvane");
    std::filesystem::path directPackage = copyOfTalk("ReviewEditDirect.morvane");
    std::shared_ptr<DesktopProjectService> service = std::make_shared<DesktopProjectService>(
        nullptr, std::nullopt, std::make_shared<AVFoundationAudioExtractor>(), nullptr, nullptr,
        std::make_shared<ReusableMediaInspector>(std::make_unique<ImportedClips>(windowPackage)), nullptr,
        std::make_shared<MemoryUserDefaults>());
    std::unique_ptr<TranscriptReviewWindow> window;
    std::string rowID;

    // The direct side's cut, line and session.
    std::optional<EditingCutSnapshot> cut;
    std::optional<UtteranceID> line;
    std::optional<EditSessionID> session;
    bool included = true;

    static Shared& get() {
        static Shared shared;
        return shared;
    }

    // Sleeps until events come: the job's steps arrive as queued calls, and
    // a polling loop would take the processor the workers need.
    static void waitIdle(TranscriptReviewWindow& window) {
        while (window.isBusy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    // The window, loaded, with the first line its cut keeps selected.
    TranscriptReviewWindow& reviewWindow() {
        if (window) return *window;
        // An empty script answers Cancel to every file panel.
        const Presenters presenters{nullptr, std::make_shared<test::ScriptedPanels>(), nullptr};
        window = std::make_unique<TranscriptReviewWindow>(windowPackage, service, presenters);
        window->resize(1600, 1000);
        window->show();
        window->refresh();
        waitIdle(*window);
        const EditingCutSnapshot& shown = *window->selectedCut();
        for (const auto& row : window->transcript->logic().visibleRows) {
            if (!row.utteranceID) continue;
            const auto state = shown.utteranceStates.find(UtteranceID(*row.utteranceID));
            if (state != shown.utteranceStates.end() && state->second == UtteranceInclusion::included) {
                rowID = row.id;
                break;
            }
        }
        window->transcript->select(rowID);
        window->updateButtons();
        return *window;
    }

    void prepareDirect() {
        if (cut) return;
        const EditingReviewSnapshot review = service->editingReview(directPackage);
        for (const auto& c : review.cuts) {
            if (c.id == review.currentCreatorID) cut = c;
        }
        if (!cut) cut = review.cuts.front();
        for (const auto& [utterance, inclusion] : cut->utteranceStates) {
            if (inclusion == UtteranceInclusion::included) {
                line = utterance;
                break;
            }
        }
        session = service->beginEditSession(directPackage);
    }
};

void windowLineEdit(benchmark::State& state) {
    auto& shared = Shared::get();
    auto& window = shared.reviewWindow();
    for (auto _ : state) {
        // The line stays selected: each click toggles it.
        QPushButton* button = window.removeButton->isEnabled() ? window.removeButton : window.restoreButton;
        button->click();
        Shared::waitIdle(window);
    }
    if (window.status->text().startsWith("The edit was not applied")) {
        state.SkipWithError(window.status->text().toStdString().c_str());
    }
}

// The same edit's service calls, made directly.
void directLineEdit(benchmark::State& state) {
    auto& shared = Shared::get();
    shared.prepareDirect();
    for (auto _ : state) {
        shared.included = !shared.included;
        shared.cut = shared.service->editUtterance(shared.directPackage, *shared.cut, shared.cut->id, *shared.line,
                                                   shared.included, *shared.session);
        benchmark::DoNotOptimize(shared.service->editedCutDetails(shared.directPackage, *shared.cut, *shared.session));
        benchmark::DoNotOptimize(shared.service->cleanupReview(shared.directPackage, shared.cut->id));
    }
}

} // namespace
} // namespace morvane::bench

int main(int argc, char** argv) {
    using namespace morvane::bench;
    // A screen with room for the window's 1600 x 1000, which it would
    // otherwise be fitted into.
    QTemporaryDir screen;
    if (screen.isValid()) morvane::test::defaultToOffscreenScreen(screen.path().toStdString(), 1600, 1000);
    if (!std::filesystem::exists(cacheFolder() / "Bench.morvane")) {
        std::cerr << "no " << cacheFolder() / "Bench.morvane"
                  << ": run MorvaneCoreBenchmarks with the same MORVANE_BENCH_CACHE first\n";
        return 1;
    }
    QApplication application(argc, argv);
    benchmark::RegisterBenchmark("LineEdit/ours", windowLineEdit)->Unit(benchmark::kMillisecond)->Iterations(20);
    benchmark::RegisterBenchmark("LineEdit/floor", directLineEdit)->Unit(benchmark::kMillisecond)->Iterations(20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparisons({{"LineEdit", 200, 1.5}});
    auto& shared = Shared::get();
    if (shared.window) {
        bool ended = false;
        shared.window->prepareForTermination([&] { ended = true; });
        while (!ended) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        shared.window.reset();
    }
    if (shared.session) shared.service->endEditSession(shared.directPackage, *shared.session);
    benchmark::Shutdown();
    return 0;
}
