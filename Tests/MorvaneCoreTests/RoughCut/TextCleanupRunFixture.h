#pragma once

// A talk for the AI Rough Cut runs, made with the cut-plans builder: on clip
// one two false starts, the whole line (accented and Chinese), another false
// start; on clip two the passage the false start began, over two lines with
// a pause between them. A stand-in provider client answers with whatever the
// test gives it.

#include "MorvaneCoreTests/TakeAnalysis/RepeatedTakesFixture.h"

#include "MorvaneCore/RoughCut/ProjectTextCleanupCoordinator.h"
#include "MorvaneCore/RoughCut/TextCleanupClient.h"

#include <atomic>
#include <functional>
#include <memory>

namespace morvane::test {

class StandInCleanupClient final : public TextCleanupClient {
public:
    using Behaviour = std::function<TextCleanupResponse(const TakeAnalysisInput&, const SaveRaw&)>;

    explicit StandInCleanupClient(Behaviour behaviour) : behaviour_(std::move(behaviour)) {}

    TextCleanupResponse cleanup(const TakeAnalysisInput& input, const SaveRaw& saveRaw) override {
        ++calls;
        return behaviour_(input, saveRaw);
    }

    std::atomic<int> calls{0};

private:
    Behaviour behaviour_;
};

struct TextCleanupRunFixture {
    TextCleanupRunFixture() {
        package.confirmClips({{"one.mov", 10'000'000}, {"two.mov", 10'000'000}});
        one = package.clip("one.mov");
        two = package.clip("two.mov");
        TranscriptionOutput output;
        output.completedClipIDs = {one, two};
        output.utterances = {
            RepeatedTakesFixture::line(one, "Bienvenue", 500'000, 1'000'000),
            RepeatedTakesFixture::line(one, "Bienvenue au", 1'200'000, 1'600'000),
            RepeatedTakesFixture::line(one, "Bienvenue au café, 你好 世界。", 2'000'000, 4'000'000),
            RepeatedTakesFixture::line(one, "Today we cook", 4'500'000, 5'500'000),
            RepeatedTakesFixture::line(two, "Today we cook rice,", 500'000, 2'000'000),
            RepeatedTakesFixture::line(two, "and then we eat.", 2'500'000, 4'000'000),
        };
        package.sealTranscript(output);
        u = package.utteranceIDs();
    }

    // The whole takes, quoted with decomposed accents, other spacing and
    // other Chinese punctuation.
    static TextCleanupResponse wholeTakes() {
        return {{{"u3", "u3", "Bienvenue  au cafe\xCC\x81 \xEF\xBC\x8C \xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x81\xE4\xB8\x96\xE7\x95\x8C\xEF\xBC\x81"},
                 {"u5", "u6", "Today we cook rice \xE2\x80\x94 and then we eat"}},
                "Kept the last complete takes."};
    }

    ProjectTextCleanupCoordinator coordinator(StandInCleanupClient::Behaviour behaviour) {
        client = std::make_shared<StandInCleanupClient>(std::move(behaviour));
        return ProjectTextCleanupCoordinator(package.store(), client);
    }

    std::vector<SQLiteText> row(const std::string& sql, const SQLiteBindings& bindings = {}) const {
        const auto rows = package.rows(sql, bindings);
        return rows.empty() ? std::vector<SQLiteText>{} : rows.front();
    }

    // The run's take-analysis stage: status, error code, evidence.
    std::vector<SQLiteText> stage(const AnalysisRunID& run) const {
        return row("SELECT status, error_code, output_ref_json FROM processing_stage WHERE analysis_run_id = ? AND "
                   "stage_kind = 'take_analysis'",
                   {run.rawValue});
    }

    std::string count(const std::string& table) const { return *row("SELECT COUNT(*) FROM " + table).at(0); }

    TemporaryDirectory folder;
    CutPackageBuilder package{folder.path()};
    SourceClipID one, two;
    std::vector<std::string> u;
    std::shared_ptr<StandInCleanupClient> client;
};

} // namespace morvane::test
