#pragma once

// A real package for creator edits: clips a (10 s) and b (6 s); utterances
// A 1-2 s, B 3-4 s and C 6-7 s on a and D 3-4 s on b; shown non-speech spans
// "G" on a at 4.5-5.5 s between B and C and "P" on b at 1-3 s; a sealed clean
// run whose AI cut keeps both clips whole; an open edit session. Its store's clock ticks one
// millisecond per reading, so every edit has its own stamp.

#include "MorvaneCoreTests/Editing/CutPlanTestSupport.h"

#include "MorvaneCore/Editing/CreatorCutPersistence.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Package/MigrationSource.h"
#include "Support/CutPackageBuilder.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace morvane::test {

inline Clock tickingClock() {
    auto ticks = std::make_shared<std::atomic<int64_t>>(0);
    const Timestamp start = *ProjectDateCodec::date("2026-03-14T13:00:00.000Z");
    return [ticks, start] { return start + std::chrono::milliseconds(ticks->fetch_add(1)); };
}

class CreatorEditFixture : public ::testing::Test {
protected:
    CreatorEditFixture() {
        package.confirmClips({{"a.mov", 10'000'000}, {"b.mov", 6'000'000}});
        a = package.clip("a.mov");
        b = package.clip("b.mov");
        TranscriptionOutput output;
        output.completedClipIDs = {a, b};
        const auto utterance = [](const SourceClipID& clip, int64_t start, int64_t end, std::string text) {
            return TranscriptionUtterance{clip, text, start, end, {{text, start, end, std::nullopt, {}}}, {}};
        };
        output.utterances = {utterance(a, 1'000'000, 2'000'000, "A"), utterance(a, 3'000'000, 4'000'000, "B"),
                             utterance(a, 6'000'000, 7'000'000, "C"), utterance(b, 3'000'000, 4'000'000, "D")};
        package.sealTranscript(output);
        const auto ids = package.utteranceIDs();
        A = UtteranceID(ids[0]);
        B = UtteranceID(ids[1]);
        C = UtteranceID(ids[2]);
        D = UtteranceID(ids[3]);
        package.addContextSpan("G", R(a.rawValue, 4'500'000, 5'500'000), true);
        package.addContextSpan("P", R(b.rawValue, 1'000'000, 3'000'000), true);
        run = package.addAnalysisRun();
        ai = package.addCleanCut(run);
        session = package.addEditSession();
    }

    const std::filesystem::path& at() const { return package.package(); }

    int64_t count(const std::string& table) const {
        return *parseInt64(*package.rows("SELECT COUNT(*) FROM " + table).at(0).at(0));
    }
    SQLiteText currentCreatorCut() const {
        return package.rows("SELECT current_creator_cut_id FROM project_state").at(0).at(0);
    }
    std::string sqlite3(const std::string& sql) const {
        std::string output;
        runCommand("sqlite3 '" + (at() / "state.sqlite").string() + "' \"" + sql + "\"", &output);
        return output;
    }
    std::string planHash(const CutVariantID& cut) const {
        return *package.rows("SELECT resolved_plan_hash FROM cut_variant WHERE id = ?", {cut.rawValue}).at(0).at(0);
    }

    // Removes or keeps one utterance of the cut as it is stored now.
    EditingCutSnapshot setIncluded(const EditingCutSnapshot& cut, const UtteranceID& utterance, bool included) {
        return setUtteranceIncluded(store, at(), cut.id, cut.revision, currentID(), utterance, included, session);
    }
    std::optional<CutVariantID> currentID() const {
        const SQLiteText current = currentCreatorCut();
        return current ? std::optional(CutVariantID(*current)) : std::nullopt;
    }
    EditingCutSnapshot aiSnapshot() const { return editingCut(store, at(), ai.id); }

    TemporaryDirectory folder;
    CutPackageBuilder package{folder.path()};
    ProjectPackageStore store{embeddedMigrationSource(), tickingClock()};
    SourceClipID a, b;
    UtteranceID A, B, C, D;
    AnalysisRunID run;
    CutFixtureCut ai;
    EditSessionID session;
};

} // namespace morvane::test
