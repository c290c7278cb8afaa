// The AI Rough Cut's pure steps on a three-hour talk of the same shape as the
// cut-plan benchmarks' (36 clips of 84 lines of 10 words, about 30,000
// words), here with Mandarin and English words that spell each line: checking
// a 300-passage answer, and turning it into the cut, each beside one lexical
// pass over the rows, the least any exact comparison must do.

#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+TextCleanup.h"
#include "MorvaneCore/RoughCut/TextCleanupApplication.h"
#include "MorvaneCore/RoughCut/TextCleanupValidator.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"
#include "Support/CutPackageBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace morvane::bench {
namespace {

constexpr int kClips = 36;
constexpr int64_t kClipUS = 300'000'000;
constexpr int kLinesPerClip = 84;
constexpr int64_t kLineUS = 3'000'000;
constexpr int64_t kPauseUS = 500'000;
// With 3,024 rows, each of the 300 passages spans ten rows.
constexpr int kPassages = 300;

// Ten words per line, with the running index as the fifth, so no two lines share text; two of the
// words carry punctuation.
std::vector<std::string> lineWords(int index) {
    return {"今天", "we", "cover", "part", std::to_string(index), "of", "the", "talk,", "你好", "世界。"};
}

struct RoughCutFixture {
    TakeAnalysisInput input;
    TranscriptReviewSnapshot review;
    std::vector<SourceMediaRange> context;
    TextCleanupResponse answer;

    static const RoughCutFixture& shared() {
        static const RoughCutFixture fixture = make();
        return fixture;
    }

    static RoughCutFixture make() {
        const char* cache = std::getenv("MORVANE_BENCH_CACHE");
        // Unlike the cut-plan cache, this folder is deleted and rebuilt at every process start.
        const std::filesystem::path folder = std::filesystem::path(cache ? cache : "bench-cache") / "rough-cut";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::cerr << "building the rough-cut benchmark package in " << folder << "\n";
        test::CutPackageBuilder builder(folder, "RoughCut");
        std::vector<test::CutFixtureClip> clips;
        for (int c = 0; c < kClips; ++c) clips.push_back({"clip-" + std::to_string(c) + ".mov", kClipUS});
        builder.confirmClips(clips);
        TranscriptionOutput output;
        for (int c = 0; c < kClips; ++c) {
            const SourceClipID clip = builder.clip("clip-" + std::to_string(c) + ".mov");
            output.completedClipIDs.insert(clip);
            for (int l = 0; l < kLinesPerClip; ++l) {
                const std::vector<std::string> words = lineWords(c * kLinesPerClip + l);
                const int64_t start = l * (kLineUS + kPauseUS);
                // The text starts empty and is joined from the words with single spaces.
                TranscriptionUtterance line{clip, "", start, start + kLineUS, {}, {}};
                // 3,000,000 / 10 = 300,000 µs per word.
                const int64_t step = kLineUS / static_cast<int64_t>(words.size());
                for (size_t w = 0; w < words.size(); ++w) {
                    line.text += (w ? " " : "") + words[w];
                    const int64_t wordStart = start + step * static_cast<int64_t>(w);
                    line.words.push_back({words[w], wordStart, wordStart + step, 0.9, TranscriptionWord::Kind::word});
                }
                output.utterances.push_back(std::move(line));
            }
        }
        builder.sealTranscript(output);

        RoughCutFixture fixture;
        const ProjectPackageStore store;
        // The input rows and the review are both read back from the sealed package.
        fixture.input = beginTextCleanup(store, builder.package());
        fixture.review = transcriptReview(store, builder.package());
        // Each passage keeps the lines of its stretch but the first (a false
        // start) and begins one word into its first kept line.
        const size_t rows = fixture.input.utterances.size();
        // With 3,024 rows, stretch is 10; passage p keeps rows 10p + 1 to 10p + 9 and drops row
        // 10p, and rows 3,000 to 3,023 fall in no passage.
        const size_t stretch = rows / kPassages;
        for (size_t p = 0; p < kPassages; ++p) {
            const size_t first = p * stretch + 1;
            const size_t last = p * stretch + stretch - 1;
            std::string text;
            for (size_t r = first; r <= last; ++r) {
                const std::string& line = fixture.input.utterances[r].text;
                // The first kept line loses everything up to its first space, e.g. row 1 loses its
                // opening word; every line here has a space.
                text += r == first ? line.substr(line.find(' ') + 1) : " " + line;
            }
            // Ids are "u" plus the 1-based row number, e.g. passage 0 runs from u2 to u10.
            fixture.answer.passages.push_back({"u" + std::to_string(first + 1), "u" + std::to_string(last + 1), text});
        }
        fixture.answer.summary = "Kept the complete takes.";
        return fixture;
    }
};

void validate(benchmark::State& state) {
    const RoughCutFixture& fixture = RoughCutFixture::shared();
    for (auto _ : state) {
        TextCleanupValidation result = TextCleanupValidator::validate(fixture.answer, fixture.input);
        // An answer that stops validating is reported as an error rather than a time.
        if (!result.sourceTextValid()) state.SkipWithError("the answer did not validate");
        benchmark::DoNotOptimize(result);
    }
}

void build(benchmark::State& state) {
    const RoughCutFixture& fixture = RoughCutFixture::shared();
    for (auto _ : state) {
        TextCleanupApplication result = TextCleanupApplication::build(
            fixture.answer, fixture.input, fixture.review.sequence, fixture.context, fixture.review.rows);
        // All 300 passages must be retained, or the run is reported as an error.
        if (result.retainedPassages != kPassages) state.SkipWithError("a passage was not retained");
        benchmark::DoNotOptimize(result);
    }
}

void lexicalPass(benchmark::State& state) {
    const RoughCutFixture& fixture = RoughCutFixture::shared();
    for (auto _ : state) {
        for (const TakeAnalysisUtterance& row : fixture.input.utterances) {
            // One lexicalForm per row is the floor for both validate and build.
            std::string lexical = TextComparison::lexicalForm(row.text);
            benchmark::DoNotOptimize(lexical);
        }
    }
}

// The namespace-scope pointers make registration happen at static initialisation, and the cut-plan
// benchmarks' main prints the comparisons for these pairs.
const auto* const kValidate =
    benchmark::RegisterBenchmark("TextCleanupValidate/ours", validate)->Unit(benchmark::kMillisecond);
const auto* const kValidateFloor =
    benchmark::RegisterBenchmark("TextCleanupValidate/floor", lexicalPass)->Unit(benchmark::kMillisecond);
const auto* const kBuild =
    benchmark::RegisterBenchmark("TextCleanupBuild/ours", build)->Unit(benchmark::kMillisecond);
const auto* const kBuildFloor =
    benchmark::RegisterBenchmark("TextCleanupBuild/floor", lexicalPass)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace morvane::bench
