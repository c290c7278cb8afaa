#pragma once

// A talk with known repeated takes, made with the cut-plans builder: on clip
// one (10 s) a sentence said three times, s[0..2], the second take whole; on
// clip two (10 s) and three (5 s) a two-utterance passage said three times,
// p[0..5] as takes (p0 p1), (p2 p3), (p4 p5), the last take running from
// 8,000,000-10,000,000 µs on clip two into 0-1,500,000 µs on clip three.

#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"
#include "MorvaneCoreTests/Transcription/ReviewPackageFixture.h"

#include <iterator>
#include <sstream>

namespace morvane::test {

struct RepeatedTakesFixture {
    RepeatedTakesFixture() {
        package.confirmClips({{"one.mov", 10'000'000}, {"two.mov", 10'000'000}, {"three.mov", 5'000'000}});
        one = package.clip("one.mov");
        two = package.clip("two.mov");
        three = package.clip("three.mov");
        TranscriptionOutput output;
        output.completedClipIDs = {one, two, three};
        output.utterances = {
            line(one, "Welcome back to the kitchen", 500'000, 2'000'000),
            line(one, "Welcome back to the kitchen", 2'500'000, 4'500'000),
            line(one, "Welcome back to the kitchen", 5'000'000, 6'500'000),
            line(two, "First we mix the flour", 500'000, 2'000'000),
            line(two, "then we add the water", 2'200'000, 3'500'000),
            line(two, "First we mix the flour", 4'000'000, 5'500'000),
            line(two, "then we add water slowly", 5'700'000, 7'000'000),
            line(two, "First we mix the flour", 8'000'000, 10'000'000),
            line(three, "then we add the water", 0, 1'500'000),
        };
        package.sealTranscript(output);
        const std::vector<std::string> ids = package.utteranceIDs();
        s.assign(ids.begin(), ids.begin() + 3);
        p.assign(ids.begin() + 3, ids.end());
    }

    // Evenly timed words.
    static TranscriptionUtterance line(const SourceClipID& clip, const std::string& text, int64_t start, int64_t end) {
        std::istringstream stream(text);
        std::vector<std::string> words{std::istream_iterator<std::string>(stream), {}};
        TranscriptionUtterance utterance{clip, text, start, end, {}, {}};
        const int64_t step = (end - start) / static_cast<int64_t>(words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            const int64_t wordStart = start + step * static_cast<int64_t>(i);
            utterance.words.push_back({words[i], wordStart, i + 1 == words.size() ? end : wordStart + step,
                                       std::nullopt, TranscriptionWord::Kind::word});
        }
        return utterance;
    }

    static TakeAnalysisConfiguration configuration(bool passages) {
        return {"take-analysis-v1", "openai", "gpt-test", 3, 1, 0.5, 0.9,
                passages ? std::optional(true) : std::nullopt};
    }

    AnalysisRunID begin(bool passages) const {
        return beginTakeAnalysis(package.store(), package.package(), configuration(passages), {}).runID;
    }

    // The sentence's three takes, the second kept: an automatic selection.
    TakeHypothesis sentenceSelection() const {
        return {s, s[1], 1.0, TakeProgression::none, 0.92, "The same sentence three times.", std::nullopt};
    }

    // Two takes of the passage's first line: a suggestion.
    TakeHypothesis lineSuggestion() const {
        return {{p[0], p[2]}, p[2], 0.8, TakeProgression::uncertain, 0.7, "The first line again.", std::nullopt};
    }

    // The passage's three takes with `preferred`.
    TakeHypothesis passage(std::optional<int64_t> preferred) const {
        PassageTakeProposal proposal{{{p[0], p[1], {}, std::nullopt, std::nullopt},
                                      {p[2], p[3], {"adds slowly"}, std::nullopt, std::nullopt},
                                      {p[4], p[5], {}, std::nullopt, std::nullopt}},
                                     preferred};
        return {p, std::nullopt, 0.85, TakeProgression::none, 0.8, "The recipe start three times.", proposal};
    }

    TemporaryDirectory folder;
    CutPackageBuilder package{folder.path()};
    SourceClipID one, two, three;
    std::vector<std::string> s, p;
};

} // namespace morvane::test
