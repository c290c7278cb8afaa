/*
 * Builds the repeated-passages panel and keeps its two pickers in step with copies of the groups
 * and transcript rows: the first picker chooses a passage, the second lists that passage's takes.
 * load replaces the data and restores the earlier choice by id, selectGroup refills the take list,
 * and update recomputes enablement and details from the pickers' current indexes. group() and
 * candidate() resolve those indexes against the copies, so every action checks them before calling
 * back. Keeping a take first asks through the alert presenter, while playing and restoring call
 * back at once.
 */
#include "MorvaneMac/Windows/Review/PassageTakeControls.h"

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

// With its horizontal size hint ignored, a long text wraps to the column's width and grows the
// panel downward instead of widening it.
QLabel* wrapping() {
    auto* label = new QLabel;
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

// The closing load({}, {}) empties both pickers and disables every button until the window
// supplies data.
PassageTakeControls::PassageTakeControls(std::shared_ptr<AlertPresenter> alerts)
    : groupPicker(takePanelPicker("Repeated passages")), candidatePicker(takePanelPicker("Takes of this passage")),
      summary(wrapping()), details(wrapping()), play(new QPushButton(LQ("Play whole take"))),
      choose(new QPushButton(LQ("Keep this take"))), restore(new QPushButton(LQ("Restore whole take"))),
      alerts_(std::move(alerts)) {
    QFont font = details->font();
    font.setPixelSize(12);
    details->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(LQ("Possible retakes")));
    layout->addWidget(summary);
    layout->addWidget(groupPicker);
    layout->addWidget(candidatePicker);
    // Side by side where the column has room, else one under the other.
    layout->addWidget(WrappingRow::of({play, choose}, 6));
    layout->addWidget(restore, 0, Qt::AlignLeft);
    layout->addWidget(details);

    // QComboBox::activated fires only on a user's choice, not on setCurrentIndex, so load's own
    // index changes never re-enter these handlers.
    connect(groupPicker, &QComboBox::activated, this, [this] { selectGroup(); });
    connect(candidatePicker, &QComboBox::activated, this, [this] { update(); });
    connect(play, &QPushButton::clicked, this, [this] { playCandidate(); });
    connect(choose, &QPushButton::clicked, this, [this] { chooseCandidate(); });
    connect(restore, &QPushButton::clicked, this, [this] { restoreCandidate(); });
    load({}, {});
}

const PassageGroupSnapshot* PassageTakeControls::group() const {
    const int index = groupPicker->currentIndex();
    // The index is -1 while the picker is empty, which gives null here, as does any index past the
    // stored groups.
    if (index < 0 || static_cast<size_t>(index) >= groups_.size()) return nullptr;
    return &groups_[static_cast<size_t>(index)];
}

const PassageCandidateSnapshot* PassageTakeControls::candidate() const {
    const auto* passage = group();
    const int index = candidatePicker->currentIndex();
    if (!passage || index < 0 || static_cast<size_t>(index) >= passage->candidates.size()) return nullptr;
    return &passage->candidates[static_cast<size_t>(index)];
}

void PassageTakeControls::load(const std::vector<PassageGroupSnapshot>& groups,
                               const std::vector<TranscriptReviewRow>& rows) {
    // The ids are read before groups_ is replaced, because group() and candidate() point into the
    // old vector.
    std::optional<std::string> rememberedGroup;
    std::optional<std::string> rememberedTake;
    if (const auto* passage = group()) rememberedGroup = passage->id;
    if (const auto* take = candidate()) rememberedTake = take->id;

    groups_ = groups;
    rows_ = rows;
    summary->setText(toQString(TakePanelTexts::passageSummary(groups_.size())));
    groupPicker->clear();
    int chosen = -1;
    for (size_t index = 0; index < groups_.size(); ++index) {
        groupPicker->addItem(toQString(TakePanelTexts::passageEntry(static_cast<int64_t>(index) + 1, groups_[index])));
        // The first group with the remembered id wins. With no match, the picker keeps the index 0
        // that QComboBox gives the first item added after clear, so the first passage is chosen.
        if (chosen < 0 && rememberedGroup && groups_[index].id == *rememberedGroup) chosen = static_cast<int>(index);
    }
    if (chosen >= 0) groupPicker->setCurrentIndex(chosen);
    // selectGroup chooses the first take. The remembered take then replaces it only when the
    // chosen passage still holds that id.
    selectGroup();
    if (const auto* passage = group(); passage && rememberedTake) {
        for (size_t index = 0; index < passage->candidates.size(); ++index) {
            if (passage->candidates[index].id == *rememberedTake) {
                candidatePicker->setCurrentIndex(static_cast<int>(index));
                break;
            }
        }
    }
    update();
}

void PassageTakeControls::selectGroup() {
    candidatePicker->clear();
    if (const auto* passage = group()) {
        for (size_t index = 0; index < passage->candidates.size(); ++index) {
            candidatePicker->addItem(toQString(
                TakePanelTexts::passageTakeEntry(static_cast<int64_t>(index) + 1, passage->candidates[index], rows_)));
        }
    }
    update();
}

void PassageTakeControls::update() {
    const auto* passage = group();
    const auto* take = candidate();
    // Play, keep and restore share one gate: not busy, a take chosen, and TakePanelTexts accepting
    // it against the rows.
    const bool playable = !busy && take && TakePanelTexts::passageTakePlayable(*take, rows_);
    groupPicker->setEnabled(!busy && !groups_.empty());
    candidatePicker->setEnabled(!busy && passage);
    play->setEnabled(playable);
    choose->setEnabled(playable);
    restore->setEnabled(playable);
    if (!passage || !take) {
        details->setText({});
        return;
    }
    // candidate() found a take, so the current index is non-negative and within this passage's
    // candidates.
    details->setText(toQString(
        TakePanelTexts::passageDetails(*passage, static_cast<size_t>(candidatePicker->currentIndex()), rows_)));
}

void PassageTakeControls::playCandidate() {
    const auto* passage = group();
    const auto* take = candidate();
    // With no onPlay set, the click does nothing.
    if (passage && take && onPlay) onPlay(passage->id, take->id);
}

void PassageTakeControls::chooseCandidate() {
    const auto* passage = group();
    const auto* take = candidate();
    if (!passage || !take) return;
    const auto question = TakePanelTexts::keepTakeQuestion(*passage, take->id);
    AlertRequest request;
    request.message = toQString(question.message);
    request.informative = toQString(question.informative);
    request.buttons = {toQString(question.confirm), toQString(question.cancel)};
    // The answer is about the take asked for, whatever the panel shows after.
    TakeGroupEdit edit{TakeGroupEdit::ChoosePassage{passage->id, take->id, false}};
    if (alerts_->runModal(window(), request) != 1000) return;
    if (onEdit) onEdit(edit);
}

void PassageTakeControls::restoreCandidate() {
    const auto* passage = group();
    const auto* take = candidate();
    // Restoring sends the same ChoosePassage edit as keeping, with the last flag true instead of
    // false, and asks no question first.
    if (passage && take && onEdit) onEdit(TakeGroupEdit{TakeGroupEdit::ChoosePassage{passage->id, take->id, true}});
}

} // namespace morvane
