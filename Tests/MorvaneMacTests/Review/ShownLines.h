#pragma once

#include "MorvaneMac/Models/TranscriptTableModel.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"

#include <map>
#include <string>
#include <vector>

namespace morvane::test {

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
