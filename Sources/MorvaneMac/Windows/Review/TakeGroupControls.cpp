/*
 * Builds the take-group panel and keeps its two pickers in step with the review data it was last
 * given. load() stores the snapshot and rows, refills the group picker with the groups first and
 * then the open suggestions (entries_ records each entry's kind and id at the same index), and
 * calls selectGroup(). selectGroup() refills the candidate picker behind a placeholder (members_
 * runs in parallel) and calls updateButtons(). group(), suggestion() and candidate() look the
 * current indexes up again on each call, so each action works on what the pickers show and hands
 * at most one request to its callback, doing nothing while that callback is unset.
 */
#include "MorvaneMac/Windows/Review/TakeGroupControls.h"

#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Presentation/TakePanelTexts.h"
#include "MorvaneMac/Windows/Presenters.h"
#include "MorvaneMac/Windows/QtText.h"
#include "MorvaneMac/Windows/Review/TakePanelPicker.h"
#include "MorvaneMac/Windows/ReviewToolsStack.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvane {

namespace {

// Side by side where the column has room, else one under the other.
QWidget* pair(QPushButton* first, QPushButton* second) { return WrappingRow::of({first, second}, 6); }

} // namespace

// Every picker and button is created in the initializer list, before the layout below takes them
// as children.
TakeGroupControls::TakeGroupControls(std::shared_ptr<AlertPresenter> alerts)
    : groupPicker(takePanelPicker("Take groups and possible alternatives")),
      candidatePicker(takePanelPicker("Takes in recording order")),
      expandButton(new QPushButton(LQ("Show / hide alternatives"))), playButton(new QPushButton(LQ("Play take"))),
      chooseButton(new QPushButton(LQ("Choose this take"))),
      confirmButton(new QPushButton(LQ("Group without changing the cut"))),
      ignoreButton(new QPushButton(LQ("Ignore suggestion"))),
      addButton(new QPushButton(LQ("Add selected line to group"))),
      removeButton(new QPushButton(LQ("Remove take from group"))), alerts_(std::move(alerts)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // A standing hint in the placeholder text colour, so it reads quieter than the controls.
    auto* note = new QLabel(
        LQ("Grouping takes does not change the cut. Choose this take does; Keep / restore works on single lines."));
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(groupPicker);
    layout->addWidget(expandButton, 0, Qt::AlignLeft);
    layout->addWidget(candidatePicker);
    layout->addWidget(pair(playButton, chooseButton));
    layout->addWidget(pair(confirmButton, ignoreButton));
    layout->addWidget(addButton, 0, Qt::AlignLeft);
    layout->addWidget(removeButton, 0, Qt::AlignLeft);
    layout->addWidget(note);

    // `activated`, not `currentIndexChanged`: refilling must not act.
    connect(groupPicker, &QComboBox::activated, this, [this] { selectGroup(); });
    connect(candidatePicker, &QComboBox::activated, this, [this] { updateButtons(); });
    // Each button calls its member function through this table; capturing `action` by value gives
    // every connection its own pointer-to-member.
    const std::pair<QPushButton*, void (TakeGroupControls::*)()> actions[] = {
        {expandButton, &TakeGroupControls::expand},   {playButton, &TakeGroupControls::play},
        {chooseButton, &TakeGroupControls::choose},   {confirmButton, &TakeGroupControls::confirm},
        {ignoreButton, &TakeGroupControls::ignore},   {addButton, &TakeGroupControls::add},
        {removeButton, &TakeGroupControls::remove},
    };
    for (const auto& [button, action] : actions) {
        connect(button, &QPushButton::clicked, this, [this, action = action] { (this->*action)(); });
    }
    // An empty load gives an empty group picker, a candidate picker holding only the placeholder,
    // and button states derived from that.
    load(std::nullopt, {});
}

void TakeGroupControls::load(const std::optional<TakeGroupReviewSnapshot>& review,
                             const std::vector<TranscriptReviewRow>& rows) {
    review_ = review;
    rows_ = rows;
    // Read before clear(): the entry chosen under the old data, compared by kind and id, is what
    // the rebuilt list selects again. If it was group "g2" and g2 is now the third entry, index 2
    // is chosen.
    const auto remembered = selection();
    groupPicker->clear();
    entries_.clear();
    int chosen = -1;
    const auto addEntry = [&](const std::string& title, Selection entry) {
        // `chosen < 0` keeps the first match; with no match the picker keeps whatever index the
        // refill left it on.
        if (remembered && *remembered == entry && chosen < 0) chosen = static_cast<int>(entries_.size());
        entries_.push_back(std::move(entry));
        groupPicker->addItem(toQString(title));
    };
    if (review_) {
        // Groups and suggestions are counted separately, the count restarting at 1 for the
        // suggestions, so two groups and one suggestion pass 1, 2 and then 1.
        int64_t number = 1;
        for (const auto& group : review_->groups) {
            addEntry(TakePanelTexts::groupEntry(number++, group), {Selection::Kind::group, group.id.rawValue});
        }
        number = 1;
        for (const auto& suggestion : review_->possibleAlternatives) {
            addEntry(TakePanelTexts::suggestionEntry(number++, suggestion),
                     {Selection::Kind::suggestion, suggestion.id.rawValue});
        }
    }
    if (chosen >= 0) groupPicker->setCurrentIndex(chosen);
    // Always called, so even a kept entry gets its take list rebuilt and the candidate picker goes
    // back to the placeholder.
    selectGroup();
}

std::optional<TakeGroupControls::Selection> TakeGroupControls::selection() const {
    const int index = groupPicker->currentIndex();
    // An empty picker reports -1, which gives no selection.
    if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return std::nullopt;
    return entries_[static_cast<size_t>(index)];
}

const TakeGroupSnapshot* TakeGroupControls::group() const {
    const auto chosen = selection();
    // Looked up by id in the stored review on each call; the returned pointer points into review_
    // and lasts only until the next load() replaces it.
    if (!chosen || chosen->kind != Selection::Kind::group || !review_) return nullptr;
    for (const auto& group : review_->groups) {
        if (group.id.rawValue == chosen->id) return &group;
    }
    return nullptr;
}

const PossibleAlternativesSnapshot* TakeGroupControls::suggestion() const {
    const auto chosen = selection();
    if (!chosen || chosen->kind != Selection::Kind::suggestion || !review_) return nullptr;
    for (const auto& suggestion : review_->possibleAlternatives) {
        if (suggestion.id.rawValue == chosen->id) return &suggestion;
    }
    return nullptr;
}

std::optional<UtteranceID> TakeGroupControls::candidate() const {
    const int index = candidatePicker->currentIndex();
    // Index 0 is the placeholder, whose members_ entry is empty, so it yields no candidate as
    // well.
    if (index < 0 || static_cast<size_t>(index) >= members_.size()) return std::nullopt;
    return members_[static_cast<size_t>(index)];
}

void TakeGroupControls::selectGroup() {
    candidatePicker->clear();
    members_.clear();
    // The placeholder at index 0 keeps "no take" a real, selectable state after every refill.
    candidatePicker->addItem(toQString(TakePanelTexts::takePlaceholder()));
    members_.emplace_back(std::nullopt);
    const std::vector<UtteranceID>* members = nullptr;
    // selection() has a single kind, so at most one of these lookups finds a snapshot; with
    // neither only the placeholder is listed.
    if (const auto* chosen = group()) {
        members = &chosen->members;
    } else if (const auto* chosen = suggestion()) {
        members = &chosen->members;
    }
    if (members) {
        int64_t number = 1;
        for (const auto& member : *members) {
            candidatePicker->addItem(toQString(TakePanelTexts::takeEntry(number++, member, rows_)));
            members_.emplace_back(member);
        }
    }
    candidatePicker->setCurrentIndex(0);
    updateButtons();
}

void TakeGroupControls::updateButtons() {
    // The enable rules live in TakePanelTexts::takeGroupControlStates; this method only gathers
    // the current choice and the window-written fields, then applies the result to each control.
    TakePanelTexts::TakeGroupSelection chosen;
    chosen.group = group();
    chosen.suggestion = suggestion();
    chosen.candidate = candidate();
    chosen.selectedUtterance = selectedUtterance;
    chosen.busy = busy;
    chosen.entryCount = entries_.size();
    const auto states = TakePanelTexts::takeGroupControlStates(chosen, rows_);
    groupPicker->setEnabled(states.groupPicker);
    candidatePicker->setEnabled(states.candidatePicker);
    expandButton->setEnabled(states.expand);
    playButton->setEnabled(states.play);
    chooseButton->setEnabled(states.choose);
    confirmButton->setEnabled(states.confirm);
    ignoreButton->setEnabled(states.ignore);
    addButton->setEnabled(states.add);
    removeButton->setEnabled(states.remove);
}

void TakeGroupControls::expand() {
    const auto* chosen = group();
    if (chosen && onExpand) onExpand(chosen->id);
}

void TakeGroupControls::play() {
    const auto take = candidate();
    if (take && onPlay) onPlay(*take);
}

void TakeGroupControls::choose() {
    const auto* chosen = group();
    const auto take = candidate();
    // Choosing needs both a group and a real take; with the placeholder picked nothing is sent.
    if (chosen && take && onEdit) onEdit(TakeGroupEdit{TakeGroupEdit::Choose{chosen->id, *take}});
}

void TakeGroupControls::confirm() {
    const auto* chosen = suggestion();
    const auto take = candidate();
    // Confirming a suggestion names the take to prefer within the new group.
    if (chosen && take && onEdit) onEdit(TakeGroupEdit{TakeGroupEdit::Confirm{chosen->id, *take}});
}

void TakeGroupControls::ignore() {
    const auto* chosen = suggestion();
    if (chosen && onIgnore) onIgnore(chosen->id);
}

void TakeGroupControls::add() {
    const auto* chosen = group();
    // The take to add is the transcript line the window selected, not a member of the candidate
    // picker.
    if (chosen && selectedUtterance && onEdit) {
        onEdit(TakeGroupEdit{TakeGroupEdit::Add{chosen->id, *selectedUtterance}});
    }
}

void TakeGroupControls::remove() {
    const auto* chosen = group();
    const auto take = candidate();
    if (!chosen || !take) return;
    // Copied: the group may be replaced while the question is open.
    const TakeGroupID groupID = chosen->id;
    std::optional<UtteranceID> replacement;
    // A replacement is asked for only when removalNeedsReplacement says so; otherwise
    // `replacement` stays empty in the edit.
    if (TakePanelTexts::removalNeedsReplacement(*chosen, *take)) {
        const auto others = TakePanelTexts::replacementCandidates(*chosen, *take);
        auto* list = new QComboBox;
        list->setFixedSize(320, 28);
        // The prompt entry sits at index 0, so list index i stands for others[i - 1]; with two
        // others, picking the second take (index 2) prefers others[1].
        list->addItem(LQ("Choose the take to prefer instead\u2026"));
        int64_t number = 1;
        for (const auto& member : others) {
            list->addItem(toQString(TakePanelTexts::replacementEntry(number++, member, rows_)));
        }
        AlertRequest request;
        request.message = LQ("Which take should be preferred instead?");
        request.informative = LQ("Changing the group's members does not change the cut.");
        request.buttons = {LQ("Remove take"), LQ("Cancel")};
        request.accessory = list;
        // runModal returns only when the alert closes; the list is owned here, read and then
        // deleted.
        const int answer = alerts_->runModal(window(), request);
        const int index = list->currentIndex();
        delete list;
        // Only the answer 1000 with a real take picked goes on; any other answer, or the prompt
        // entry left chosen, ends without an edit.
        if (answer != 1000 || index <= 0 || static_cast<size_t>(index) > others.size()) return;
        replacement = others[static_cast<size_t>(index) - 1];
    }
    // Uses the copied id, not `chosen`, which the alert's wait may have left pointing into
    // replaced data.
    if (onEdit) onEdit(TakeGroupEdit{TakeGroupEdit::Remove{groupID, *take, replacement}});
}

} // namespace morvane
