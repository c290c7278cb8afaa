#pragma once

#include "MorvaneCoreTests/TakeAnalysis/RepeatedTakesFixture.h"

#include <gtest/gtest.h>

namespace morvane::test {

// An AI cut of the pair run keeping the sentence's second take, linked to the
// applied selection and the open suggestion, and an AI cut of a passage run
// linked to its passage (links stay within a cut's own run).
class LinkedTakeCutsTest : public ::testing::Test {
protected:
    LinkedTakeCutsTest() {
        pairRun = f.begin(false);
        completeTakeAnalysis(f.package.store(), f.package.package(), pairRun, {f.sentenceSelection(), f.lineSuggestion()});
        passageRun = f.begin(true);
        completeTakeAnalysis(f.package.store(), f.package.package(), passageRun, {f.passage(2)});
        selection = recommendation(pairRun, 0);
        suggestion = recommendation(pairRun, 1);
        passage = recommendation(passageRun, 0);
        chosen = *f.package.rows("SELECT id FROM take_group_candidate WHERE utterance_id = ?", {f.s[1]})[0][0];
        group = *f.package.rows("SELECT take_group_id FROM ai_recommendation WHERE id = ?", {selection})[0][0];
        cut = f.package.addCleanCut(pairRun, {{selection, chosen, f.s[1], {f.s[0], f.s[2]}, true}});
        f.package.linkRecommendation(cut.id, selection, "applied", chosen);
        f.package.linkRecommendation(cut.id, suggestion, "not_applied");
        passageCut = f.package.addCleanCut(passageRun);
        f.package.linkRecommendation(passageCut.id, passage, "not_applied");
    }

    std::string recommendation(const AnalysisRunID& run, int ordinal) const {
        return *f.package.rows("SELECT id FROM ai_recommendation WHERE analysis_run_id = ? AND recommendation_ordinal = ?",
                               {run.rawValue, std::to_string(ordinal)})[0][0];
    }

    RepeatedTakesFixture f;
    AnalysisRunID pairRun, passageRun;
    std::string selection, suggestion, passage, chosen, group;
    CutFixtureCut cut, passageCut;
};

} // namespace morvane::test
