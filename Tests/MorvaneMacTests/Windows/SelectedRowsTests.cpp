#include "MorvaneMac/Windows/ProjectWindowContent.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMac/Windows/SequenceTableController.h"
#include "MorvaneMacTests/Review/TranscriptTableFixture.h"
#include "MorvaneMacTests/Support/Contrast.h"

#include <QApplication>
#include <QHash>
#include <QItemSelectionModel>
#include <QImage>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace morvane {
namespace {

using test::contrast;
using test::hex;

// The least readable text painted in a cell. Each band of pixel rows that
// holds anything besides the cell's background is a line of text (or a tag
// around one); the band's own most common colour is what its text stands on,
// and the pixel that stands out most from it is the text's colour, as glyph
// cores are drawn in the pen's own colour.
struct Weakest {
    double ratio = 21;
    QColor text, background;
};

QColor commonest(const QImage& image, int top, int bottom) {
    QHash<QRgb, int> counts;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) std::tie(best, most) = std::pair(it.key(), it.value());
    }
    return QColor::fromRgb(best);
}

std::optional<Weakest> weakestText(const QImage& image) {
    const QRgb background = commonest(image, 0, image.height()).rgb();
    const auto blank = [&](int y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) return false;
        }
        return true;
    };
    std::optional<Weakest> weakest;
    for (int top = 0; top < image.height();) {
        if (blank(top)) {
            ++top;
            continue;
        }
        int bottom = top;
        while (bottom < image.height() && !blank(bottom)) ++bottom;
        Weakest band{0, {}, commonest(image, top, bottom)};
        for (int y = top; y < bottom; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (const double ratio = contrast(pixel, band.background); ratio > band.ratio) {
                    band.ratio = ratio;
                    band.text = pixel;
                }
            }
        }
        if (!weakest || band.ratio < weakest->ratio) weakest = band;
        top = bottom;
    }
    return weakest;
}

// Glyphs drawn without smoothing show their pen's own colour, so the colour
// read off a cell is the one painted, even for 11-pixel text.
struct SharpText {
    QFont saved = QApplication::font();
    SharpText() {
        QFont font = saved;
        font.setStyleStrategy(QFont::NoAntialias);
        QApplication::setFont(font);
    }
    ~SharpText() { QApplication::setFont(saved); }
};

// A cell as painted, without its first pixels (where a row's marker bar
// runs) and its last row (the grid line).
QImage paintedCell(QTableView& table, const QModelIndex& index) {
    table.scrollTo(index);
    const QRect rect = table.visualRect(index).adjusted(6, 0, 0, -2);
    return table.viewport()->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);
}

void expectReadable(QTableView& table, int row, const std::vector<int>& columns) {
    int painted = 0;
    for (const int column : columns) {
        SCOPED_TRACE("column " + std::to_string(column));
        const auto weakest = weakestText(paintedCell(table, table.model()->index(row, column)));
        if (!weakest) continue;
        ++painted;
        EXPECT_GE(weakest->ratio, 4.5) << hex(weakest->text) << " on " << hex(weakest->background);
    }
    EXPECT_GT(painted, 1) << "the row shows hardly any text";
}

SequenceMember clip(const std::string& name, bool included, SourceClipLocation::Availability availability) {
    SequenceMember member;
    member.source.id = SourceClipID(name);
    member.source.originalFilename = name + ".mov";
    member.source.metadata.durationUS = 12'000'000;
    member.location.availability = availability;
    member.isIncluded = included;
    return member;
}

// The project window's content with `clips` in its clip table, shown.
void showClips(ProjectWindowContent& content, SequenceTableController& controller,
               const std::vector<SequenceMember>& clips) {
    controller.update(clips, {}, false);
    content.resize(1100, 700);
    content.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
}

// Every column of the clip table that shows text: all but the check box.
std::vector<int> clipTextColumns() {
    std::vector<int> columns;
    for (int column = 0; column < SequenceTableModel::columnCount_; ++column) {
        if (column != SequenceTableModel::includeColumn) columns.push_back(column);
    }
    return columns;
}

TEST(SelectedRowsTests, ClipTableTextReadsOnTheSelection) {
    using Availability = SourceClipLocation::Availability;
    SharpText sharp;
    ProjectWindowContent content;
    SequenceTableController controller(content.table);
    ASSERT_NO_FATAL_FAILURE(showClips(content, controller,
                                      {clip("interview-1", true, Availability::available),
                                       clip("interview-2", false, Availability::available),
                                       clip("interview-3", true, Availability::missing)}));
    QTableView& table = *content.table;
    const std::vector<int> columns = clipTextColumns();
    // Included, left out and missing: each selected in turn, with the table
    // focused and without.
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        table.selectRow(row);
        for (const bool focused : {true, false}) {
            SCOPED_TRACE(focused ? "focused" : "unfocused");
            if (focused) {
                table.setFocus();
            } else {
                table.clearFocus();
            }
            expectReadable(table, row, columns);
        }
    }
}

// The fixture's transcript in a table of its own, every row's Restore
// enabled (a disabled one is drawn faint).
void showTranscript(TranscriptTableController& controller, testing_review::TranscriptFixture& fixture) {
    controller.setContext([&fixture] { return fixture.context(); });
    controller.canRestore = [](const TranscriptReviewRow&) { return true; };
    controller.table->resize(640, 1000);
    controller.table->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.table));
    controller.reload();
    controller.updateRowActions();
}

// The fixture's transcript with u6 removed and noted; g1, a removed pause,
// carries its own note and a Restore; u3 needs review; u2 is partly kept.
TEST(SelectedRowsTests, TranscriptRowTextAndNotesReadOnTheSelection) {
    using Model = TranscriptTableModel;
    SharpText sharp;
    testing_review::TranscriptFixture fixture;
    fixture.snapshot.rows[7].reviewNotes = {"Check the name"};
    fixture.cut.ranges.pop_back();
    TranscriptTableController controller;
    ASSERT_NO_FATAL_FAILURE(showTranscript(controller, fixture));
    for (const std::string id : {"utterance:u1", "utterance:u2", "utterance:u3", "utterance:u6", "context:g1"}) {
        SCOPED_TRACE(id);
        controller.deselectAll();
        controller.select(id);
        controller.table->viewport()->update();
        expectReadable(*controller.table, static_cast<int>(*controller.logic().lineItem(id)),
                       {Model::timeColumn, Model::stateColumn, Model::textColumn});
    }
}

// The cell a creator clicked or moved to in a selected row, focused and with
// the keyboard's focus marks showing: its text reads like the rest of the row.
// Its outermost pixels are left out, where the focus frame may draw.
void expectFocusedCellReadable(QTableView& table, int row, const std::vector<int>& columns) {
    table.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(table.window()));
    table.setFocus(Qt::TabFocusReason);
    table.window()->setAttribute(Qt::WA_KeyboardFocusChange);
    ASSERT_TRUE(table.hasFocus());
    int painted = 0;
    for (const int column : columns) {
        SCOPED_TRACE("column " + std::to_string(column));
        const QModelIndex index = table.model()->index(row, column);
        table.setCurrentIndex(index);
        ASSERT_EQ(table.currentIndex(), index);
        ASSERT_TRUE(table.selectionModel()->isRowSelected(row, {}));
        table.scrollTo(index);
        table.viewport()->repaint();
        const QRect rect = table.visualRect(index).adjusted(6, 2, -2, -3);
        const auto weakest =
            weakestText(table.viewport()->grab(rect).toImage().convertToFormat(QImage::Format_RGB32));
        if (!weakest) continue;
        ++painted;
        EXPECT_GE(weakest->ratio, 4.5) << hex(weakest->text) << " on " << hex(weakest->background);
    }
    EXPECT_GT(painted, 1) << "the row shows hardly any text";
}

TEST(SelectedCellsTests, TheFocusedClipCellReadsLikeItsRow) {
    using Availability = SourceClipLocation::Availability;
    SharpText sharp;
    ProjectWindowContent content;
    SequenceTableController controller(content.table);
    ASSERT_NO_FATAL_FAILURE(showClips(content, controller,
                                      {clip("interview-1", true, Availability::available),
                                       clip("interview-2", false, Availability::available)}));
    const std::vector<int> columns = clipTextColumns();
    // Included and left out.
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        expectFocusedCellReadable(*content.table, row, columns);
    }
}

TEST(SelectedCellsTests, TheFocusedTranscriptCellReadsLikeItsRow) {
    using Model = TranscriptTableModel;
    SharpText sharp;
    testing_review::TranscriptFixture fixture;
    TranscriptTableController controller;
    ASSERT_NO_FATAL_FAILURE(showTranscript(controller, fixture));
    for (const std::string id : {"utterance:u1", "context:g1"}) {
        SCOPED_TRACE(id);
        expectFocusedCellReadable(*controller.table, static_cast<int>(*controller.logic().lineItem(id)),
                                  {Model::timeColumn, Model::stateColumn, Model::textColumn});
    }
}

} // namespace
} // namespace morvane
