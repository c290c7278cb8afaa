#pragma once

#include "MorvaneMac/Models/TranscriptTableModel.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"

#include <QApplication>

#include <map>
#include <string>
#include <vector>

namespace morvane::test {

// The review window on screen, found among the top-level widgets since the
// project window and the factory hand it out only as a handle.
inline TranscriptReviewWindow* openReviewWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* review = dynamic_cast<TranscriptReviewWindow*>(widget); review && review->isVisible()) return review;
    }
    return nullptr;
}

// What a review table shows: its lines' ids in table order, and each spoken
// line's status cell by its text.
struct ShownLines {
    std::vector<std::string> order;
    std::map<std::string, std::string> status;
};

inline ShownLines shownLines(TranscriptTableController& table) {
    ShownLines shown;
    const auto& model = table.model();
    for (int r = 0; r < model.rowCount(); ++r) {
        const auto* row = table.logic().line(static_cast<size_t>(r));
        if (!row) continue;
        shown.order.push_back(row->id);
        if (row->kind == TranscriptReviewRow::Kind::utterance) {
            shown.status[row->text] = model.index(r, TranscriptTableModel::stateColumn).data().toString().toStdString();
        }
    }
    return shown;
}

} // namespace morvane::test
