/*
 * Tests the sequence table model and its controller. Three helpers keep the rows short: member
 * builds a SequenceMember whose filename is its id plus ".mov", issue builds a compatibility issue
 * for a clip, and cell reads one cell as text. Rows go in through update(members, issues, busy
 * flag). The tests then check state texts and their precedence, checkbox flags and the toggle
 * signal, and that the controller keeps the selection on the same clip across updates.
 */
#include "MorvaneMac/Models/SequenceTableModel.h"
#include "MorvaneMac/Presentation/CompatibilityPresentation.h"
#include "MorvaneMac/Windows/SequenceTableController.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using Availability = SourceClipLocation::Availability;

// By default the clip is included and available, so member("a") is a ticked, ready row that shows
// as a.mov.
SequenceMember member(const std::string& id, bool included = true, Availability availability = Availability::available) {
    SequenceMember result;
    result.source.id = SourceClipID(id);
    result.source.originalFilename = id + ".mov";
    result.location.availability = availability;
    result.isIncluded = included;
    return result;
}

MediaCompatibilityIssue issue(const std::string& id, MediaCompatibilityIssue::Kind kind) {
    MediaCompatibilityIssue result;
    result.clipID = SourceClipID(id);
    result.kind = kind;
    return result;
}

// Converts the value of any role to text, so non-string roles are compared in their string form.
QString cell(const SequenceTableModel& model, int row, int column, int role = Qt::DisplayRole) {
    return model.data(model.index(row, column), role).toString();
}

TEST(SequenceTableTests, ModelPassesTheTesterThroughResets) {
    SequenceTableModel model;
    // In Fatal mode the tester aborts on any consistency breach during the three updates. These
    // include the shrink to zero rows while busy and the regrowth to one.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.update({member("a"), member("b", false)}, {}, false);
    model.update({}, {}, true);
    model.update({member("c", true, Availability::missing)}, {}, false);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 5);
    EXPECT_EQ(model.roleNames().value(SequenceTableModel::ClipIDRole), "clipID");
}

TEST(SequenceTableTests, StateTextsInTheirOrderOfPrecedence) {
    using Kind = MediaCompatibilityIssue::Kind;
    SequenceTableModel model;
    // Each row isolates one state, so the expected texts show precedence. Row 0 is both left out
    // and missing and has an issue, yet it reads as left out. Row 1 has two issues and shows the
    // dimensionMismatch label, not the frameRateMismatch one.
    model.update({member("left", false, Availability::missing), member("two"), member("new", true, Availability::unvalidated),
                  member("gone", true, Availability::missing), member("odd", true, Availability::ambiguous),
                  member("ok")},
                 {issue("left", Kind::frameRateMismatch), issue("two", Kind::dimensionMismatch),
                  issue("two", Kind::frameRateMismatch)},
                 false);
    const auto state = SequenceTableModel::stateColumn;
    EXPECT_EQ(cell(model, 0, state), "Left out (can be restored)");
    EXPECT_EQ(cell(model, 1, state), QString::fromStdString(CompatibilityPresentation::issueLabel(Kind::dimensionMismatch)));
    EXPECT_EQ(cell(model, 2, state), "Not checked yet");
    EXPECT_EQ(cell(model, 3, state), "Missing \u2014 relink needed");
    EXPECT_EQ(cell(model, 4, state), "Could not be checked");
    EXPECT_EQ(cell(model, 5, state), "Ready");
    EXPECT_EQ(cell(model, 5, state, Qt::ToolTipRole), "Ready");
    // Names are numbered from 1, so row 5 reads "6. ok.mov".
    EXPECT_EQ(cell(model, 0, SequenceTableModel::nameColumn), "1. left.mov");
    EXPECT_EQ(cell(model, 5, SequenceTableModel::nameColumn), "6. ok.mov");
    EXPECT_EQ(cell(model, 0, SequenceTableModel::includeColumn, Qt::AccessibleTextRole), "Include left.mov");
    EXPECT_EQ(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(model.data(model.index(1, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
    // IncludedRole is read on column 2, so it answers on cells other than the checkbox.
    EXPECT_FALSE(model.data(model.index(0, 2), SequenceTableModel::IncludedRole).toBool());
}

TEST(SequenceTableTests, CheckboxesReportTicksAndAreOffWhileBusy) {
    SequenceTableModel model;
    QSignalSpy toggled(&model, &SequenceTableModel::inclusionToggled);
    model.update({member("a"), member("b", false)}, {}, false);
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEnabled);
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    // A tick only emits inclusionToggled with (row, wanted state). The stored member is left
    // unchanged, as the check after the signal count shows.
    model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole);
    model.setData(model.index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    ASSERT_EQ(toggled.count(), 2);
    EXPECT_EQ(toggled[0], (QList<QVariant>{1, true}));
    EXPECT_EQ(toggled[1], (QList<QVariant>{0, false}));
    // The row shows what the service says, not the wish.
    EXPECT_EQ(model.data(model.index(1, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);

    // Feeding back the model's own members with the busy flag set disables column 0 only. Column 1
    // stays enabled.
    model.update(model.members(), {}, true);
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEnabled);
    EXPECT_TRUE(model.flags(model.index(0, 1)) & Qt::ItemIsEnabled);
    // While busy, setData emits nothing, so the count stays at two.
    model.setData(model.index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(toggled.count(), 2);
    model.update(model.members(), {}, false);
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEnabled);
}

TEST(SequenceTableTests, SelectionFollowsTheClipAcrossUpdates) {
    QTableView table;
    SequenceTableController controller(&table);
    int selectionChanges = 0;
    controller.onSelectionChange = [&] { ++selectionChanges; };
    controller.update({member("a"), member("b"), member("c")}, {}, false);
    // A fresh fill selects no row.
    EXPECT_EQ(controller.selectedRow(), -1);
    table.selectRow(2);
    EXPECT_EQ(controller.selectedRow(), 2);
    EXPECT_GT(selectionChanges, 0);

    // "c" moved up one place.
    controller.update({member("a"), member("c"), member("b")}, {}, false);
    EXPECT_EQ(controller.selectedRow(), 1);
    // "c" gone: nothing new is selected.
    controller.update({member("a"), member("b")}, {}, false);
    EXPECT_EQ(controller.selectedRow(), -1);
}

TEST(SequenceTableTests, ControllerPassesTicksOn) {
    QTableView table;
    SequenceTableController controller(&table);
    std::vector<std::pair<int, bool>> ticks;
    controller.onInclusionChange = [&](int row, bool included) { ticks.emplace_back(row, included); };
    controller.update({member("a"), member("b", false)}, {}, false);
    // A tick on the controller's model reaches onInclusionChange with the same row and state the
    // model's signal carries.
    controller.model()->setData(controller.model()->index(1, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(ticks, (std::vector<std::pair<int, bool>>{{1, true}}));
}

} // namespace
} // namespace morvane
