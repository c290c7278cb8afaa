/*
 * Exercises the transcript table controller over the shared fixture: cell texts and roles, clip
 * headers that collapse and expand, filters and search, arrow keys and copying, row heights and
 * text size, preview marks, and a controller with no context. TableFixture wires the controller's
 * selection, filter and restore callbacks to counters, then shows a 600 by 800 table so visualRect
 * gives real geometry for simulated clicks. Rows are reached through logic().lineItem, which
 * yields nothing for a line inside a collapsed clip, as the preview test checks before and after
 * following.
 */
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMacTests/Review/TranscriptTableFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace testing_review;
using Model = TranscriptTableModel;

// Each counter goes up once per callback, so a test can reset one and then check exactly how many
// reports a single action caused.
struct TableFixture : TranscriptFixture {
    TranscriptTableController controller;
    int selectionReports = 0;
    int filterReports = 0;
    int restores = 0;

    TableFixture() {
        controller.setContext([this] { return context(); });
        controller.onSelectionChanged = [this] { ++selectionReports; };
        controller.onFilterChanged = [this] { ++filterReports; };
        controller.onRestore = [this] { ++restores; };
        controller.table->resize(600, 800);
        controller.table->show();
        controller.reload();
    }

    // Dereferences lineItem unchecked, so the id must be a line the table currently lists; a
    // hidden or collapsed line is undefined here.
    int item(const std::string& id) { return static_cast<int>(*controller.logic().lineItem(id)); }

    QVariant cell(const std::string& id, int column, int role = Qt::DisplayRole) {
        return controller.model().index(item(id), column).data(role);
    }

    // Clicks the centre of the cell's visual rect, which lands on the cell only while it lies
    // within the shown 600 by 800 viewport.
    void click(int row, int column) {
        const QRect rect = controller.table->visualRect(controller.model().index(row, column));
        QTest::mouseClick(controller.table->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

// Eight lines in all; row 0 is clip a's header, counting its first three rows u1, g1 and u2,
// naming the file and refusing selection.
TEST(TranscriptTableTests, CellsShowTheRowsTextsStatusesAndRestore) {
    TableFixture f;
    EXPECT_EQ(f.controller.searchCount->text(), "8 lines");
    EXPECT_EQ(f.controller.model().index(0, Model::stateColumn).data().toString(), "3 lines");
    EXPECT_EQ(f.controller.model().index(0, Model::textColumn).data().toString(), "a.mov");
    EXPECT_FALSE(f.controller.model().index(0, 0).flags().testFlag(Qt::ItemIsSelectable));

    // u2 is partly kept because the cut keeps only 3.4 to 4.2 s of its 3.4 to 5 s; u3 needs review
    // because every cleanup issue names it; the removed pause g1 offers Restore, disabled by
    // default.
    EXPECT_EQ(f.cell("utterance:u6", Model::stateColumn).toString(), "Kept");
    EXPECT_EQ(f.cell("utterance:u2", Model::stateColumn).toString(), "Partly kept");
    EXPECT_EQ(f.cell("utterance:u3", Model::stateColumn).toString(), "Needs review");
    EXPECT_EQ(f.cell("utterance:u1", Model::timeColumn).toString(), "00:00.0");
    EXPECT_EQ(f.cell("context:g1", Model::stateColumn).toString(), "Restore");
    EXPECT_TRUE(f.cell("context:g1", Model::textColumn, Model::RemovedRole).toBool());
    EXPECT_FALSE(f.cell("context:g1", Model::stateColumn, Model::RestoreEnabledRole).toBool());

    // A corrected line's tool tip in every column: the cell's text and the
    // recognized one.
    f.snapshot.rows[0].recognizedText = "Hullo world";
    f.controller.reload();
    EXPECT_EQ(f.cell("utterance:u1", Model::timeColumn, Qt::ToolTipRole).toString(),
              "00:00.0\nAs recognized: Hullo world");
    EXPECT_EQ(f.cell("utterance:u1", Model::stateColumn, Qt::ToolTipRole).toString(),
              "Needs review\nAs recognized: Hullo world");

    // Restore follows the window's rule and presses the window's button.
    f.click(f.item("context:g1"), Model::stateColumn);
    EXPECT_EQ(f.restores, 0);
    f.controller.canRestore = [](const TranscriptReviewRow&) { return true; };
    f.controller.updateRowActions();
    EXPECT_TRUE(f.cell("context:g1", Model::stateColumn, Model::RestoreEnabledRole).toBool());
    f.click(f.item("context:g1"), Model::stateColumn);
    EXPECT_EQ(f.restores, 1);
    ASSERT_NE(f.controller.selectedRow(), nullptr);
    EXPECT_EQ(f.controller.selectedRow()->id, "context:g1");
}

// Clicking header row 0 collapses clip a, which drops the selected u2 and reports one selection
// change; a second click expands it again without reselecting.
TEST(TranscriptTableTests, CollapsingTheSelectedLinesClipDeselectsAndReportsIt) {
    TableFixture f;
    f.controller.select(std::string("utterance:u2"));
    f.selectionReports = 0;
    f.click(0, Model::textColumn);
    EXPECT_EQ(f.controller.selectedRow(), nullptr);
    EXPECT_EQ(f.selectionReports, 1);
    EXPECT_EQ(f.controller.model().index(0, 0).data(Model::ExpandedRole).toBool(), false);
    f.click(0, Model::timeColumn);
    EXPECT_EQ(f.controller.selectedRow(), nullptr) << "expanding does not reselect";
    EXPECT_TRUE(f.controller.logic().lineItem("utterance:u2"));

    // Out-of-range clicks are ignored.
    f.controller.toggleClipAt(-1);
    f.controller.toggleClipAt(999);
    f.controller.restoreAt(999);
    EXPECT_EQ(f.restores, 0);
}

// The search matches "Hello world" and "Hello again", so the count falls from 8 to 2 and the
// filter callback fires.
TEST(TranscriptTableTests, FiltersSearchAndKeys) {
    TableFixture f;
    QTest::keyClicks(f.controller.searchField, "hello");
    EXPECT_EQ(f.controller.searchCount->text(), "2 lines");
    EXPECT_GT(f.filterReports, 0);

    // A line selected in code is reselected when a filter that hid it ends.
    f.controller.select(std::string("utterance:u1"));
    f.controller.pausesOnlyButton->click();
    EXPECT_EQ(f.controller.selectedRow(), nullptr);
    EXPECT_TRUE(f.controller.searchField->text().isEmpty());
    EXPECT_EQ(f.controller.searchCount->text(), "1 lines");
    f.controller.needsReviewButton->click();
    EXPECT_FALSE(f.controller.pausesOnlyButton->isChecked());
    f.controller.needsReviewButton->click();
    EXPECT_EQ(f.controller.searchCount->text(), "8 lines");
    ASSERT_NE(f.controller.selectedRow(), nullptr);
    EXPECT_EQ(f.controller.selectedRow()->id, "utterance:u1");

    // Arrow keys pass over the header between clip a and clip b; Ctrl+C
    // copies the full text.
    f.controller.select(std::string("utterance:u2"));
    f.controller.table->setCurrentIndex(f.controller.model().index(f.item("utterance:u2"), 0));
    QTest::keyClick(f.controller.table, Qt::Key_Down);
    ASSERT_NE(f.controller.selectedRow(), nullptr);
    EXPECT_EQ(f.controller.selectedRow()->id, "utterance:u3");
    QTest::keyClick(f.controller.table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              f.controller.logic().displayText(*f.controller.selectedRow()));
}

// With a 90 point text column u6 gets the 60 point line minimum, while header row 0 and the
// out-of-range item 999 get 44; a hundred repeats of its text force it taller.
TEST(TranscriptTableTests, HeightsAndTextSize) {
    TableFixture f;
    // A narrow text column measures at 100 points; one line is never under 60.
    f.controller.table->horizontalHeader()->resizeSection(Model::textColumn, 90);
    EXPECT_EQ(f.controller.rowHeight(f.item("utterance:u6")), 60);
    EXPECT_EQ(f.controller.rowHeight(0), 44);
    EXPECT_EQ(f.controller.rowHeight(999), 44);
    f.snapshot.rows[7].text.clear();
    for (int i = 0; i < 100; ++i) f.snapshot.rows[7].text += "many words ";
    f.controller.reload();
    EXPECT_GT(f.controller.table->rowHeight(f.item("utterance:u6")), 60);

    // Text size is bounded at 22 and 12; reaching either bound disables its own button and leaves
    // the other enabled.
    for (int i = 0; i < 5; ++i) f.controller.largerText->click();
    EXPECT_EQ(f.controller.logic().fontSize, 22);
    EXPECT_FALSE(f.controller.largerText->isEnabled());
    for (int i = 0; i < 5; ++i) f.controller.smallerText->click();
    EXPECT_EQ(f.controller.logic().fontSize, 12);
    EXPECT_FALSE(f.controller.smallerText->isEnabled());
    EXPECT_TRUE(f.controller.largerText->isEnabled());
}

// With following off, a position 0.5 s into clip a, inside u1's 0 to 1 s, leaves the collapsed
// clip closed; turning following on expands it and marks u1 while u3 stays selected.
TEST(TranscriptTableTests, PreviewMarksFollowWithoutChangingTheSelection) {
    TableFixture f;
    f.controller.select(std::string("utterance:u3"));
    f.controller.toggleClip(clipA);
    f.controller.followPreviewButton->setChecked(false);
    f.controller.highlightPreview(TranscriptPlaybackPosition{clipA, 500'000});
    EXPECT_FALSE(f.controller.logic().lineItem("utterance:u1")) << "no expanding while not following";
    f.controller.followPreviewButton->click();
    ASSERT_TRUE(f.controller.logic().lineItem("utterance:u1"));
    EXPECT_TRUE(f.cell("utterance:u1", Model::textColumn, Model::PreviewMarkRole).toBool());
    EXPECT_EQ(f.cell("utterance:u1", Model::textColumn, Qt::AccessibleDescriptionRole).toString(),
              "Now playing in the preview");
    ASSERT_NE(f.controller.selectedRow(), nullptr);
    EXPECT_EQ(f.controller.selectedRow()->id, "utterance:u3");
}

// A controller that was never given a context reloads to zero rows, reveals nothing and ignores a
// select by id.
TEST(TranscriptTableTests, NoSnapshotGivesNoCells) {
    TranscriptTableController controller;
    controller.reload();
    EXPECT_EQ(controller.model().rowCount(), 0);
    EXPECT_FALSE(controller.reveal(UtteranceID("u1")));
    controller.select(std::string("utterance:u1"));
    EXPECT_EQ(controller.selectedRow(), nullptr);
}

} // namespace
} // namespace morvane
