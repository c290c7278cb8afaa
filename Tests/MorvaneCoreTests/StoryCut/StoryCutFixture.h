#pragma once

// A real package with a 400 s AI clean cut to shorten. Clip a (300 s, its
// transcript coverage "complete") holds lines U0..U8, clip b (160 s, coverage
// "unresolved") U9 and U10:
//   U0 0-20 "Opening / hello"  U1 20-80   U2 80-140 (corrected before the cut)
//   gap 140-150                U3 150-200 U4 200-260 U5 260-270
//   U6 270-280 with the protected span "K" at 274-276 inside it
//   U7 280-288, gap 288-290, U8 290-300; U9 b 0-40; U10 b 40-100.
// An earlier clean cut opens corrections; the clean run after it carries the
// correction revision, and its cut, the current one, leaves out U10
// (a 0-300, b 0-40, b 100-160) and holds an applied take selection link.
// The proposal below applies S1, S2 and S4 against the standard target and
// leaves S3 (below the minimum), S5 (protected span), S6 (keeps non-speech)
// and S7 (incomplete clip).

#include "MorvaneCoreTests/Editing/CreatorEditTestSupport.h"

#include "MorvaneCore/StoryCut/ProjectPackageStore+StoryCut.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <string>
#include <vector>

namespace morvane::test {

constexpr int64_t seconds(int64_t value) { return value * 1'000'000; }

class StoryCutFixture : public ::testing::Test {
protected:
    StoryCutFixture() {
        package.confirmClips({{"a.mov", seconds(300)}, {"b.mov", seconds(160)}});
        a = package.clip("a.mov");
        b = package.clip("b.mov");
        TranscriptionOutput output;
        output.completedClipIDs = {a, b};
        const auto line = [](const SourceClipID& clip, int64_t start, int64_t end, std::string text) {
            return TranscriptionUtterance{
                clip, text, seconds(start), seconds(end), {{text, seconds(start), seconds(end), std::nullopt, {}}}, {}};
        };
        output.utterances = {line(a, 0, 20, "Opening / hello"), line(a, 20, 80, "One"),    line(a, 80, 140, "Two"),
                             line(a, 150, 200, "Three"),         line(a, 200, 260, "Four"), line(a, 260, 270, "Five"),
                             line(a, 270, 280, "Six"),           line(a, 280, 288, "Seven"), line(a, 290, 300, "Eight"),
                             line(b, 0, 40, "Nine"),             line(b, 40, 100, "Ten")};
        package.sealTranscript(output);
        package.execute("UPDATE transcript_clip_coverage SET status = 'unresolved' WHERE source_clip_id = ?",
                        {b.rawValue});
        for (const std::string& id : package.utteranceIDs()) U.emplace_back(id);
        package.addContextSpan("K", R(a.rawValue, seconds(274), seconds(276)), true);
        // Corrections open once the transcript has an AI cut.
        package.addCleanCut(package.addAnalysisRun());
        correction = *saveTranscriptCorrection(package.store(), package.package(), package.transcript(), std::nullopt,
                                               U[2], "第二段 / two");
        run = package.addAnalysisRun("clean_analysis", std::nullopt, correction.rawValue);
        clean = package.addCleanCut(run, {{"rec", "cand", std::nullopt, {U[10].rawValue}, true}});
        takeSelection = package.addTakeSelection(run, clean.id, {U[9].rawValue, U[10].rawValue});
        session = package.addEditSession();
    }

    const std::filesystem::path& at() const { return package.package(); }

    static StoryConfiguration configuration() { return {"story-1", "fake", "story-model"}; }

    StorySectionProposal section(std::vector<size_t> lines, std::string reason, bool coherent = true) const {
        StorySectionProposal result;
        for (size_t line : lines) result.utteranceIDs.push_back(U[line]);
        result.reason = std::move(reason);
        result.preservesCoherence = coherent;
        return result;
    }

    StoryCutProposal proposal() const {
        return {{section({1}, "Aside one"), section({2}, "Aside two"), section({3, 4}, "Long digression"),
                 section({5}, "Short aside"), section({6}, "Protected"), section({7, 8}, "Pause between"),
                 section({9}, "Uncertain clip")},
                "Tightened the middle."};
    }

    StoryCutInput begin(const StoryTargetRange& target = StoryTargetRange::standard()) const {
        return beginStoryCut(store, at(), clean.id, target, configuration());
    }

    int64_t count(const std::string& table) const {
        return *parseInt64(*package.rows("SELECT COUNT(*) FROM " + table).at(0).at(0));
    }
    // The tables a completion writes, counted.
    std::vector<int64_t> storedCounts() const {
        std::vector<int64_t> result;
        for (const char* table : {"cut_variant", "cut_variant_segment", "cut_variant_recommendation",
                                  "ai_recommendation", "recommendation_target_utterance",
                                  "recommendation_review_state"}) {
            result.push_back(count(table));
        }
        return result;
    }
    SQLiteText storyPointer() const {
        return package.rows("SELECT current_ai_story_cut_id FROM project_state").at(0).at(0);
    }
    // status, error_code, progress and output_ref_json of the run's stage.
    std::vector<SQLiteText> stage(const AnalysisRunID& storyRun) const {
        return package
            .rows("SELECT status, error_code, progress, output_ref_json FROM processing_stage WHERE analysis_run_id = ?",
                  {storyRun.rawValue})
            .at(0);
    }

    TemporaryDirectory folder;
    CutPackageBuilder package{folder.path()};
    ProjectPackageStore store{embeddedMigrationSource(), tickingClock()};
    SourceClipID a, b;
    std::vector<UtteranceID> U;
    TranscriptCorrectionRevisionID correction;
    AnalysisRunID run;
    CutFixtureCut clean;
    std::string takeSelection;
    EditSessionID session;
};

} // namespace morvane::test
