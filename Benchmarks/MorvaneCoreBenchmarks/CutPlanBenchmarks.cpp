// Loading cuts of a three-hour talk: the review rows and the AI clean cut from
// the stored utterances, and a stored cut with its whole lineage, each beside
// a floor that reads the same rows with one plain query per table. Opening an
// analysis run on the talk is measured beside the package-level review read
// it starts from.

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"
#include "Support/CutPackageBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <tuple>

namespace morvane::bench {
namespace {

constexpr int kClips = 36;
constexpr int64_t kClipUS = 300'000'000;
constexpr int kUtterancesPerClip = 84;
constexpr int64_t kUtteranceUS = 3'000'000;
constexpr int64_t kPauseUS = 500'000;
constexpr int kWordsPerUtterance = 10;
// Every eleventh utterance is removed by the AI cut: the 36 whole clips, split
// where each removal falls inside a clip, give 308 ranges.
constexpr int kRemovalStride = 11;

std::string clipName(int index) { return "clip-" + std::to_string(index) + ".mov"; }

void buildPackage(const std::filesystem::path& folder) {
    test::CutPackageBuilder builder(folder, "Bench");
    std::vector<test::CutFixtureClip> clips;
    for (int i = 0; i < kClips; ++i) clips.push_back({clipName(i), kClipUS});
    builder.confirmClips(clips);

    TranscriptionOutput output;
    for (int c = 0; c < kClips; ++c) {
        const SourceClipID clip = builder.clip(clipName(c));
        output.completedClipIDs.insert(clip);
        for (int u = 0; u < kUtterancesPerClip; ++u) {
            const int64_t start = u * (kUtteranceUS + kPauseUS);
            TranscriptionUtterance utterance{clip, "utterance " + std::to_string(u), start, start + kUtteranceUS, {}, {}};
            for (int w = 0; w < kWordsPerUtterance; ++w) {
                const int64_t wordStart = start + w * (kUtteranceUS / kWordsPerUtterance);
                utterance.words.push_back({"word", wordStart, wordStart + kUtteranceUS / kWordsPerUtterance, 0.9,
                                           TranscriptionWord::Kind::word});
            }
            if (u % 10 == 0) utterance.reviewNotes.push_back("check the timing");
            output.utterances.push_back(std::move(utterance));
        }
        if (c % 6 == 0) output.clipReviewNotes.push_back({clip, "noisy"});
    }
    builder.sealTranscript(output);
    for (int c = 0; c < kClips; ++c) {
        const SourceClipID clip = builder.clip(clipName(c));
        builder.addContextSpan("span-" + std::to_string(c), {clip, kClipUS - 5'000'000, kClipUS - 1'000'000}, c % 2 == 0);
    }

    const std::vector<std::string> ids = builder.utteranceIDs();
    std::vector<CleanCutApplication> applications;
    for (size_t i = 5; i < ids.size(); i += kRemovalStride) {
        applications.push_back({"rec-" + std::to_string(i), "cand", std::nullopt, {ids[i]}, true});
    }
    const AnalysisRunID run = builder.addAnalysisRun();
    const test::CutFixtureCut cut = builder.addCleanCut(run, applications);
    for (size_t i = 0; i + 1 < ids.size() && i < 300; i += 10) builder.addTakeSelection(run, cut.id, {ids[i], ids[i + 1]});
}

// The cached package, built on first use.
struct Fixture {
    std::filesystem::path package;
    MorvaneProject project;
    CutVariantID cut;
    RecordingSequence sequence;
    std::string transcript;
    std::vector<ReviewContextSpan> context;
    std::vector<TranscriptionClipReviewNote> clipNotes;
    std::set<SourceClipID> completed;

    static Fixture& shared() {
        static Fixture fixture = make();
        return fixture;
    }

    static Fixture make() {
        const char* cache = std::getenv("MORVANE_BENCH_CACHE");
        const std::filesystem::path folder = cache ? cache : "bench-cache";
        const std::filesystem::path package = folder / "Bench.morvane";
        if (!std::filesystem::exists(package)) {
            const std::filesystem::path work = folder / "work";
            std::filesystem::remove_all(work);
            std::filesystem::create_directories(work);
            std::cerr << "building the benchmark package in " << folder << "\n";
            buildPackage(work);
            std::filesystem::rename(work / "Bench.morvane", package);
            std::filesystem::remove_all(work);
        }
        const ProjectPackageStore store;
        Fixture fixture;
        fixture.package = package;
        fixture.project = store.read(package);
        fixture.cut = *fixture.project.state.currentAICleanCutID;
        fixture.transcript = fixture.project.state.currentTranscriptVersionID->rawValue;
        SQLiteDatabase database(package / "state.sqlite", false, true);
        fixture.sequence = readSequence(database, fixture.project, *fixture.project.state.currentSequenceRevisionID);
        for (auto& row : database.textRows("SELECT id, source_clip_id, start_us, end_us, display_status FROM "
                                           "non_speech_context_span WHERE transcript_version_id = ?",
                                           {fixture.transcript})) {
            fixture.context.push_back({*row[0], {SourceClipID(*row[1]), *parseInt64(*row[2]), *parseInt64(*row[3])},
                                       row[4] == "shown"});
        }
        fixture.clipNotes = readClipReviewNotes(database, fixture.transcript);
        for (const auto& member : fixture.sequence.members) fixture.completed.insert(member.source.id);
        return fixture;
    }
};

// One read transaction per iteration on a connection opened once.
template <class Body>
void inReadTransaction(benchmark::State& state, Body&& body) {
    const Fixture& fixture = Fixture::shared();
    SQLiteDatabase database(fixture.package / "state.sqlite", false, true);
    for (auto _ : state) {
        database.executeScript("BEGIN");
        body(database, fixture);
        database.executeScript("ROLLBACK");
    }
}

void reviewRows(benchmark::State& state) {
    inReadTransaction(state, [](SQLiteDatabase& database, const Fixture& f) {
        const auto utterances = readReviewUtterances(database, f.transcript);
        auto snapshot = TranscriptReviewSnapshot::build(TranscriptVersionID(f.transcript), f.sequence, utterances,
                                                        f.context, f.completed, false, {}, {}, {}, std::nullopt, {},
                                                        f.clipNotes);
        benchmark::DoNotOptimize(snapshot);
    });
}

void cleanCut(benchmark::State& state) {
    inReadTransaction(state, [](SQLiteDatabase& database, const Fixture& f) {
        const auto utterances = readReviewUtterances(database, f.transcript);
        auto plan = CleanCutPlan::build(f.sequence, utterances, f.context, {}, {});
        benchmark::DoNotOptimize(plan);
    });
}

// The utterance rows with their ranges and notes: one query per table.
void utteranceFloor(SQLiteDatabase& database, const std::string& transcript) {
    auto utterances = database.namedTextRows(
        "SELECT id, recognized_text FROM utterance WHERE transcript_version_id = ? ORDER BY ordinal", {transcript});
    auto ranges = database.namedTextRows(
        "SELECT r.utterance_id, r.source_clip_id, r.start_us, r.end_us FROM utterance_source_range r "
        "JOIN utterance u ON u.id = r.utterance_id WHERE u.transcript_version_id = ? ORDER BY u.ordinal, r.range_ordinal",
        {transcript});
    auto notes = database.namedTextRows(
        "SELECT n.utterance_id, n.note FROM utterance_review_note n JOIN utterance u ON u.id = n.utterance_id "
        "WHERE u.transcript_version_id = ? ORDER BY u.ordinal, n.ordinal",
        {transcript});
    benchmark::DoNotOptimize(utterances);
    benchmark::DoNotOptimize(ranges);
    benchmark::DoNotOptimize(notes);
}

void reviewFloor(benchmark::State& state) {
    inReadTransaction(state, [](SQLiteDatabase& database, const Fixture& f) { utteranceFloor(database, f.transcript); });
}

void cutContext(benchmark::State& state) {
    inReadTransaction(state, [](SQLiteDatabase& database, const Fixture& f) {
        auto context = editingCutContext(database, f.project, f.cut);
        benchmark::DoNotOptimize(context);
    });
}

void cutContextFloor(benchmark::State& state) {
    inReadTransaction(state, [](SQLiteDatabase& database, const Fixture& f) {
        const std::string& cut = f.cut.rawValue;
        for (const auto& [sql, key] : std::vector<std::pair<const char*, std::string>>{
                 {"SELECT * FROM cut_variant WHERE id = ?", cut},
                 {"SELECT * FROM analysis_run WHERE id = (SELECT origin_analysis_run_id FROM cut_variant WHERE id = ?)",
                  cut},
                 {"SELECT * FROM cut_variant_recommendation WHERE cut_variant_id = ?", cut},
                 {"SELECT * FROM sequence_revision WHERE id = ?", f.sequence.id.rawValue},
                 {"SELECT * FROM sequence_membership WHERE sequence_revision_id = ?", f.sequence.id.rawValue},
                 {"SELECT c.* FROM source_clip c JOIN sequence_membership m ON m.source_clip_id = c.id "
                  "WHERE m.sequence_revision_id = ?",
                  f.sequence.id.rawValue},
                 {"SELECT source_clip_id, start_us, end_us FROM non_speech_context_span WHERE transcript_version_id = ?",
                  f.transcript},
                 {"SELECT * FROM cut_variant_segment WHERE cut_variant_id = ? ORDER BY ordinal", cut},
             }) {
            auto rows = database.namedTextRows(sql, {key});
            benchmark::DoNotOptimize(rows);
        }
        utteranceFloor(database, f.transcript);
    });
}

// A copy of the package for the run benchmarks, which write.
const std::filesystem::path& writablePackage() {
    static const std::filesystem::path copy = [] {
        const std::filesystem::path source = Fixture::shared().package;
        const std::filesystem::path target = source.parent_path() / "Runs.morvane";
        std::filesystem::remove_all(target);
        std::filesystem::copy(source, target, std::filesystem::copy_options::recursive);
        return target;
    }();
    return copy;
}

// The rough-cut request: passage mode, so no pairs.
const TakeAnalysisConfiguration kRoughCut{"continuity-rough-cut-v3-all-gaps", "openai", "gpt-5.6-sol", 0, 0, 1.0, 1.0,
                                          true};

void openRun(benchmark::State& state) {
    const ProjectPackageStore store;
    const std::filesystem::path& package = writablePackage();
    for (auto _ : state) {
        const TakeAnalysisInput input = beginTakeAnalysis(store, package, kRoughCut, std::nullopt);
        state.PauseTiming();
        SQLiteDatabase database(package / "state.sqlite", false, false);
        database.execute("DELETE FROM processing_stage WHERE analysis_run_id = ?", {input.runID.rawValue});
        database.execute("DELETE FROM analysis_run WHERE id = ?", {input.runID.rawValue});
        state.ResumeTiming();
    }
}

void packageReview(benchmark::State& state) {
    const ProjectPackageStore store;
    const std::filesystem::path& package = writablePackage();
    for (auto _ : state) {
        auto review = transcriptReview(store, package);
        benchmark::DoNotOptimize(review);
    }
}

// Prints the console table, then one line per comparison from the medians
// (or the single run when there are no repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Without colour codes, so the comparison lines can be read by a script.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
            milliseconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printComparisons() const {
        // Name, aim in milliseconds (0: none), aim of the ratio.
        const std::vector<std::tuple<const char*, int, int>> aims = {
            {"ReviewRows", 100, 4}, {"CleanCut", 100, 4}, {"EditingCutContext", 100, 4}, {"TakeAnalysisRun", 0, 3}};
        for (const auto& [name, timeAim, ratioAim] : aims) {
            const auto ours = milliseconds_.find(std::string(name) + "/ours");
            const auto floor = milliseconds_.find(std::string(name) + "/floor");
            if (ours == milliseconds_.end()) continue;
            std::cout << "time " << name << " " << ours->second << " ms";
            if (timeAim > 0) std::cout << " (aim <= " << timeAim << ")";
            std::cout << "\n";
            if (floor == milliseconds_.end() || floor->second <= 0) continue;
            std::cout << "ratio " << name << " " << ours->second / floor->second << " (aim <= " << ratioAim << ")\n";
        }
    }

private:
    std::map<std::string, double> milliseconds_;
};

} // namespace
} // namespace morvane::bench

int main(int argc, char** argv) {
    using namespace morvane::bench;
    benchmark::RegisterBenchmark("ReviewRows/ours", reviewRows)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ReviewRows/floor", reviewFloor)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CleanCut/ours", cleanCut)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CleanCut/floor", reviewFloor)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EditingCutContext/ours", cutContext)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EditingCutContext/floor", cutContextFloor)->Unit(benchmark::kMillisecond);
    // A run opened beside the review read it is built from.
    benchmark::RegisterBenchmark("TakeAnalysisRun/ours", openRun)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TakeAnalysisRun/floor", packageReview)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparisons();
    benchmark::Shutdown();
    return 0;
}
