#pragma once

#include "MorvaneMac/Models/SequenceTableModel.h"

#include <QObject>

#include <functional>
#include <vector>

class QTableView;

namespace morvane {

// Drives the project window's clip table: fills it from the shown sequence,
// keeps the selected clip selected across a reload, and reports ticks and
// selection changes. Interface thread only.
class SequenceTableController : public QObject {
public:
    explicit SequenceTableController(QTableView* table);

    // Row index and whether the clip is now to be included.
    std::function<void(int, bool)> onInclusionChange;
    std::function<void()> onSelectionChange;

    // Replaces what the table shows, then selects again the clip that was
    // selected, found by its id, when it is still there.
    void update(std::vector<SequenceMember> members, std::vector<MediaCompatibilityIssue> issues, bool busy);

    // The selected row, or -1.
    int selectedRow() const;
    SequenceTableModel* model() const { return model_; }
    QTableView* table() const { return table_; }

protected:
    // Space on the focused row ticks or unticks its "Use" box, whichever
    // cell of the row is current, as a click on the box does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView* table_;
    SequenceTableModel* model_;
};

} // namespace morvane
