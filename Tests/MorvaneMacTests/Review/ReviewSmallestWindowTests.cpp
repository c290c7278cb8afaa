#include "MorvaneMac/Windows/LineLimitedLabel.h"
#include "MorvaneMac/Windows/Review/PlayerView.h"
#include "MorvaneMac/Windows/Review/ReviewWorkspace.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"

#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneMacTests/Support/StoreReviewCalls.h"
#include "MorvaneMacTests/Support/WindowWork.h"
#include "Support/CutPackageBuilder.h"
#include "Support/TestSupport.h"

#include <QAbstractItemDelegate>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QComboBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <sstream>

namespace morvane {
namespace {

using namespace morvane::test;

// Lines of every length a talk has, on two clips: short ones, one that wraps
// to three lines and more in a narrow transcript, one removed by the
// creator's cut, one partly kept, one carrying a review note; the gaps
// between them are no-speech rows.
TranscriptionOutput variedTalk(const SourceClipID& first, const SourceClipID& second) {
    const std::array<const char*, 6> lines = {
        "Welcome back.",
        "Today we look at how a rough cut comes together, from the first read of the transcript to the last "
        "decision about which take stays in.",
        "Today we look at how a rough cut comes together, take two, a little slower and with the pause where it "
        "belongs.",
        "First, the transcript is read line by line.",
        "Lines you remove are struck through, and the gap after them goes with them unless you keep it.",
        "Anything the AI was unsure about is marked for review, with a note that says why it could not decide "
        "on its own and what to listen for."};
    return talkOnTwoClips(first, second, lines);
}

// The review window over that talk, with the creator's cut selected, the
// split's left pane at the share `fraction` (none: the default half) and the
// transcript text at its default or largest size; opened large, as on a big
// screen, then made as small as it goes, as a creator drags it.
struct SmallestReview {
    SmallestReview(std::optional<double> fraction, bool largestText) {
        if (fraction) {
            QSettings().setValue(ReviewWorkspaceSplitView::preferenceKey, *fraction);
        } else {
            QSettings().remove(ReviewWorkspaceSplitView::preferenceKey);
        }
        package.confirmClips({{"A001_interview.mov", 40'000'000}, {"A002_broll.mov", 20'000'000}});
        const SourceClipID a = package.clip("A001_interview.mov");
        const SourceClipID b = package.clip("A002_broll.mov");
        package.sealTranscript(variedTalk(a, b));
        const AnalysisRunID run = package.addAnalysisRun();
        const CutFixtureCut clean = package.addCleanCut(run);
        // Drops the first take and the gap after it; keeps half of the fourth
        // line.
        package.addCreatorCut(clean.id, run,
                              {*SourceMediaRange::make(a, 0, 10'500'000), *SourceMediaRange::make(a, 18'000'000, 20'500'000),
                               *SourceMediaRange::make(b, 0, 20'000'000)});
        ReviewServiceCalls calls = storeReviewCalls(package.store());
        calls.cleanupReview = [note = package.utteranceIDs()[5]](const auto&, const CutVariantID&) {
            TextCleanupApplication cleanup;
            cleanup.issues = {TextCleanupReviewIssue::coded(std::nullopt, {note},
                                                            TextCleanupReviewIssue::Code::wordTimingUnavailable)};
            return std::optional(cleanup);
        };
        window = std::make_unique<TranscriptReviewWindow>(package.package(), work.track(calls),
                                                          presenters.presenters());
        window->show();
        window->resize(1440, 1000);
        window->refresh();
        WindowWork::waitUntilIdle(*window);
        settle();
        for (int click = 0; largestText && window->transcript->largerText->isEnabled(); ++click) {
            if (click == 50) {
                ADD_FAILURE() << "the text grows without end";
                break;
            }
            window->transcript->largerText->click();
        }
        settle();
        window->resize(TranscriptReviewWindow::smallestWidth, TranscriptReviewWindow::smallestHeight);
        settle();
    }

    // The window's session ends on a thread of its own after the close; the
    // package must outlast it.
    ~SmallestReview() {
        window->close();
        window.reset();
        work.waitUntilEnded();
        QSettings().remove(ReviewWorkspaceSplitView::preferenceKey);
    }

    // Lets every layout and every posted resize run.
    void settle() const {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    QScrollArea* leftPane() const { return qobject_cast<QScrollArea*>(window->workspace->widget(0)); }

    TemporaryDirectory folder;
    CutPackageBuilder package{folder.path(), "Interview"};
    ScriptedPresenters presenters;
    WindowWork work;
    std::unique_ptr<TranscriptReviewWindow> window;
};

std::string describe(const QWidget* widget) {
    std::ostringstream text;
    text << widget->metaObject()->className();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->text().isEmpty()) {
        text << " \"" << button->text().toStdString() << "\"";
    } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        text << " \"" << label->text().left(40).toStdString() << "\"";
    } else if (!widget->accessibleName().isEmpty()) {
        text << " (" << widget->accessibleName().toStdString() << ")";
    }
    const QRect rect = widget->geometry();
    text << " at " << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
    return text.str();
}

bool isControl(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return !label->text().isEmpty();
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QProgressBar*>(widget) ||
           dynamic_cast<const PlayerView*>(widget);
}

// Why a control shown in the scrolling column `area` cannot be seen whole
// there: cut by a container between it and the column, sticking out of the
// pane sideways, or its text wider or taller than the control shows.
// Vertically a control needs only to lie inside the column, which scrolls,
// or inside a scroll area of its own within it (the tool sections).
std::vector<std::string> clippedControls(QScrollArea* area) {
    std::vector<std::string> faults;
    QWidget* column = area->widget();
    const int visibleWidth = area->viewport()->width();
    if (column->width() > visibleWidth) {
        faults.push_back("the column is " + std::to_string(column->width()) + " wide in a pane showing " +
                         std::to_string(visibleWidth));
    }
    for (QWidget* widget : column->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(column) || !isControl(widget)) continue;
        QRect rect = widget->rect();
        for (QWidget* at = widget; at != column; at = at->parentWidget()) {
            rect.translate(at->pos());
            QWidget* container = at->parentWidget();
            const auto* inner = qobject_cast<QAbstractScrollArea*>(container->parentWidget());
            if (inner && inner->viewport() == container) {
                if (rect.left() < 0 || rect.right() > container->width() - 1) {
                    faults.push_back(describe(widget) + " leaves " + describe(container) + " sideways");
                    break;
                }
                // Scrolled to, it shows in the area's viewport.
                rect = QRect(rect.left(), 0, rect.width(), container->height());
                continue;
            }
            if (!container->rect().contains(rect)) {
                faults.push_back(describe(widget) + " is cut by " + describe(at->parentWidget()));
                break;
            }
        }
        const QRect shown(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
        if (shown.left() < 0 || shown.right() >= visibleWidth) {
            faults.push_back(describe(widget) + " leaves the pane sideways (" + std::to_string(shown.left()) + " to " +
                             std::to_string(shown.right()) + " of " + std::to_string(visibleWidth) + ")");
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // A push button's title and symbol inside its frame; any other
            // button as its style sizes it at least.
            const QString title = QString(button->text()).replace("&&", "&");
            const int symbol = button->icon().isNull() ? 0 : button->iconSize().width() + (title.isEmpty() ? 0 : 4);
            const int needed = qobject_cast<QPushButton*>(button)
                                   ? QFontMetrics(button->font()).horizontalAdvance(title) + symbol + 4
                                   : button->minimumSizeHint().width();
            if (button->width() < needed) faults.push_back(describe(widget) + " is narrower than its title");
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            const QRect text = label->contentsRect();
            if (label->wordWrap()) {
                if (label->height() < label->heightForWidth(label->width())) {
                    faults.push_back(describe(widget) + " is shorter than its wrapped text");
                }
            } else if (QFontMetrics(label->font()).horizontalAdvance(label->text()) > text.width()) {
                faults.push_back(describe(widget) + " is narrower than its text");
            }
        }
    }
    return faults;
}

struct Case {
    const char* name;
    std::optional<double> fraction;
    bool largestText;
};

const Case cases[] = {
    {"default share, default text", std::nullopt, false},
    {"default share, largest text", std::nullopt, true},
    // The narrowest left pane the divider allows.
    {"narrowest left pane, default text", 0.35, false},
    {"narrowest left pane, largest text", 0.35, true},
};

TEST(ReviewSmallestWindow, EveryControlOfTheLeftColumnIsWhollyVisibleOrReachedByScrollingDown) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallestReview review(c.fraction, c.largestText);
        TranscriptReviewWindow& window = *review.window;
        ASSERT_EQ(window.size(), QSize(TranscriptReviewWindow::smallestWidth, TranscriptReviewWindow::smallestHeight));
        QScrollArea* left = review.leftPane();
        ASSERT_NE(left, nullptr);
        // Every section open, so the tools inside count too.
        for (QWidget* widget : left->widget()->findChildren<QWidget*>()) {
            auto* section = dynamic_cast<ReviewDisclosureSection*>(widget);
            if (section && section->isVisibleTo(left->widget()) && !section->toggleButton->isChecked()) {
                section->toggleButton->click();
            }
        }
        review.settle();
        const QRect pane(left->mapTo(&window, QPoint(0, 0)), left->size());
        EXPECT_TRUE(window.rect().contains(pane)) << "the pane itself leaves the window";
        EXPECT_GT(left->verticalScrollBar()->maximum(), 0) << "the open sections scroll";
        for (const std::string& fault : clippedControls(left)) ADD_FAILURE() << fault;
    }
}

// The text column of each line row, painted by the table's own delegate at
// the row's place into an image with room above and below: no ink may fall
// outside the row, where it would cover the rows next to it.
TEST(ReviewSmallestWindow, TranscriptRowsHoldTheirWholeTextAndNeverOverlap) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallestReview review(c.fraction, c.largestText);
        TranscriptTableController& transcript = *review.window->transcript;
        QTableView* table = transcript.table;
        const int rows = table->model()->rowCount();
        ASSERT_GT(rows, 10);
        int lines = 0;
        QRect previous;
        for (int row = 0; row < rows; ++row) {
            table->scrollTo(table->model()->index(row, 0));
            review.settle();
            const QRect rect = table->visualRect(table->model()->index(row, TranscriptTableModel::textColumn));
            ASSERT_FALSE(rect.isEmpty()) << row;
            const QRect whole = table->visualRect(table->model()->index(row, 0)).united(rect);
            if (row > 0) {
                EXPECT_FALSE(whole.translated(0, table->verticalScrollBar()->value()).intersects(previous)) << row;
            }
            previous = whole.translated(0, table->verticalScrollBar()->value());
            if (!transcript.logic().line(static_cast<size_t>(row))) continue;
            ++lines;

            const int margin = 80;
            QImage image(rect.width(), rect.height() + 2 * margin, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                QStyleOptionViewItem option;
                option.rect = QRect(0, margin, rect.width(), rect.height());
                option.state = QStyle::State_Enabled;
                option.font = table->font();
                table->itemDelegate()->paint(&painter, option,
                                             table->model()->index(row, TranscriptTableModel::textColumn));
            }
            int spill = 0;
            for (int y = 0; y < image.height(); ++y) {
                if (y >= margin && y < margin + rect.height()) continue;
                for (int x = 0; x < image.width(); ++x) {
                    if (qAlpha(image.pixel(x, y)) != 0) ++spill;
                }
            }
            EXPECT_EQ(spill, 0) << "row " << row << " ("
                                << transcript.logic().line(static_cast<size_t>(row))->text.substr(0, 30)
                                << "…) spills out of its " << rect.width() << "x" << rect.height() << " cell";
        }
        EXPECT_GE(lines, 10);
    }
}

// A status longer than its two lines ends in "…", shows whole on hover, and
// stays clear of the duration summary beside it.
TEST(ReviewSmallestWindow, ALongStatusIsCutWithAnEllipsisAndShownWholeOnHover) {
    SmallestReview review(std::nullopt, false);
    TranscriptReviewWindow& window = *review.window;
    auto* status = dynamic_cast<LineLimitedLabel*>(window.status);
    ASSERT_NE(status, nullptr) << "the status line does not limit its lines";
    const QString text =
        "Preview could not finish. Preview stopped; approval was not recorded. Preview diagnostic: "
        "startup_zero_position; position_us=36000000; covered_us=3180332; duration_us=36000000; "
        "requested_us=0; item_status=1; segment=12; clip=A001_interview.mov; session=7f3c2a9e-44b1-4c55-9d1e";
    status->setText(text);
    status->setToolTip("Preview could not finish.");
    review.settle();

    const QStringList shown = status->shownLines();
    ASSERT_EQ(shown.size(), status->maximumLines());
    EXPECT_TRUE(shown.last().endsWith(QChar(0x2026))) << shown.last().toStdString();
    EXPECT_EQ(status->text(), text) << "the label keeps the whole text";
    const QFontMetrics metrics(status->font());
    for (const QString& line : shown) {
        EXPECT_LE(metrics.horizontalAdvance(line), status->contentsRect().width()) << line.toStdString();
    }
    EXPECT_GE(status->contentsRect().height(), static_cast<int>(shown.size()) * metrics.lineSpacing() - metrics.leading())
        << "the lines shown are cut below";

    const QRect line(status->mapTo(&window, QPoint(0, 0)), status->size());
    const QRect summary(window.cutDurationBreakdown->mapTo(&window, QPoint(0, 0)), window.cutDurationBreakdown->size());
    EXPECT_TRUE(window.rect().contains(line));
    EXPECT_FALSE(line.intersects(summary)) << "the status runs into the duration summary";

    QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), status->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(status, &hover);
    EXPECT_EQ(QToolTip::text(), text);
    QToolTip::hideText();

    // A short status shows whole, with the tool tip it was given.
    status->setText("Transcription evidence saved.");
    status->setToolTip("Saved.");
    review.settle();
    EXPECT_FALSE(status->isElided());
    EXPECT_EQ(status->shownToolTip(), "Saved.");
}

} // namespace
} // namespace morvane
