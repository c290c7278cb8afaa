// The take, passage and story-section panels of the review window over the
// real service: each choice is one logged edit, on a creator cut the window
// then shows.

#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"

#include "MorvaneCoreTests/StoryCut/StoryCutFixture.h"
#include "MorvaneCoreTests/TakeAnalysis/LinkedTakeCutsTest.h"
#include "MorvaneMac/Windows/Review/PassageTakeControls.h"
#include "MorvaneMac/Windows/Review/ReviewWorkspace.h"
#include "MorvaneMac/Windows/Review/TakeGroupControls.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMacTests/Review/BuilderClipsInspector.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Flattens the service's playback ranges into file path and source range pairs, the form the
// window's row playback holds, so the two compare directly.
std::vector<std::pair<std::filesystem::path, SourceMediaRange>>
parts(const std::vector<DesktopProjectService::PlaybackRange>& ranges) {
    std::vector<std::pair<std::filesystem::path, SourceMediaRange>> list;
    for (const auto& range : ranges) list.emplace_back(range.file.filePath(), range.range);
    return list;
}

// Pumps events for up to 30 seconds until the window is neither busy nor running a task; returns
// false on timeout so callers can assert on it.
bool settled(TranscriptReviewWindow& window) {
    return QTest::qWaitFor([&] { return !window.isBusy() && !window.isTaskRunning(); }, 30000);
}

// The EXPECTs record a window that failed to settle or to open an edit session without stopping,
// so the caller still gets the window.
std::unique_ptr<TranscriptReviewWindow> openWindow(const std::filesystem::path& package,
                                                   std::shared_ptr<DesktopProjectService> service,
                                                   const test::ScriptedPresenters& presenters) {
    auto window = std::make_unique<TranscriptReviewWindow>(package, std::move(service), presenters.presenters());
    window->refresh();
    EXPECT_TRUE(settled(*window));
    EXPECT_TRUE(window->editSession().has_value());
    return window;
}

// Shows the cut of this id through the picker, as a click would.
bool showCut(TranscriptReviewWindow& window, const CutVariantID& id) {
    // A cut's index in cuts() is used as its picker index, so this relies on the picker listing
    // cuts in that order; returns false when no cut has the id.
    for (size_t i = 0; i < window.cuts().size(); ++i) {
        if (window.cuts()[i].id != id) continue;
        window.cutPicker->setCurrentIndex(static_cast<int>(i));
        window.selectCut();
        return true;
    }
    return false;
}

class TakePanelsWindow : public test::LinkedTakeCutsTest {
protected:
    // Making the fixture's cut the project's current AI clean cut is what opens the window on it,
    // as the first test asserts.
    TakePanelsWindow() { f.package.execute("UPDATE project_state SET current_ai_clean_cut_id = ?", {cut.id.rawValue}); }

    // Reads the first column of the first row, so the query must return at least one row with a
    // non-null value.
    std::string logged(const std::string& sql) const { return *f.package.rows(sql)[0][0]; }
    // Every cut's revision and plan.
    std::string cutsState() const {
        // Any new cut, revision bump or plan hash change alters this one string, which lets a test
        // prove an action changed no cut at all.
        return logged("SELECT COUNT(*) || ':' || SUM(state_revision) || ':' || GROUP_CONCAT(resolved_plan_hash) FROM "
                      "cut_variant");
    }

    // Each test gets its own service over three builder clips and its own scripted presenters.
    std::shared_ptr<DesktopProjectService> service =
        test::builderClipsService({{"one.mov", 10'000'000}, {"two.mov", 10'000'000}, {"three.mov", 5'000'000}});
    test::ScriptedPresenters presenters;
};

// Choosing candidate 1, utterance s[0], over the AI's take 2 must fork a creator cut, relabel the
// group as the user's pick, and log exactly one edit_take_group with s[0] included and s[1]
// excluded.
TEST_F(TakePanelsWindow, PickingTakeOneOfThreeForksACreatorCutWithOneLoggedEdit) {
    auto window = openWindow(f.package.package(), service, presenters);
    ASSERT_EQ(window->selectedCutID(), cut.id);
    TakeGroupControls& takes = *window->takeControls;
    EXPECT_FALSE(takes.isHidden());
    ASSERT_GE(takes.groupPicker->count(), 1);
    EXPECT_EQ(takes.groupPicker->itemText(0).toStdString(), "Group 1 \u00B7 AI picked take 2 of 3");

    takes.groupPicker->setCurrentIndex(0);
    takes.selectGroup();
    takes.candidatePicker->setCurrentIndex(1);
    takes.updateButtons();
    ASSERT_EQ(takes.candidate(), UtteranceID(f.s[0]));

    // "Play take" shows the take's line and plays it as the service gives it.
    takes.playButton->click();
    ASSERT_TRUE(settled(*window));
    ASSERT_NE(window->transcript->selectedRow(), nullptr);
    EXPECT_EQ(window->transcript->selectedRow()->utteranceID, f.s[0]);
    EXPECT_EQ(window->rowPlayback->sources,
              parts(service->reviewPlayback(f.package.package(), f.package.transcript(), "utterance:" + f.s[0])));
    EXPECT_FALSE(window->rowPlayback->sources.empty());

    ASSERT_TRUE(takes.chooseButton->isEnabled());
    takes.chooseButton->click();
    // Choosing starts background work, so the window reports busy at once and results are checked
    // only after it settles.
    EXPECT_TRUE(window->isBusy());
    ASSERT_TRUE(settled(*window));

    const EditingCutSnapshot* shown = window->selectedCut();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->kind, EditingCutKind::creator);
    EXPECT_TRUE(window->cutPicker->currentText().startsWith("Creator Cut"))
        << window->cutPicker->currentText().toStdString();
    EXPECT_EQ(takes.groupPicker->itemText(0).toStdString(), "Group 1 \u00B7 You picked take 1 of 3");
    EXPECT_EQ(logged("SELECT COUNT(*) FROM edit_operation"), "1");
    EXPECT_EQ(logged("SELECT operation_kind FROM edit_operation"), "edit_take_group");
    EXPECT_EQ(shown->utteranceStates.at(UtteranceID(f.s[0])), UtteranceInclusion::included);
    EXPECT_EQ(shown->utteranceStates.at(UtteranceID(f.s[1])), UtteranceInclusion::excluded);
}

TEST_F(TakePanelsWindow, IgnoringASuggestionChangesNoPlanAndBusyDropsRequests) {
    auto window = openWindow(f.package.package(), service, presenters);
    TakeGroupControls& takes = *window->takeControls;
    const std::string before = cutsState();
    ASSERT_EQ(takes.groupPicker->count(), 2);
    takes.groupPicker->setCurrentIndex(1);
    takes.selectGroup();
    ASSERT_NE(takes.suggestion(), nullptr);

    // While busy, a request from a panel is dropped without a word.
    window->refresh();
    ASSERT_TRUE(window->isBusy());
    window->ignoreAlternatives(takes.suggestion()->id);
    window->editGroup(TakeGroupEdit{TakeGroupEdit::Choose{TakeGroupID(group), UtteranceID(f.s[0])}});
    window->playPassage(passage, "no-such-take");
    ASSERT_TRUE(settled(*window));
    EXPECT_TRUE(window->status->text().startsWith("Transcript ready")) << window->status->text().toStdString();
    EXPECT_EQ(takes.groupPicker->count(), 2);

    takes.groupPicker->setCurrentIndex(1);
    takes.selectGroup();
    // Ignoring removes the suggested group from the picker but keeps the AI cut selected, changes
    // no cut's revision or plan and logs no edit.
    takes.ignoreButton->click();
    ASSERT_TRUE(settled(*window));
    EXPECT_EQ(takes.groupPicker->count(), 1);
    EXPECT_EQ(window->selectedCutID(), cut.id);
    EXPECT_EQ(cutsState(), before);
    EXPECT_EQ(logged("SELECT COUNT(*) FROM edit_operation"), "0");
}

TEST_F(TakePanelsWindow, KeepingAPassageTakeAsksWithTheOtherTakesFactsOnly) {
    auto window = openWindow(f.package.package(), service, presenters);
    // Only after stepping to the previous analysis is the passage cut expected among the cuts
    // showCut searches.
    window->previousAnalysisButton->click();
    ASSERT_TRUE(settled(*window));
    ASSERT_TRUE(showCut(*window, passageCut.id));
    PassageTakeControls& passages = *window->passageControls;
    EXPECT_FALSE(passages.isHidden());
    ASSERT_EQ(passages.groupPicker->count(), 1);
    EXPECT_EQ(passages.groupPicker->itemText(0).toStdString(), "Passage 1 \u00B7 3 takes");
    ASSERT_TRUE(passages.choose->isEnabled());
    passages.play->click();
    ASSERT_TRUE(settled(*window));
    EXPECT_EQ(window->rowPlayback->sources, parts(service->passagePlayback(f.package.package(), *window->selectedCut(),
                                                                         passage, passages.candidate()->id)));
    EXPECT_FALSE(window->rowPlayback->sources.empty());

    // Alerts are answered 1001 then 1000 in turn: the first click leaves nothing running, the
    // second goes on to a creator cut with one logged edit; the first alert's text ends with the
    // other take's fact.
    presenters.alerts->answers = {1001, 1000};
    passages.choose->click();
    EXPECT_FALSE(window->isBusy());
    passages.choose->click();
    ASSERT_EQ(presenters.alerts->shown.size(), 2u);
    EXPECT_TRUE(presenters.alerts->shown[0].informative.endsWith("\n\nadds slowly"))
        << presenters.alerts->shown[0].informative.toStdString();
    ASSERT_TRUE(settled(*window));
    ASSERT_NE(window->selectedCut(), nullptr);
    EXPECT_EQ(window->selectedCut()->kind, EditingCutKind::creator);
    EXPECT_EQ(logged("SELECT COUNT(*) FROM edit_operation"), "1");
}

class TakePanelsStory : public test::StoryCutFixture {
protected:
    // Orders by created_at so the test checks both which kinds were logged and their sequence.
    std::vector<std::string> kinds() const {
        std::vector<std::string> result;
        for (const auto& row : package.rows("SELECT operation_kind FROM edit_operation ORDER BY created_at")) {
            result.push_back(*row[0]);
        }
        return result;
    }

    // Two builder clips of 300 and 160 seconds back the story cut fixture.
    std::shared_ptr<DesktopProjectService> service =
        test::builderClipsService({{"a.mov", test::seconds(300)}, {"b.mov", test::seconds(160)}});
    test::ScriptedPresenters presenters;
};

// Restoring section 1, a 60.0s proposed removal, forks a creator cut; on it the same section can
// then be removed, and the log holds restore then remove in that order.
TEST_F(TakePanelsStory, ASectionRestoredThenRemovedLogsBothKinds) {
    const StoryCutSnapshot story = completeStoryCut(store, at(), begin().runID, proposal());
    auto window = openWindow(at(), service, presenters);
    ASSERT_TRUE(showCut(*window, story.cut.id));
    EXPECT_FALSE(window->storySection->isHidden());
    // The story cut must offer seven sections; section 0 starts as a proposed removal, so only
    // Restore is enabled.
    ASSERT_EQ(window->sectionPicker->count(), 7);
    EXPECT_EQ(window->sectionPicker->itemText(0).toStdString(), "Section 1 \u00B7 Proposed removal \u00B7 60.0s");
    window->sectionPicker->setCurrentIndex(0);
    window->selectStorySection();
    EXPECT_TRUE(window->storyDetails->text().endsWith("\nOne")) << window->storyDetails->text().toStdString();
    ASSERT_TRUE(window->restoreSectionButton->isEnabled());
    EXPECT_FALSE(window->removeSectionButton->isEnabled());

    window->restoreSectionButton->click();
    ASSERT_TRUE(settled(*window));
    ASSERT_NE(window->selectedCut(), nullptr);
    EXPECT_EQ(window->selectedCut()->kind, EditingCutKind::creator);
    // Section 0 is chosen again on the new creator cut, where it is kept and so can now be
    // removed.
    window->sectionPicker->setCurrentIndex(0);
    window->selectStorySection();
    ASSERT_TRUE(window->removeSectionButton->isEnabled());
    window->removeSectionButton->click();
    ASSERT_TRUE(settled(*window));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"restore_story_section", "remove_story_section"}));
}

} // namespace
} // namespace morvane
