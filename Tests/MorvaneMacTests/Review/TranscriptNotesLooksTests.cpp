#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMac/Windows/StudioTheme.h"
#include "MorvaneMacTests/Review/TranscriptTableFixture.h"
#include "MorvaneMacTests/Support/Contrast.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace morvane {
namespace {

using namespace testing_review;
using Model = TranscriptTableModel;

using test::contrast;
using test::hex;

// Glyph cores and aliased strike lines are drawn in the pen's own colour.
bool drawnIn(const QColor& pixel, const QColor& pen) {
    return std::abs(pixel.red() - pen.red()) + std::abs(pixel.green() - pen.green()) +
               std::abs(pixel.blue() - pen.blue()) <= 24;
}

// What one painted cell shows, row of pixels by row of pixels.
struct PaintedCell {
    QImage image;

    QColor background() const { return image.pixelColor(image.width() / 2, 3); }

    bool rowHas(int y, const QColor& pen) const {
        for (int x = 0; x < image.width(); ++x) {
            if (drawnIn(image.pixelColor(x, y), pen)) return true;
        }
        return false;
    }
    bool has(const QColor& pen) const {
        for (int y = 0; y < image.height(); ++y) {
            if (rowHas(y, pen)) return true;
        }
        return false;
    }
    // The longest horizontal line in the pen's colour on a row that also
    // shows `band` (a strike-through runs across its own text).
    int longestLine(const QColor& pen, const QColor& band) const {
        int longest = 0;
        for (int y = 0; y < image.height(); ++y) {
            if (!rowHas(y, band)) continue;
            int run = 0;
            for (int x = 0; x < image.width(); ++x) {
                run = drawnIn(image.pixelColor(x, y), pen) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
        }
        return longest;
    }
};

// The fixture's table with u6 removed from the cut and holding a stored
// note; the removed pause g1 carries the gap note, the kept u3 needs review.
struct NotesTable : TranscriptFixture {
    TranscriptTableController controller;

    NotesTable() {
        snapshot.rows[7].reviewNotes = {"Check the name"};
        cut.ranges.pop_back();
        controller.setContext([this] { return context(); });
        controller.table->resize(640, 1000);
        controller.table->show();
        controller.reload();
    }

    PaintedCell cell(const std::string& id, int column) {
        const QModelIndex index = controller.model().index(static_cast<int>(*controller.logic().lineItem(id)), column);
        controller.table->scrollTo(index);
        return {controller.table->viewport()->grab(controller.table->visualRect(index)).toImage()};
    }
};

TEST(ButtonLooksTranscriptNotesTests, NotesAreOrangeAndReadableOnEveryRowBackground) {
    NotesTable t;
    const QColor warning = StudioTheme::warning();
    enum class Background { plain, selected, previewMarked };
    for (const auto background : {Background::plain, Background::selected, Background::previewMarked}) {
        SCOPED_TRACE(static_cast<int>(background));
        for (const std::string id : {"utterance:u6", "context:g1", "utterance:u3"}) {
            SCOPED_TRACE(id);
            t.controller.deselectAll();
            t.controller.logic().previewRowIDs.clear();
            if (background == Background::selected) t.controller.select(id);
            if (background == Background::previewMarked) t.controller.logic().previewRowIDs = {id};
            t.controller.table->viewport()->update();

            const PaintedCell text = t.cell(id, Model::textColumn);
            ASSERT_TRUE(text.has(warning));
            const QColor expected = background == Background::plain ? QColor(Qt::white) : StudioTheme::selection();
            EXPECT_EQ(hex(text.background()), hex(expected));
            EXPECT_GE(contrast(warning, text.background()), 4.5) << hex(text.background());

            if (id == "utterance:u3") {
                // The status word of a line that needs review, on its tint.
                const PaintedCell state = t.cell(id, Model::stateColumn);
                ASSERT_TRUE(state.has(warning));
                const QColor pill = state.image.pixelColor(8 + 6, state.image.height() / 2 - 9);
                EXPECT_GE(contrast(warning, pill), 4.5) << hex(pill);
            }
        }
    }
}

TEST(ButtonLooksTranscriptNotesTests, OnARemovedLineOnlyTheSpokenTextIsStruckAndMuted) {
    NotesTable t;
    const QColor warning = StudioTheme::warning();
    const QColor muted = StudioTheme::muted();
    for (const std::string id : {"utterance:u6", "context:g1"}) {
        SCOPED_TRACE(id);
        const PaintedCell text = t.cell(id, Model::textColumn);
        ASSERT_TRUE(text.has(muted));
        ASSERT_TRUE(text.has(warning));
        EXPECT_GE(text.longestLine(muted, muted), 40) << "the spoken text is struck through";
        EXPECT_LT(text.longestLine(warning, warning), 20) << "the note is not";
        for (int y = 0; y < text.image.height(); ++y) {
            EXPECT_FALSE(text.rowHas(y, warning) && text.rowHas(y, muted)) << "the note's lines hold no muted text";
        }
    }
    // A kept line's text stays ink, its note orange.
    const PaintedCell kept = t.cell("utterance:u3", Model::textColumn);
    EXPECT_TRUE(kept.has(StudioTheme::ink()));
    EXPECT_TRUE(kept.has(warning));
    EXPECT_FALSE(kept.has(muted));
}

// The table's painted buttons point like real ones: a clip header, and a
// Restore only while it can be pressed.
TEST(ButtonLooksTranscriptNotesTests, OnlyPressablePaintedButtonsShowThePointingHand) {
    NotesTable t;
    const auto pointsAt = [&t](int item, int column) {
        const QRect rect = t.controller.table->visualRect(t.controller.model().index(item, column));
        QTest::mouseMove(t.controller.table->viewport(), rect.center());
        return t.controller.table->viewport()->testAttribute(Qt::WA_SetCursor) &&
               t.controller.table->viewport()->cursor().shape() == Qt::PointingHandCursor;
    };
    const int restore = static_cast<int>(*t.controller.logic().lineItem("context:g1"));
    EXPECT_TRUE(pointsAt(0, Model::textColumn));
    EXPECT_FALSE(pointsAt(restore, Model::stateColumn));
    EXPECT_FALSE(pointsAt(restore, Model::textColumn));
    t.controller.canRestore = [](const TranscriptReviewRow&) { return true; };
    t.controller.updateRowActions();
    EXPECT_TRUE(pointsAt(restore, Model::stateColumn));
    EXPECT_FALSE(pointsAt(restore, Model::timeColumn));
}

} // namespace
} // namespace morvane
