#include "MorvaneMacTests/Tools/ReviewSnapshot.h"

#include "MorvaneCoreTests/TakeAnalysis/RepeatedTakesFixture.h"
#include "MorvaneMac/Windows/AlertDialog.h"
#include "MorvaneMac/Windows/Review/TakeGroupControls.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMacTests/Review/BuilderClipsInspector.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QScrollArea>

namespace morvane {

int snapshotReviewPanels(const QDir& folder) {
    // The repeated-takes talk: its AI cut keeps the second of three takes of
    // a sentence and carries an open suggestion.
    test::RepeatedTakesFixture f;
    const AnalysisRunID run = f.begin(false);
    completeTakeAnalysis(f.package.store(), f.package.package(), run, {f.sentenceSelection(), f.lineSuggestion()});
    const auto recommendation = [&](int ordinal) {
        return *f.package.rows("SELECT id FROM ai_recommendation WHERE analysis_run_id = ? AND "
                               "recommendation_ordinal = ?",
                               {run.rawValue, std::to_string(ordinal)})[0][0];
    };
    const std::string selection = recommendation(0);
    const std::string chosen =
        *f.package.rows("SELECT id FROM take_group_candidate WHERE utterance_id = ?", {f.s[1]})[0][0];
    const auto cut = f.package.addCleanCut(run, {{selection, chosen, f.s[1], {f.s[0], f.s[2]}, true}});
    f.package.linkRecommendation(cut.id, selection, "applied", chosen);
    f.package.linkRecommendation(cut.id, recommendation(1), "not_applied");
    f.package.execute("UPDATE project_state SET current_ai_clean_cut_id = ?", {cut.id.rawValue});

    const auto service =
        test::builderClipsService({{"one.mov", 10'000'000}, {"two.mov", 10'000'000}, {"three.mov", 5'000'000}});
    TranscriptReviewWindow window(f.package.package(), service, {});
    window.resize(1600, 1000);
    window.show();
    window.refresh();
    waitUntilIdle(window);

    // The section's title button opens it (the sections are no QObject
    // classes of their own, so they are found by their buttons).
    for (auto* button : window.findChildren<QPushButton*>()) {
        if (button->isCheckable() && button->text().contains("AI Rough Cut") && !button->isChecked()) button->click();
    }
    window.transcript->expandedGroups().insert(window.takeControls->group()->id);
    window.transcript->reload();
    window.takeControls->candidatePicker->setCurrentIndex(1);
    window.updateButtons();
    // The opened section is laid out first, then brought into view.
    QApplication::processEvents();
    // The preview pane, the nearest scroll area around the panel.
    for (QWidget* around = window.takeControls->removeButton->parentWidget(); around; around = around->parentWidget()) {
        if (auto* pane = qobject_cast<QScrollArea*>(around)) {
            pane->ensureWidgetVisible(window.takeControls->removeButton, 0, 60);
            break;
        }
    }
    bool ok = saveSnapshot(window, folder, "review-take-panels.png");

    window.usageButton->click();
    AlertDialog* sheet = nullptr;
    while (!(sheet = window.findChild<AlertDialog*>("usageSheet"))) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ok = saveSnapshot(*sheet, folder, "sheet-usage.png") && ok;
    sheet->button(0)->click();
    window.close();
    QApplication::processEvents();
    return ok ? 0 : 1;
}

} // namespace morvane
