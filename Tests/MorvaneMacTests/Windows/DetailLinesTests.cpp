#include "MorvaneMac/Windows/ProjectWindowContent.h"
#include "MorvaneMacTests/Support/LongDetail.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLayout>
#include <QToolTip>

#include <gtest/gtest.h>

namespace morvane {
namespace {

// The project window's content at its default and its smallest size, and
// stretched across a 1366-pixel screen. The sizes are given here; the size
// the window takes on a screen with panels, and its detail there, are the
// ScreenFit tests' to check.
TEST(ScreenFitTextCapsTests, DetailHoldsFiveLinesAndTheRecoveryNoticeThreeAtTheWindowsSizes) {
    for (const QSize size : {QSize(1040, 740), QSize(860, 680), QSize(1366, 740)}) {
        SCOPED_TRACE(size.width());
        ProjectWindowContent content;
        content.resize(size);
        content.show();
        for (LineLimitedLabel* label : {content.detail, content.recoveryNotice}) {
            const int cap = label == content.detail ? 5 : 3;
            const int line = QFontMetrics(label->font()).lineSpacing();

            label->setText(test::sentences(40));
            label->setToolTip({});
            content.layout()->activate();
            EXPECT_TRUE(label->isElided());
            const QStringList lines = label->shownLines();
            ASSERT_EQ(lines.size(), cap);
            EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
            EXPECT_FALSE(lines.first().endsWith(QChar(0x2026)));
            EXPECT_LE(label->height(), cap * line + 2);
            EXPECT_GE(label->height(), cap * line);
            EXPECT_EQ(label->shownToolTip(), label->text()) << "the whole text, whatever the owner gave";
            EXPECT_EQ(label->text(), test::sentences(40));

            // Lines of their own count as lines too.
            label->setText("one\ntwo\nthree\nfour\nfive\nsix\nseven");
            content.layout()->activate();
            ASSERT_EQ(label->shownLines().size(), cap);
            EXPECT_EQ(label->shownLines().first(), "one");
            EXPECT_TRUE(label->shownLines().last().endsWith(QChar(0x2026)));

            // A text that fits is shown whole, with its owner's tool tip.
            label->setText(test::sentences(1));
            label->setToolTip("Own tip");
            content.layout()->activate();
            EXPECT_FALSE(label->isElided());
            EXPECT_EQ(label->shownLines(), QStringList{test::sentences(1)});
            EXPECT_EQ(label->shownToolTip(), "Own tip");
            EXPECT_LE(label->height(), line + 2);
        }
    }
}

TEST(ScreenFitTextCapsTests, HoveringACutTextShowsItWhole) {
    ProjectWindowContent content;
    content.resize(860, 680);
    content.show();
    content.detail->setText(test::sentences(30));
    content.layout()->activate();
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), content.detail->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(content.detail, &hover);
    EXPECT_EQ(QToolTip::text(), test::sentences(30));
    QToolTip::hideText();
}

} // namespace
} // namespace morvane
