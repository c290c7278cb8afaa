#pragma once

// A small talk for the review, correction and analysis-run tests, made with
// the cut-plans builder: clips a (5 s), x (excluded), b (4 s, no speech), c
// (3 s) and d (3 s, never transcribed). u0 and u1 are two takes of one line
// on a, u0 with a word of unknown timing; u2 is on c. A shown span on a and a
// hidden one on b are written by SQL, as nothing writes spans yet.
// `addCleanCut` adds a sealed clean analysis whose AI cut keeps the later
// take u1 through an applied take selection over u1 and u0.

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Foundation/Error.h"
#include "Support/CutPackageBuilder.h"
#include "Support/TestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace morvane::test {

// The error id of what `body` throws, or "" when it returns.
inline std::string errorIDOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& error) {
        return error.errorID();
    }
    return "";
}

struct ReviewPackageFixture {
    explicit ReviewPackageFixture(bool seal = true) {
        package.confirmClips({{"a.mov", 5'000'000},
                              {"x.mov", 5'000'000, false},
                              {"b.mov", 4'000'000},
                              {"c.mov", 3'000'000},
                              {"d.mov", 3'000'000}});
        a = package.clip("a.mov");
        b = package.clip("b.mov");
        c = package.clip("c.mov");
        d = package.clip("d.mov");
        x = package.clip("x.mov");
        if (seal) sealTranscript();
    }

    void sealTranscript() {
        using Kind = TranscriptionWord::Kind;
        TranscriptionOutput output;
        output.completedClipIDs = {a, b, c};
        output.utterances = {
            {a, "Hello there", 500'000, 1'500'000,
             {{"Hello", 500'000, 1'000'000, std::nullopt, Kind::word},
              {"there", 1'000'000, 1'500'000, std::nullopt, Kind::unknown}},
             {}},
            {a, "Hello there", 2'000'000, 3'000'000,
             {{"Hello", 2'000'000, 2'500'000, std::nullopt, Kind::word},
              {"there", 2'500'000, 3'000'000, std::nullopt, Kind::word}},
             {}},
            {c, "Next part", 1'000'000, 2'000'000,
             {{"Next", 1'000'000, 1'500'000, std::nullopt, Kind::word},
              {"part", 1'500'000, 2'000'000, std::nullopt, Kind::filler}},
             {}},
        };
        transcript = package.sealTranscript(output);
        u = package.utteranceIDs();
        package.addContextSpan("span-a", {a, 3'500'000, 4'000'000}, true);
        package.addContextSpan("span-b", {b, 0, 1'000'000}, false);
    }

    void addCleanCut() {
        run = package.addAnalysisRun();
        cut = package.addCleanCut(run, {{"rec", "cand", u[1], {u[0]}, true}});
        package.addTakeSelection(run, cut.id, {u[1], u[0]});
    }

    // For rows that point at records of another project or session, which
    // the foreign keys would refuse.
    void executeWithoutForeignKeys(const std::string& sql, const SQLiteBindings& bindings = {}) const {
        package.executeWithoutForeignKeys(sql, bindings);
    }

    std::string count(const std::string& table) const {
        return *package.rows("SELECT COUNT(*) FROM " + table)[0][0];
    }

    TemporaryDirectory folder;
    CutPackageBuilder package{folder.path()};
    SourceClipID a, b, c, d, x;
    TranscriptVersionID transcript;
    std::vector<std::string> u;
    AnalysisRunID run;
    CutFixtureCut cut;
};

} // namespace morvane::test
