// Loading cuts of a three-hour talk: the review rows and the AI clean cut from
// the stored utterances, and a stored cut with its whole lineage, each beside
// a floor that reads the same rows with one plain query per table. Opening an
// analysis run on the talk is measured beside the package-level review read
// it starts from. Then the creator's edits on a creator cut with 200 logged
// edits: one line removal and one undo, each beside loading that cut's
// context once. Finally the review window's road on the creator cut: its
// opening read, a cut preview and an export request, each beside loading that
// cut's context once.

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CutPreview.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditingReview.h"
#include "MorvaneCore/Export/ProjectPackageStore+Export.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"
#include "Support/CutPackageBuilder.h"
#include "../Support/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <tuple>

namespace morvane::bench {
namespace {

// 36 clips of 300 s make the three-hour talk; each line takes 3 s plus a 0.5 s pause, so 84 lines
// fill 294 s of a clip and the last line ends at 293.5 s.
constexpr int kClips = 36;
constexpr int64_t kClipUS = 300'000'000;
constexpr int kUtterancesPerClip = 84;
constexpr int64_t kUtteranceUS = 3'000'000;
constexpr int64_t kPauseUS = 500'000;
// Ten words split each 3 s line into 300,000 µs pieces.
constexpr int kWordsPerUtterance = 10;
// Every eleventh utterance is removed by the AI cut: the 36 whole clips, split
// where each removal falls inside a clip, give 308 ranges.
constexpr int kRemovalStride = 11;

// The confirm step and the later builder.clip lookups both name clips through this function, so
// the names always match.
std::string clipName(int index) { return "clip-" + std::to_string(index) + ".mov"; }

// Each step uses IDs the one before created: clips are confirmed, then the transcript is sealed,
// then the context spans are added, and last an analysis run with its clean cut and take
// selections.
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
            // Line u starts at u × 3.5 s inside its clip, e.g. u = 2 starts at 7,000,000 µs.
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
        // Clips 0, 6, 12, 18, 24 and 30 get a clip-level note.
        if (c % 6 == 0) output.clipReviewNotes.push_back({clip, "noisy"});
    }
    builder.sealTranscript(output);
    for (int c = 0; c < kClips; ++c) {
        const SourceClipID clip = builder.clip(clipName(c));
        // Each span runs from 295 s to 299 s, after the clip's last line; the flag alternates with
        // the clip index.
        builder.addContextSpan("span-" + std::to_string(c), {clip, kClipUS - 5'000'000, kClipUS - 1'000'000}, c % 2 == 0);
    }

    const std::vector<std::string> ids = builder.utteranceIDs();
    std::vector<CleanCutApplication> applications;
    // Indices 5, 16, 27, … below 3,024 give 275 applications, each naming one utterance.
    for (size_t i = 5; i < ids.size(); i += kRemovalStride) {
        applications.push_back({"rec-" + std::to_string(i), "cand", std::nullopt, {ids[i]}, true});
    }
    const AnalysisRunID run = builder.addAnalysisRun();
    const test::CutFixtureCut cut = builder.addCleanCut(run, applications);
    for (size_t i = 0; i + 1 < ids.size() && i < 300; i += 10) builder.addTakeSelection(run, cut.id, {ids[i], ids[i + 1]});
}

// Re-includes 200 of the AI cut's excluded lines one at a time in one edit session; each call
// passes the id and revision the previous call returned, and the first passes no current creator
// cut.
void addCreatorEdits(const ProjectPackageStore& store, const std::filesystem::path& package) {
    std::cerr << "logging 200 creator edits in " << package << "\n";
    const MorvaneProject project = store.read(package);
    const EditSessionID session = beginEditSession(store, package);
    EditingCutSnapshot cut = editingCut(store, package, *project.state.currentAICleanCutID);
    std::optional<CutVariantID> current;
    std::vector<UtteranceID> removed;
    for (const auto& [utterance, inclusion] : cut.utteranceStates) {
        if (inclusion == UtteranceInclusion::excluded) removed.push_back(utterance);
    }
    // Sorting by raw id makes the chosen 200 the same on every build, whatever order the states
    // come in; at() throws if fewer than 200 are excluded.
    std::sort(removed.begin(), removed.end(), [](const auto& x, const auto& y) { return x.rawValue < y.rawValue; });
    for (size_t i = 0; i < 200; ++i) {
        cut = setUtteranceIncluded(store, package, cut.id, cut.revision, current, removed.at(i), true, session);
        current = cut.id;
    }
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
    // A creator cut forked from the AI cut by keeping 200 of the lines it
    // removed, one logged edit each, and the session that made them.
    CutVariantID creator;
    EditSessionID session;
    // Where the edit benchmarks write: a copy of the package, put back from
    // the cached database before every edit.
    std::filesystem::path work;

    // Built on the first call and shared by every benchmark in the process; a function-local
    // static is initialised once even under concurrent first calls.
    static Fixture& shared() {
        static Fixture fixture = make();
        return fixture;
    }

    static Fixture make() {
        // The cache folder comes from MORVANE_BENCH_CACHE, else bench-cache under the working
        // directory, and is kept between runs.
        const char* cache = std::getenv("MORVANE_BENCH_CACHE");
        const std::filesystem::path folder = cache ? cache : "bench-cache";
        const std::filesystem::path package = folder / "Bench.morvane";
        // Building in a separate work folder and renaming at the end means only a finished package
        // ever sits at the cached path; a work folder left by an interrupted build is removed
        // first.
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
        // The creator edits are logged once; a later run finds the current creator cut set and
        // skips them.
        if (!store.read(package).state.currentCreatorCutID) addCreatorEdits(store, package);
        Fixture fixture;
        fixture.package = package;
        fixture.project = store.read(package);
        fixture.creator = *fixture.project.state.currentCreatorCutID;
        // Takes the first listed session; the edit benchmarks log their changes under it.
        fixture.session = editSessions(store, package).front().id;
        // Work.morvane is replaced by a fresh recursive copy at every process start, so edits from
        // an earlier run do not carry over.
        fixture.work = folder / "Work.morvane";
        std::filesystem::remove_all(fixture.work);
        std::filesystem::copy(package, fixture.work, std::filesystem::copy_options::recursive);
        fixture.cut = *fixture.project.state.currentAICleanCutID;
        fixture.transcript = fixture.project.state.currentTranscriptVersionID->rawValue;
        // The remaining fields are read once here, so the timed bodies do not pay for them.
        SQLiteDatabase database(package / "state.sqlite", false, true);
        fixture.sequence = readSequence(database, fixture.project, *fixture.project.state.currentSequenceRevisionID);
        for (auto& row : database.textRows("SELECT id, source_clip_id, start_us, end_us, display_status FROM "
                                           "non_speech_context_span WHERE transcript_version_id = ?",
                                           {fixture.transcript})) {
            // display_status "shown" becomes true and anything else false; the numeric columns
            // must parse, since the optionals are dereferenced.
            fixture.context.push_back({*row[0], {SourceClipID(*row[1]), *parseInt64(*row[2]), *parseInt64(*row[3])},
                                       row[4] == "shown"});
        }
        fixture.clipNotes = readClipReviewNotes(database, fixture.transcript);
        // Every clip in the current sequence counts as completed.
        for (const auto& member : fixture.sequence.members) fixture.completed.insert(member.source.id);
        return fixture;
    }
};

// One read transaction per iteration on a connection opened once.
template <class Body>
void inReadTransaction(benchmark::State& state, Body&& body) {
    const Fixture& fixture = Fixture::shared();
    // The connection is opened once, outside the timed loop; each iteration wraps its reads in
    // BEGIN and ROLLBACK, so they see one snapshot and leave nothing behind.
    SQLiteDatabase database(fixture.package / "state.sqlite", false, true);
    for (auto _ : state) {
        database.executeScript("BEGIN");
        body(database, fixture);
        database.executeScript("ROLLBACK");
    }
}

void reviewRows(benchmark::State& state) {
    inReadTransaction(state, [](SQLiteDatabase& database, const Fixture& f) {
        // Reads the stored utterances, then builds the review snapshot with empty values for the
        // remaining inputs.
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
        // The plan is built from the sequence, the stored utterances and the context spans, with
        // two empty inputs; its registered floor is the same three-query read used for review
        // rows.
        auto plan = CleanCutPlan::build(f.sequence, utterances, f.context, {}, {});
        benchmark::DoNotOptimize(plan);
    });
}

// The utterance rows with their ranges and notes: one query per table.
void utteranceFloor(SQLiteDatabase& database, const std::string& transcript) {
    // Rows are only fetched as text in transcript order and never assembled into objects, the
    // least either builder must do to read them.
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
        // One query per table of the cut's lineage, then the utterance floor; the list of queries
        // is rebuilt inside the timing on each iteration.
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

// One edit per iteration on the work copy, put back to the cached state
// (outside the timing) first.
template <class Edit>
void editEachIteration(benchmark::State& state, Edit&& edit) {
    const Fixture& fixture = Fixture::shared();
    const ProjectPackageStore store;
    // Read once from the cached package; because the work copy's database is reset from that
    // package before every iteration, this snapshot's revision matches what each edit finds.
    const EditingCutSnapshot cut = editingCut(store, fixture.package, fixture.creator);
    for (auto _ : state) {
        state.PauseTiming();
        // Only state.sqlite is restored, and the copy is paused out of the timing.
        std::filesystem::copy_file(fixture.package / "state.sqlite", fixture.work / "state.sqlite",
                                   std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        auto result = edit(store, fixture, cut);
        benchmark::DoNotOptimize(result);
    }
}

void lineRemoval(benchmark::State& state) {
    editEachIteration(state, [](const ProjectPackageStore& store, const Fixture& f, const EditingCutSnapshot& cut) {
        // The first line the cut keeps.
        std::optional<UtteranceID> kept;
        for (const auto& [utterance, inclusion] : cut.utteranceStates) {
            // Lowest raw id among the included lines, so every iteration removes the same line.
            if (inclusion == UtteranceInclusion::included && (!kept || utterance.rawValue < kept->rawValue)) {
                kept = utterance;
            }
        }
        // The creator cut is passed both as the cut being edited and as the current creator cut;
        // false excludes the line.
        return setUtteranceIncluded(store, f.work, cut.id, cut.revision, cut.id, *kept, false, f.session);
    });
}

void undo(benchmark::State& state) {
    editEachIteration(state, [](const ProjectPackageStore& store, const Fixture& f, const EditingCutSnapshot& cut) {
        // Each iteration undoes on the creator cut, in the fixture's session, from the same
        // restored history.
        return undoEdit(store, f.work, cut.id, cut.revision, cut.id, f.session);
    });
}

void creatorCutContext(benchmark::State& state) {
    inReadTransaction(state, [](SQLiteDatabase& database, const Fixture& f) {
        auto context = editingCutContext(database, f.project, f.creator);
        benchmark::DoNotOptimize(context);
    });
}

// A copy of the package for the run benchmarks, which write.
const std::filesystem::path& writablePackage() {
    // Made once per process as Runs.morvane beside the cached package, replacing any older copy.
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
        // Only the opening is timed; afterwards the new run's stage rows and then its run row are
        // deleted, so every iteration opens a run on the same package.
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
        // The package-level review read, through the store with no transaction held open.
        auto review = transcriptReview(store, package);
        benchmark::DoNotOptimize(review);
    }
}

void editingReviewRead(benchmark::State& state) {
    const ProjectPackageStore store;
    const Fixture& fixture = Fixture::shared();
    for (auto _ : state) {
        // Reads from the cached package itself, not from a work copy.
        auto review = editingReview(store, fixture.package);
        benchmark::DoNotOptimize(review);
    }
}

void creatorCutPreview(benchmark::State& state) {
    const ProjectPackageStore store;
    const Fixture& fixture = Fixture::shared();
    for (auto _ : state) {
        auto preview = cutPreview(store, fixture.package, fixture.creator);
        benchmark::DoNotOptimize(preview);
    }
}

// A copy of the package whose creator cut was watched in full and approved,
// and the database as it was then.
struct ApprovedCopy {
    std::filesystem::path package;
    std::filesystem::path database;
    EditingCutSnapshot cut;

    // Built on first use: copies the cached package to Export.morvane, plays the creator cut's
    // preview to its end, records the completion, approves the cut with the revision and plan hash
    // the preview showed, then saves the database as export-approved.sqlite.
    static const ApprovedCopy& shared() {
        static const ApprovedCopy copy = [] {
            const Fixture& fixture = Fixture::shared();
            ApprovedCopy made;
            made.package = fixture.package.parent_path() / "Export.morvane";
            made.database = fixture.package.parent_path() / "export-approved.sqlite";
            std::filesystem::remove_all(made.package);
            std::filesystem::copy(fixture.package, made.package, std::filesystem::copy_options::recursive);
            const ProjectPackageStore store;
            CutPreviewCoverage coverage(cutPreview(store, made.package, fixture.creator));
            // Steps 100,000 µs at a time and clamps the last step to the end, e.g. a 250,000 µs
            // cut is observed at 100,000, 200,000 and 250,000; a zero-length cut is never
            // observed.
            for (int64_t position = 0; position < coverage.snapshot().cut.durationUS;) {
                position = std::min(position + 100'000, coverage.snapshot().cut.durationUS);
                coverage.observe(position, 100'000, true);
            }
            recordCompletedPreview(store, made.package, coverage.completion());
            made.cut = coverage.snapshot().cut;
            approveCut(store, made.package, made.cut.id, made.cut.revision, made.cut.planHash);
            // This saved database is the approved state each export iteration restarts from.
            std::filesystem::copy_file(made.package / "state.sqlite", made.database,
                                       std::filesystem::copy_options::overwrite_existing);
            return made;
        }();
        return copy;
    }
};

void exportRequest(benchmark::State& state) {
    const ProjectPackageStore store;
    const ApprovedCopy& copy = ApprovedCopy::shared();
    const std::filesystem::path destination = copy.package.parent_path() / "bench-export.mp4";
    for (auto _ : state) {
        state.PauseTiming();
        // Restoring the approved database, outside the timing, means every request starts from a
        // cut with no export yet requested.
        std::filesystem::copy_file(copy.database, copy.package / "state.sqlite",
                                   std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        auto id = requestExport(store, copy.package, copy.cut.id, copy.cut.revision, copy.cut.planHash,
                                Location::file(destination));
        benchmark::DoNotOptimize(id);
    }
}

// Prints the console table, then one line per comparison from the medians
// (or the single run when there are no repetitions).
} // namespace
} // namespace morvane::bench

int main(int argc, char** argv) {
    using namespace morvane::bench;
    // Each comparison pairs an "ours" entry with a "floor" entry under the same prefix; CleanCut
    // reuses the review floor, and the edit and review-window entries all share the creator cut
    // context read.
    benchmark::RegisterBenchmark("ReviewRows/ours", reviewRows)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ReviewRows/floor", reviewFloor)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CleanCut/ours", cleanCut)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CleanCut/floor", reviewFloor)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EditingCutContext/ours", cutContext)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EditingCutContext/floor", cutContextFloor)->Unit(benchmark::kMillisecond);
    // Edits of the creator cut beside loading its context once.
    benchmark::RegisterBenchmark("LineRemoval/ours", lineRemoval)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LineRemoval/floor", creatorCutContext)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Undo/ours", undo)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Undo/floor", creatorCutContext)->Unit(benchmark::kMillisecond);
    // A run opened beside the review read it is built from.
    benchmark::RegisterBenchmark("TakeAnalysisRun/ours", openRun)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TakeAnalysisRun/floor", packageReview)->Unit(benchmark::kMillisecond);
    // The review window's road on the creator cut beside loading its context once.
    benchmark::RegisterBenchmark("EditingReview/ours", editingReviewRead)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EditingReview/floor", creatorCutContext)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CutPreview/ours", creatorCutPreview)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CutPreview/floor", creatorCutContext)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RequestExport/ours", exportRequest)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RequestExport/floor", creatorCutContext)->Unit(benchmark::kMillisecond);
    // Registration has to come before Initialize, which removes the library's own flags from argv;
    // anything left over is reported and ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    // The reporter collects results during the run, and the comparisons are printed from them
    // afterwards.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The two text-cleanup names are registered at static initialisation by the text-cleanup
    // benchmarks, not by this main.
    reporter.printComparisons({{"ReviewRows", 100, 4}, {"CleanCut", 100, 4}, {"EditingCutContext", 100, 4},
                               {"TakeAnalysisRun", 0, 3}, {"LineRemoval", 100, 5}, {"Undo", 100, 5},
                               {"EditingReview", 100, 5}, {"CutPreview", 100, 2}, {"RequestExport", 100, 2},
                               {"TextCleanupValidate", 1000, 3}, {"TextCleanupBuild", 1000, 5}});
    benchmark::Shutdown();
    return 0;
}
