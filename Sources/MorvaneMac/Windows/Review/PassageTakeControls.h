#pragma once

#include "MorvaneCore/TakeAnalysis/PassageGroupReview.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupEditing.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace morvane {

class AlertPresenter;

// The review window's panel for the repeated passages of the selected cut.
// No passage is ever cut on its own: the creator reads the details, then
// plays, keeps or restores a whole take through the callbacks. Interface
// thread only.
class PassageTakeControls : public QWidget {
public:
    // `alerts` asks before keeping a take.
    explicit PassageTakeControls(std::shared_ptr<AlertPresenter> alerts);

    std::function<void(const TakeGroupEdit&)> onEdit;
    std::function<void(const std::string& group, const std::string& candidate)> onPlay;

    QComboBox* groupPicker;
    QComboBox* candidatePicker;
    QLabel* summary;
    QLabel* details;
    QPushButton* play;
    QPushButton* choose;
    QPushButton* restore;

    // Written by the window before it calls update().
    bool busy = false;

    // Replaces the data, keeping the chosen passage and take when both are
    // still there.
    void load(const std::vector<PassageGroupSnapshot>& groups, const std::vector<TranscriptReviewRow>& rows);
    // Lists the takes of the chosen passage, the first one chosen.
    void selectGroup();
    void update();

    void playCandidate();
    void chooseCandidate();
    void restoreCandidate();

    const PassageGroupSnapshot* group() const;
    const PassageCandidateSnapshot* candidate() const;

private:
    std::shared_ptr<AlertPresenter> alerts_;
    std::vector<PassageGroupSnapshot> groups_;
    std::vector<TranscriptReviewRow> rows_;
};

} // namespace morvane
