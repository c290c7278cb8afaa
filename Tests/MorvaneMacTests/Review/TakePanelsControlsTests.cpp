// The take-group and repeated-passage panels on their own: what they list,
// what they enable and the one request each click makes.

#include "MorvaneMac/Windows/AlertDialog.h"
#include "MorvaneMac/Windows/Review/PassageTakeControls.h"
#include "MorvaneMac/Windows/Review/TakeGroupControls.h"

#include "MorvaneMacTests/Support/ScriptedPresenters.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "MorvaneMacTests/Review/TranscriptTableFixture.h"

#include <gtest/gtest.h>

#include <variant>

namespace morvane {
namespace {

using testing_review::spokenLine;

// Lists a picker's item texts in order, placeholder included.
std::vector<std::string> entries(const QComboBox* box) {
    std::vector<std::string> texts;
    for (int i = 0; i < box->count(); ++i) texts.push_back(box->itemText(i).toStdString());
    return texts;
}

// Short form for building utterance ids in the fixtures.
UtteranceID u(const char* id) { return UtteranceID(id); }

class TakePanelsGroupControls : public ::testing::Test {
protected:
    TakePanelsGroupControls() {
        // "c" has no row, "e" cannot play.
        rows = {spokenLine("a", "Welcome back to the kitchen, everyone who is watching this morning."),
                spokenLine("b", "Welcome back"), spokenLine("d", "First"), spokenLine("e", "First again", false),
                spokenLine("f", "Then"), spokenLine("g", "Then again")};
        // Each group names its takes and its preferred take, a for g1 and d for g2; both flags are
        // left false.
        TakeGroupSnapshot first{TakeGroupID("g1"), {u("a"), u("b"), u("c")}, u("a"), false, false};
        TakeGroupSnapshot second{TakeGroupID("g2"), {u("d"), u("e")}, u("d"), false, false};
        review.groups = {first, second};
        // The same raw id as a group: only the kind tells them apart.
        review.possibleAlternatives = {{PossibleAlternativesID("g1"), {u("f"), u("g"), u("b")}, false}};
        // Each panel request is recorded, so tests can check what a single click sent.
        takes.onEdit = [this](const TakeGroupEdit& edit) { edits.push_back(edit); };
        takes.onIgnore = [this](const PossibleAlternativesID& id) { ignored.push_back(id.rawValue); };
        takes.onExpand = [this](const TakeGroupID& id) { expanded.push_back(id.rawValue); };
        takes.onPlay = [this](const UtteranceID& id) { played.push_back(id.rawValue); };
    }

    // As the pickers' `activated` would.
    void chooseEntry(int entry, int take) {
        // Setting an index does not emit activated, so the panel's handlers are called by hand:
        // selectGroup refills the take picker for the entry, and updateButtons follows the take.
        takes.groupPicker->setCurrentIndex(entry);
        takes.selectGroup();
        takes.candidatePicker->setCurrentIndex(take);
        takes.updateButtons();
    }

    // Order: expand, play, choose, confirm, ignore, add, remove.
    std::vector<bool> buttons() const {
        return {takes.expandButton->isEnabled(), takes.playButton->isEnabled(), takes.chooseButton->isEnabled(),
                takes.confirmButton->isEnabled(), takes.ignoreButton->isEnabled(), takes.addButton->isEnabled(),
                takes.removeButton->isEnabled()};
    }

    test::ScriptedPresenters presenters;
    TakeGroupControls takes{presenters.alerts};
    std::vector<TranscriptReviewRow> rows;
    TakeGroupReviewSnapshot review;
    std::vector<TakeGroupEdit> edits;
    std::vector<std::string> ignored, expanded, played;
};

TEST_F(TakePanelsGroupControls, TakeGroupsListGroupsThenSuggestionsAndEnableByTheSelectedTake) {
    // Without a review: nothing to choose, nothing enabled.
    EXPECT_EQ(takes.groupPicker->count(), 0);
    EXPECT_FALSE(takes.groupPicker->isEnabled());
    EXPECT_EQ(entries(takes.candidatePicker), std::vector<std::string>{"Choose a take\u2026"});
    EXPECT_FALSE(takes.candidatePicker->isEnabled());
    EXPECT_EQ(buttons(), std::vector<bool>(7, false));

    // Groups come first and then suggestions, each numbered within its kind; the take picker
    // starts at its placeholder.
    takes.load(review, rows);
    EXPECT_EQ(entries(takes.groupPicker),
              (std::vector<std::string>{"Group 1 \u00B7 AI picked take 1 of 3", "Group 2 \u00B7 AI picked take 1 of 2",
                                        "Possible alternatives 1 \u00B7 3 takes"}));
    // The first group's takes: 45 characters of a long line, "Line" without a row.
    EXPECT_EQ(entries(takes.candidatePicker),
              (std::vector<std::string>{"Choose a take\u2026", "Take 1: Welcome back to the kitchen, everyone who is ",
                                        "Take 2: Welcome back", "Take 3: Line"}));
    //                     expand play  choose confirm ignore add   remove
    EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false, false, false, false, false}));

    // Take indices count the placeholder as 0, so take 2 of entry 0 is b.
    const struct {
        int entry, take;
        std::optional<UtteranceID> selectedLine;
        std::vector<bool> enabled;
    } cases[] = {
        {0, 2, std::nullopt, {true, true, true, false, false, false, true}},
        // A take without a row cannot play but can leave the group.
        {0, 3, std::nullopt, {true, false, false, false, false, false, true}},
        // A take whose row cannot play.
        {1, 2, u("b"), {true, false, false, false, false, true, true}},
        // A suggestion that cannot be confirmed can still be ignored.
        {2, 1, u("a"), {false, true, false, false, true, false, false}},
    };
    // Each case sets the selected line first because add depends on it: a selected line not
    // already in the group, such as b for g2, enables add.
    for (const auto& c : cases) {
        takes.selectedUtterance = c.selectedLine;
        chooseEntry(c.entry, c.take);
        EXPECT_EQ(buttons(), c.enabled) << c.entry << "/" << c.take;
    }

    // A busy panel disables both pickers and every button, whatever is selected.
    takes.busy = true;
    takes.updateButtons();
    EXPECT_FALSE(takes.groupPicker->isEnabled());
    EXPECT_FALSE(takes.candidatePicker->isEnabled());
    EXPECT_EQ(buttons(), std::vector<bool>(7, false));
}

TEST_F(TakePanelsGroupControls, TakeGroupRequestsCarryTheChosenGroupAndTake) {
    takes.load(review, rows);
    // f comes from the suggestion and is the line that add will put into the group.
    takes.selectedUtterance = u("f");

    // Take 2 of g1 is b, which is not the preferred a.
    chooseEntry(0, 2);
    takes.chooseButton->click();
    takes.playButton->click();
    takes.expandButton->click();
    takes.addButton->click();
    // Not the preferred take: removed at once, no question.
    takes.removeButton->click();
    EXPECT_TRUE(presenters.alerts->shown.empty());
    // Entry 2 is the suggestion, whose ignore goes through onIgnore rather than onEdit.
    chooseEntry(2, 1);
    takes.ignoreButton->click();

    // Play, expand and ignore have their own callbacks, so only choose, add and remove appear as
    // edits, in click order.
    ASSERT_EQ(edits.size(), 3u);
    const auto* choose = std::get_if<TakeGroupEdit::Choose>(&edits[0].value);
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(choose->group.rawValue, "g1");
    EXPECT_EQ(choose->preferred.rawValue, "b");
    const auto* add = std::get_if<TakeGroupEdit::Add>(&edits[1].value);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->member.rawValue, "f");
    const auto* remove = std::get_if<TakeGroupEdit::Remove>(&edits[2].value);
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->member.rawValue, "b");
    EXPECT_FALSE(remove->replacement.has_value());
    EXPECT_EQ(played, std::vector<std::string>{"b"});
    EXPECT_EQ(expanded, std::vector<std::string>{"g1"});
    // The suggestion is reported by its raw id, which matches g1's.
    EXPECT_EQ(ignored, std::vector<std::string>{"g1"});
}

TEST_F(TakePanelsGroupControls, RemovingThePreferredTakeOfThreeAsksWhichToPreferInstead) {
    takes.load(review, rows);
    std::vector<std::string> offered;
    int choice = 0;
    // The scripted alert records the accessory list it was shown and picks the entry at choice
    // before it answers.
    presenters.alerts->onShow = [&](const AlertRequest& request) {
        auto* list = qobject_cast<QComboBox*>(request.accessory);
        ASSERT_NE(list, nullptr);
        offered = entries(list);
        list->setCurrentIndex(choice);
    };
    // Take 1 of g1 is a, the preferred take of three.
    chooseEntry(0, 1);

    // "Remove take" on the placeholder, then "Cancel" on a take: nothing sent.
    takes.removeButton->click();
    choice = 2;
    // Answers count from 1000 for the first button, so 1001 is Cancel.
    presenters.alerts->answers = {1001};
    takes.removeButton->click();
    EXPECT_TRUE(edits.empty());
    ASSERT_EQ(presenters.alerts->shown.size(), 2u);
    EXPECT_EQ(presenters.alerts->shown[0].message.toStdString(), "Which take should be preferred instead?");
    EXPECT_EQ(presenters.alerts->shown[0].buttons, (QStringList{"Remove take", "Cancel"}));
    // The list leaves out a, the take being removed, and shows c, which has no row, as Line.
    EXPECT_EQ(offered, (std::vector<std::string>{"Choose the take to prefer instead\u2026", "Take 1: Welcome back",
                                                 "Take 2: Line"}));

    // choice still picks entry 2, which is c, and this time the alert confirms, so one Remove with
    // c as the replacement is sent.
    takes.removeButton->click();
    ASSERT_EQ(edits.size(), 1u);
    const auto* remove = std::get_if<TakeGroupEdit::Remove>(&edits[0].value);
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->member.rawValue, "a");
    EXPECT_EQ(remove->replacement, u("c"));

    // The preferred take of a two-take group goes without a question.
    chooseEntry(1, 1);
    takes.removeButton->click();
    // Still three alerts, so this removal showed none.
    EXPECT_EQ(presenters.alerts->shown.size(), 3u);
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_FALSE(std::get<TakeGroupEdit::Remove>(edits[1].value).replacement.has_value());
}

TEST_F(TakePanelsGroupControls, ReloadKeepsTheEntryOfTheSameKindAndIDAndReturnsToThePlaceholder) {
    takes.load(review, rows);
    // Entry 2 is the suggestion, and its take 2 is g.
    chooseEntry(2, 2);
    TakeGroupReviewSnapshot reordered = review;
    std::swap(reordered.groups[0], reordered.groups[1]);
    // Swapping the groups leaves the suggestion last, so it is found again at index 2 by kind and
    // id, and the take picker goes back to its placeholder.
    takes.load(reordered, rows);
    EXPECT_EQ(takes.groupPicker->currentIndex(), 2);
    ASSERT_NE(takes.suggestion(), nullptr);
    EXPECT_EQ(takes.candidatePicker->currentIndex(), 0);

    // The suggestion is gone: the group with its raw id does not stand in.
    reordered.possibleAlternatives.clear();
    takes.load(reordered, rows);
    // It falls back to the first entry, which in the reordered list is g2.
    EXPECT_EQ(takes.groupPicker->currentIndex(), 0);
    ASSERT_NE(takes.group(), nullptr);
    EXPECT_EQ(takes.group()->id.rawValue, "g2");

    // In the reordered list, entry 1 is g1.
    chooseEntry(1, 1);
    takes.load(review, rows);
    // g1 is found again at its new index, 0, with no take chosen.
    EXPECT_EQ(takes.group()->id.rawValue, "g1");
    EXPECT_FALSE(takes.candidate().has_value());
}

class TakePanelsPassageControls : public ::testing::Test {
protected:
    TakePanelsPassageControls() {
        // p4 cannot play, so no take that holds it can play.
        rows = {spokenLine("p0", "First we mix the flour"), spokenLine("p1", "then we add the water"),
                spokenLine("p2", "First we mix the flour"), spokenLine("p3", "then we add water slowly"),
                spokenLine("p4", "First we mix", false)};
        PassageGroupSnapshot recipe;
        recipe.id = "recipe";
        // Each candidate gives an id, its lines, its unique facts and its source ranges; only t1
        // has a range.
        recipe.candidates = {{"t1", {"p0", "p1"}, {}, {{SourceClipID("c"), 0, 2'999'999}}},
                             {"t2", {"p2", "p3"}, {"adds slowly", "uses warm water"}, {}},
                             {"t3", {"p4"}, {"short"}, {}}};
        // Zero-based, so the details name Take 2 as the intended take.
        recipe.preferredCandidate = 1;
        recipe.reason = "The recipe start three times.";
        recipe.withholdingReasons = {"Review required.", "Facts differ."};
        // Shown in the details as 90s.
        recipe.potentialSpeechRemovalUS = 90'500'000;
        PassageGroupSnapshot other;
        other.id = "other";
        // o1 has no lines at all.
        other.candidates = {{"o1", {}, {}, {}}, {"o2", {"p0"}, {}, {}}};
        passages = {recipe, other};
        panel.onEdit = [this](const TakeGroupEdit& edit) { edits.push_back(edit); };
        panel.onPlay = [this](const std::string& group, const std::string& take) {
            played.push_back(group + "/" + take);
        };
    }

    // As in the group panel, setting indices emits nothing, so selectGroup and update are called
    // by hand; the passage take picker has no placeholder.
    void choose(int passage, int take) {
        panel.groupPicker->setCurrentIndex(passage);
        panel.selectGroup();
        panel.candidatePicker->setCurrentIndex(take);
        panel.update();
    }

    // edits.at and std::get throw if the edit is missing or of another kind.
    const TakeGroupEdit::ChoosePassage& choice(size_t index) {
        return std::get<TakeGroupEdit::ChoosePassage>(edits.at(index).value);
    }

    test::ScriptedPresenters presenters;
    PassageTakeControls panel{presenters.alerts};
    std::vector<TranscriptReviewRow> rows;
    std::vector<PassageGroupSnapshot> passages;
    std::vector<TakeGroupEdit> edits;
    std::vector<std::string> played;
};

TEST_F(TakePanelsPassageControls, ListsPassagesAndTakesAndDescribesTheSelectedTake) {
    // An empty panel counts zero of everything.
    EXPECT_EQ(panel.summary->text().toStdString(),
              "0 automatic passage cuts \u00B7 0s saved automatically \u00B7 0 suggestions for review");
    EXPECT_FALSE(panel.groupPicker->isEnabled());
    EXPECT_FALSE(panel.candidatePicker->isEnabled());
    EXPECT_FALSE(panel.play->isEnabled());
    EXPECT_TRUE(panel.details->text().isEmpty());

    panel.load(passages, rows);
    EXPECT_EQ(panel.summary->text().toStdString(),
              "0 automatic passage cuts \u00B7 0s saved automatically \u00B7 2 suggestions for review");
    EXPECT_EQ(entries(panel.groupPicker),
              (std::vector<std::string>{"Passage 1 \u00B7 3 takes", "Passage 2 \u00B7 2 takes"}));
    EXPECT_EQ(entries(panel.candidatePicker)[0], "Take 1 \u00B7 2 lines \u00B7 2s \u00B7 First we mix the flour");
    EXPECT_TRUE(panel.play->isEnabled());
    const std::string details = panel.details->text().toStdString();
    // The first details line names Take 2 from preferredCandidate.
    EXPECT_EQ(details.substr(0, details.find('\n')),
              "AI-proposed intended take: Take 2. Review required; no automatic passage removal.");
    EXPECT_NE(details.find("Speech that could be removed: 90s (not applied)."), std::string::npos);
    // Every take gets a facts line: t1 has none, and several facts are joined with semicolons.
    EXPECT_NE(details.find("Take 1 unique facts: none found (still review it)\nTake 2 unique facts: adds slowly; uses "
                           "warm water\nTake 3 unique facts: short"),
              std::string::npos);

    // A take one of whose lines cannot play: pickers stay, buttons go.
    choose(0, 2);
    // Take 3 is t3, which holds p4.
    EXPECT_TRUE(panel.candidatePicker->isEnabled());
    EXPECT_FALSE(panel.play->isEnabled());
    EXPECT_FALSE(panel.choose->isEnabled());
    EXPECT_FALSE(panel.restore->isEnabled());
    // A take without lines plays and is labelled "Passage".
    choose(1, 0);
    // o1 has no lines, so it shows zero lines and zero seconds.
    EXPECT_EQ(entries(panel.candidatePicker)[0], "Take 1 \u00B7 0 lines \u00B7 0s \u00B7 Passage");
    EXPECT_TRUE(panel.restore->isEnabled());

    // A busy panel turns every control off.
    panel.busy = true;
    panel.update();
    for (QWidget* control : std::initializer_list<QWidget*>{panel.groupPicker, panel.candidatePicker, panel.play,
                                                            panel.choose, panel.restore}) {
        EXPECT_FALSE(control->isEnabled());
    }
}

TEST_F(TakePanelsPassageControls, KeepingATakeAsksWithTheOtherTakesFactsRestoringDoesNot) {
    panel.load(passages, rows);
    choose(0, 0);
    // The first question is cancelled, and the second is answered with Keep.
    presenters.alerts->answers = {1001, 1000};
    panel.choose->click();
    EXPECT_TRUE(edits.empty());
    panel.choose->click();
    ASSERT_EQ(presenters.alerts->shown.size(), 2u);
    const auto& question = presenters.alerts->shown[0];
    EXPECT_EQ(question.message.toStdString(), "Keep this take?");
    // The informative text ends with the other takes' facts, t2's then t3's, one per line.
    EXPECT_TRUE(question.informative.endsWith("\n\nadds slowly\nuses warm water\nshort"))
        << question.informative.toStdString();
    EXPECT_EQ(question.buttons, (QStringList{"Keep this take", "Cancel"}));

    // Restore sends its edit without a question and play goes to onPlay, so the alert count stays
    // at two.
    panel.restore->click();
    panel.play->click();
    EXPECT_EQ(presenters.alerts->shown.size(), 2u);
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(choice(0).group, "recipe");
    EXPECT_EQ(choice(0).candidate, "t1");
    EXPECT_FALSE(choice(0).restoreOnly);
    // Both edits name recipe and t1; only the second is restore-only.
    EXPECT_TRUE(choice(1).restoreOnly);
    EXPECT_EQ(played, std::vector<std::string>{"recipe/t1"});

    // A reload keeps the passage and take that are still there; a passage
    // that has gone gives the first one and its first take.
    choose(1, 1);
    // other now comes first and still holds o2.
    std::vector<PassageGroupSnapshot> reordered = {passages[1], passages[0]};
    panel.load(reordered, rows);
    EXPECT_EQ(panel.groupPicker->currentIndex(), 0);
    EXPECT_EQ(panel.candidate()->id, "o2");
    // With other gone, the panel falls back to the first passage and its first take, t1, not the
    // preferred t2.
    panel.load({passages[0]}, rows);
    EXPECT_EQ(panel.group()->id, "recipe");
    EXPECT_EQ(panel.candidate()->id, "t1");
}

// The questions put the acting button first; dismissing one must not act.
TEST(TakePanelsQuestions, EscapeAnswersCancelWhereverItStands) {
    QWidget parent;
    // Cancel is the second button in one list and the first in the other.
    for (const QStringList& buttons : {QStringList{"Keep this take", "Cancel"}, QStringList{"Cancel", "Validate"}}) {
        AlertDialog modal(&parent, "Keep this take?", "", buttons);
        // Posted with zero delay, so the key press lands once runModal's loop is running.
        QTimer::singleShot(0, &modal, [&modal] { QTest::keyClick(&modal, Qt::Key_Escape); });
        // runModal answers 1000 plus the index of the chosen button.
        EXPECT_EQ(modal.runModal(), 1000 + buttons.indexOf("Cancel")) << buttons.join("/").toStdString();
    }
    AlertDialog sheet(&parent, "Keep this take?", "", {"Keep this take", "Cancel"});
    int answer = 0;
    // A sheet answers through its callback instead of returning a value.
    sheet.beginSheet([&](int value) { answer = value; });
    QTest::keyClick(&sheet, Qt::Key_Escape);
    // 1001 is Cancel, the second button.
    EXPECT_EQ(answer, 1001);
    // Without a "Cancel", closing is the first button's answer.
    AlertDialog close(&parent, "AI usage & cost", "", {"Close"});
    QTimer::singleShot(0, &close, [&close] { QTest::keyClick(&close, Qt::Key_Escape); });
    // Escape gives 1000, the only button.
    EXPECT_EQ(close.runModal(), 1000);
}

} // namespace
} // namespace morvane
