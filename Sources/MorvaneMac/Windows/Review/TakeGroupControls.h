#pragma once

#include "MorvaneCore/TakeAnalysis/TakeGroupEditing.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupReview.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace morvane {

class AlertPresenter;

// The review window's panel for the take groups and open suggestions of the
// selected cut. It keeps only the data it was last given and turns each click
// into one request through a callback; the window decides what happens.
// Interface thread only.
class TakeGroupControls : public QWidget {
public:
    // What a group-picker entry stands for.
    struct Selection {
        enum class Kind { group, suggestion };
        Kind kind;
        std::string id;
        bool operator==(const Selection&) const = default;
    };

    // `alerts` asks which take to prefer instead when the preferred one goes.
    explicit TakeGroupControls(std::shared_ptr<AlertPresenter> alerts);

    std::function<void(const TakeGroupEdit&)> onEdit;
    std::function<void(const PossibleAlternativesID&)> onIgnore;
    std::function<void(const TakeGroupID&)> onExpand;
    std::function<void(const UtteranceID&)> onPlay;

    QComboBox* groupPicker;
    QComboBox* candidatePicker;
    QPushButton* expandButton;
    QPushButton* playButton;
    QPushButton* chooseButton;
    QPushButton* confirmButton;
    QPushButton* ignoreButton;
    QPushButton* addButton;
    QPushButton* removeButton;

    // Written by the window before it calls updateButtons().
    std::optional<UtteranceID> selectedUtterance;
    bool busy = false;

    // Replaces the data and rebuilds both pickers, keeping the chosen entry
    // when an entry of the same kind and id is still there.
    void load(const std::optional<TakeGroupReviewSnapshot>& review, const std::vector<TranscriptReviewRow>& rows);
    // Lists the takes of the chosen entry, back on the placeholder.
    void selectGroup();
    void updateButtons();

    void expand();
    void play();
    void choose();
    void confirm();
    void ignore();
    void add();
    void remove();

    // Derived from the pickers on each use; null when the entry is of the
    // other kind or has left the review.
    const TakeGroupSnapshot* group() const;
    const PossibleAlternativesSnapshot* suggestion() const;
    std::optional<UtteranceID> candidate() const;

private:
    std::optional<Selection> selection() const;

    std::shared_ptr<AlertPresenter> alerts_;
    std::optional<TakeGroupReviewSnapshot> review_;
    std::vector<TranscriptReviewRow> rows_;
    // Parallel to the pickers' entries (Qt item data would need metatypes).
    std::vector<Selection> entries_;
    // The candidate picker's first entry is the placeholder, with no member.
    std::vector<std::optional<UtteranceID>> members_;
};

} // namespace morvane
