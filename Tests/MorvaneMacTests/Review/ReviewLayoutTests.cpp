/*
 * Builds a two-clip package with an AI cut and a creator cut, opens the review window over it at
 * set sizes, and checks the layout from geometry and grabbed pixels. LaidOutReview owns the
 * package, the tracked store work and the window. Its constructor settles events before any check,
 * and its destructor waits for the work to end. The status-area check compares each label's own
 * painting with the same rectangle of a whole-window grab. It also checks line counts and elision
 * against font metrics. The chevron helpers find a toggle's symbol by contrast against its fill
 * and tell its direction from where the ink's far end lies.
 */
#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneMac/Models/TranscriptTableModel.h"
#include "MorvaneMac/Windows/LineLimitedLabel.h"
#include "MorvaneMac/Windows/Review/CutPreviewController.h"
#include "MorvaneMac/Windows/Review/PlayerView.h"
#include "MorvaneMac/Windows/Review/ReviewWorkspace.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMac/Windows/StudioTheme.h"

#include "MorvaneMacTests/Support/Contrast.h"
#include "MorvaneMacTests/Support/LongDetail.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneMacTests/Support/StoreReviewCalls.h"
#include "MorvaneMacTests/Support/WindowWork.h"
#include "Support/CutPackageBuilder.h"
#include "Support/TestSupport.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTableView>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace morvane {
namespace {

using namespace morvane::test;

// The elision mark the labels end or split their text with.
constexpr QChar ellipsis(0x2026);

// The review window over a two-clip talk with an AI cut and the creator's
// cut of it, the package named `name`, at `size` and the transcript text at
// its default or largest size.
struct LaidOutReview {
    explicit LaidOutReview(QSize size, bool largestText = false, const std::string& name = "Interview") {
        // Removes any saved split position, so a split stored by an earlier window does not change
        // this layout.
        QSettings().remove(ReviewWorkspaceSplitView::preferenceKey);
        package = std::make_unique<CutPackageBuilder>(folder.path(), name);
        package->confirmClips({{"A001_interview.mov", 40'000'000}, {"A002_broll.mov", 20'000'000}});
        a = package->clip("A001_interview.mov");
        const SourceClipID b = package->clip("A002_broll.mov");
        package->sealTranscript(talkOnTwoClips(
            a, b,
            {"Welcome back.", "Today we look at how a rough cut comes together.",
             "Today we look at how a rough cut comes together, take two.", "First, the transcript is read line by line.",
             "Lines you remove are struck through.", "Anything the AI was unsure about is marked for review."}));
        const AnalysisRunID run = package->addAnalysisRun();
        const CutFixtureCut clean = package->addCleanCut(run);
        package->addCreatorCut(clean.id, run,
                               {*SourceMediaRange::make(a, 0, 10'500'000),
                                *SourceMediaRange::make(a, 18'000'000, 20'500'000),
                                *SourceMediaRange::make(b, 0, 20'000'000)});
        // The store's calls go through `work`, so the destructor can wait for them to end.
        window = std::make_unique<TranscriptReviewWindow>(package->package(), work.track(storeReviewCalls(package->store())),
                                                          presenters.presenters());
        window->show();
        window->resize(size);
        window->refresh();
        WindowWork::waitUntilIdle(*window);
        settle();
        // Clicks Larger text until it turns disabled. Fifty clicks mark a failure instead of an
        // endless loop.
        for (int click = 0; largestText && window->transcript->largerText->isEnabled(); ++click) {
            if (click == 50) {
                ADD_FAILURE() << "the text grows without end";
                break;
            }
            window->transcript->largerText->click();
        }
        settle();
    }

    // The work is waited for in the destructor's body, before the package and folder members are
    // destroyed.
    ~LaidOutReview() {
        window->close();
        window.reset();
        work.waitUntilEnded();
    }

    // Several rounds, because handling posted events, such as layout requests, can post more of
    // them.
    void settle() const {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // The widget's rectangle in window coordinates: its origin mapped into the window, with its
    // own size.
    QRect inWindow(const QWidget* widget) const { return {widget->mapTo(window.get(), QPoint(0, 0)), widget->size()}; }

    TemporaryDirectory folder;
    WindowWork work;
    std::unique_ptr<CutPackageBuilder> package;
    SourceClipID a;
    ScriptedPresenters presenters;
    std::unique_ptr<TranscriptReviewWindow> window;
};

std::string describe(const QRect& rect) {
    std::ostringstream text;
    // Formats as "x,y wxh", for example "10,20 300x40".
    text << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
    return text.str();
}

// What hovering over `widget` shows.
QString hoverText(QWidget* widget) {
    // Hides any tooltip first, so one shown earlier is not read back as this widget's. The help
    // event is sent 3 px inside the widget, in local and global coordinates.
    QToolTip::hideText();
    QHelpEvent hover(QEvent::ToolTip, QPoint(3, 3), widget->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(widget, &hover);
    const QString shown = QToolTip::text();
    QToolTip::hideText();
    return shown;
}

// The status line, the duration summary and the export line of `review` as
// they stand: inside the window and clear of the workspace; each one's
// rectangle shows only its own painting (nothing drawn over it) and holds
// its lines whole; a cut text ends in "…" and shows whole on hover.
void expectStatusAreaWhole(LaidOutReview& review) {
    TranscriptReviewWindow& window = *review.window;
    const std::vector<QLabel*> labels = {window.status, window.cutDurationBreakdown, window.exportDetails};
    const QRect workspace = review.inWindow(window.workspace);
    const QImage shot = window.grab().toImage();
    std::vector<QRect> rects;
    for (QLabel* plain : labels) {
        // Each label must be a LineLimitedLabel, since shownLines and elision come from it.
        auto* label = dynamic_cast<LineLimitedLabel*>(plain);
        ASSERT_NE(label, nullptr) << plain->text().toStdString() << " does not limit its lines";
        // Hidden labels, such as the export line once hidden, are left out of all checks.
        if (!label->isVisible()) continue;
        SCOPED_TRACE(label->text().left(40).toStdString());
        const QRect rect = review.inWindow(label);
        EXPECT_TRUE(window.rect().contains(rect)) << describe(rect);
        EXPECT_FALSE(rect.intersects(workspace)) << describe(rect) << " runs into the workspace " << describe(workspace);
        for (const QRect& other : rects) {
            EXPECT_FALSE(rect.intersects(other)) << describe(rect) << " overlaps " << describe(other);
        }
        rects.push_back(rect);

        // Whole lines, each no wider than the label (a space at the end of a
        // line draws nothing).
        const QStringList lines = label->shownLines();
        const QFontMetrics metrics(label->font());
        // The last line needs no leading below it. Three lines at a spacing of 17 with a leading
        // of 1 need 50 px.
        EXPECT_GE(label->contentsRect().height(), static_cast<int>(lines.size()) * metrics.lineSpacing() - metrics.leading())
            << lines.size() << " lines cut through";
        for (const QString& line : lines) {
            // Trimmed, because a trailing space at a wrap point draws nothing.
            EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), label->contentsRect().width()) << line.toStdString();
        }
        if (label->isElided()) {
            EXPECT_TRUE(lines.last().endsWith(ellipsis)) << lines.last().toStdString();
            EXPECT_EQ(label->shownToolTip(), label->text());
            EXPECT_EQ(hoverText(label), label->text());
        } else {
            // A path breaks anywhere, so only the spaces may differ.
            const auto letters = [](QString text) { return text.remove(' ').remove('\n').toStdString(); };
            EXPECT_EQ(letters(lines.join(QString())), letters(label->text()));
        }

        // What the window shows in the label's place is what the label
        // paints there.
        const QImage own = label->grab().toImage().convertToFormat(shot.format());
        const QImage there = shot.copy(rect);
        int foreign = 0;
        for (int y = 0; y < own.height(); ++y) {
            for (int x = 0; x < own.width(); ++x) foreign += own.pixel(x, y) != there.pixel(x, y) ? 1 : 0;
        }
        EXPECT_EQ(foreign, 0) << "pixels of another view inside " << describe(rect);
    }
    // At least the status and the summary must be visible.
    EXPECT_GE(rects.size(), 2u);
}

// Each extra folder adds one long path segment. longPath(14) is far too long for three lines at
// either width.
std::string longPath(int folders) {
    std::string path = "/home/creator/Videos";
    for (int k = 1; k <= folders; ++k) path += "/season-two-interviews-with-the-river-guides-part-" + std::to_string(k);
    return path + "/kestrove.mp4";
}

TEST(StatusAreaTests, StatusSummaryAndExportLinesNeverOverlapNorAreCutThrough) {
    const std::string twoLines =
        "Cut ready \u00B7 Review the proposed removals. Orange notes mark lines that need your decision. "
        "Part of the recording has no transcript; that content is kept.";
    const std::string tooLong = sentences(12).toStdString();
    // Both window sizes, each at the default and the largest text size, and for each an export
    // line that wraps and one that overflows, under two statuses.
    for (const QSize size : {QSize(900, 660), QSize(1366, 768)}) {
        for (const bool largest : {false, true}) {
            SCOPED_TRACE(std::to_string(size.width()) + (largest ? ", largest text" : ", default text"));
            LaidOutReview review(size, largest);
            TranscriptReviewWindow& window = *review.window;
            ASSERT_EQ(window.size(), size);
            // An export that wraps, and one too long for its three lines,
            // each under a status of two lines and one too long for them.
            for (const int folders : {3, 14}) {
                for (const std::string& status : {twoLines, tooLong}) {
                    SCOPED_TRACE(std::to_string(folders) + " folders, status of " + std::to_string(status.size()));
                    window.exportDetails->setText(QString::fromStdString("Export complete: " + longPath(folders)));
                    window.exportDetails->setToolTip(QString::fromStdString(longPath(folders)));
                    window.exportDetails->show();
                    window.status->setText(QString::fromStdString(status));
                    review.settle();
                    expectStatusAreaWhole(review);
                }
            }
            // The export line wraps at least once at every size.
            EXPECT_GE(dynamic_cast<LineLimitedLabel*>(window.exportDetails)->shownLines().size(), 2);
            // Checked again with the export line hidden.
            window.exportDetails->hide();
            review.settle();
            expectStatusAreaWhole(review);
        }
    }
}

TEST(StatusAreaTests, TheToolTipAlwaysBelongsToTheTextShown) {
    LaidOutReview review(QSize(900, 660));
    TranscriptReviewWindow& window = *review.window;
    // A preview failure sets both text and tool tip.
    window.showPreviewFailure(std::make_exception_ptr(CutPreviewError(CutPreviewError::Case::stalePlan)),
                              PreviewDiagnostic::Rule::itemFailed);
    const QString failure = window.status->text();
    ASSERT_FALSE(failure.isEmpty());
    EXPECT_EQ(window.status->toolTip(), failure);
    review.settle();

    // Then the preview, row playback and a guidance message each replace it.
    const std::vector<std::function<void()>> messages = {
        [&] { window.preview->onStatus("Preparing the preview\u2026"); },
        [&] { window.rowPlayback->onMessage("The clip of this line is missing."); },
    };
    // Each later message replaces the failure text, and the tool tip and hover follow it rather
    // than keeping the failure.
    for (const auto& message : messages) {
        message();
        EXPECT_NE(window.status->text(), failure);
        EXPECT_EQ(window.status->toolTip(), window.status->text());
        EXPECT_EQ(hoverText(window.status), window.status->text());
    }
}

// Where the symbol of a button stands: the first run of columns, from the
// left, holding pixels far from the button's own fill, at most `width`
// wide; its box of such pixels.
QRect symbolBox(const QImage& image, const QColor& fill, int width) {
    // A pixel counts as ink when its contrast with the fill is above 2.5.
    const auto ink = [&](int x, int y) { return contrast(image.pixelColor(x, y), fill) > 2.5; };
    int left = -1, right = -1;
    // Columns are scanned from the left. The run starts at the first column with ink and ends
    // before the first empty column, or once it reaches `width`. With ink in columns 5 to 9 and
    // none in 10, left is 5 and right is 9.
    for (int x = 0; x < image.width(); ++x) {
        bool any = false;
        for (int y = 0; y < image.height() && !any; ++y) any = ink(x, y);
        if (any && left < 0) left = x;
        if (left >= 0 && (!any || x - left >= width)) {
            right = x - 1;
            break;
        }
    }
    // No ink at all gives an empty rectangle.
    if (left < 0) return {};
    // The box's top and bottom span all ink in the run's columns.
    int top = image.height(), bottom = -1;
    for (int x = left; x <= right; ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (!ink(x, y)) continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

enum class Pointing { right, down, unknown };

// A chevron's tip is where its one far end lies: in the middle of its right
// edge when it points right, of its bottom edge when it points down.
Pointing chevron(const QImage& image, const QColor& fill, int width, QColor* colour) {
    const QRect box = symbolBox(image, fill, width);
    // A box under 4 px in either direction is too small to judge.
    if (box.width() < 4 || box.height() < 4) return Pointing::unknown;
    const auto ink = [&](int x, int y) { return contrast(image.pixelColor(x, y), fill) > 2.5; };
    // The highest-contrast pixel in the box is taken as the symbol's colour, away from blended
    // edge pixels.
    double best = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (const double c = contrast(image.pixelColor(x, y), fill); c > best) {
                best = c;
                *colour = image.pixelColor(x, y);
            }
        }
    }
    // The mean position of the ink along one column of the box, or along one row. Returns -1 when
    // the line has no ink.
    const auto middleOf = [&](bool column, int at) {
        double sum = 0;
        int count = 0;
        for (int k = column ? box.top() : box.left(); k <= (column ? box.bottom() : box.right()); ++k) {
            if (column ? ink(at, k) : ink(k, at)) {
                sum += k;
                ++count;
            }
        }
        return count ? sum / count : -1;
    };
    const double tipRight = middleOf(true, box.right());
    const double tipBottom = middleOf(false, box.bottom());
    // A right-pointing chevron is taller than wide, with its right-edge ink centred within 2 px of
    // the box's middle. Downward is the same with width and height swapped.
    if (box.height() > box.width() && std::abs(tipRight - box.center().y()) <= 2) return Pointing::right;
    if (box.width() > box.height() && std::abs(tipBottom - box.center().x()) <= 2) return Pointing::down;
    return Pointing::unknown;
}

const char* name(Pointing pointing) {
    return pointing == Pointing::right ? "right" : pointing == Pointing::down ? "down" : "nowhere";
}

TEST(DisclosureSectionsTests, ChevronsFollowEachSectionAndOpeningThemLeavesThePlayerInPlace) {
    LaidOutReview review(QSize(1366, 768));
    TranscriptReviewWindow& window = *review.window;
    std::vector<ReviewDisclosureSection*> sections;
    for (auto* section : window.findChildren<QWidget*>()) {
        if (auto* disclosure = dynamic_cast<ReviewDisclosureSection*>(section)) sections.push_back(disclosure);
    }
    // Four disclosure sections exist, though not all of them are visible.
    ASSERT_EQ(sections.size(), 4u);
    // Positions before any section opens, so opening them can be shown to move none of these.
    const QRect player = review.inWindow(window.playerView);
    const QRect play = review.inWindow(window.preview->previewButton);
    const QRect slider = review.inWindow(window.preview->seekSlider);
    const QRect approve = review.inWindow(window.approveButton);

    // 16:9 to the column, within its least height and its share of the
    // split view.
    const int split = window.workspace->height();
    // 0.5625 is 9:16. The height is the width's 16:9 height, at least 150 px, and at most 44% of
    // the split view. A 480 px width gives 270, and a 500 px split caps it at 220.
    EXPECT_EQ(player.height(), std::min(std::max(static_cast<int>(std::lround(player.width() * 0.5625)), 150),
                                        static_cast<int>(0.44 * split)))
        << describe(player) << " in a split view " << split << " high";

    const auto looks = [&](ReviewDisclosureSection* section, Pointing expected) {
        QPushButton* toggle = section->toggleButton;
        // Doubled ampersands in the button text escape the mnemonic. They are undone to get the
        // plain title.
        const QString title = QString(toggle->text()).replace("&&", "&");
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(toggle->accessibleName(), "Show or hide " + title);
        // On the white it stands on, wherever the sections are scrolled.
        QImage image(toggle->size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.drawPixmap(0, 0, toggle->grab());
        }
        QColor colour;
        // The fill is sampled near the top-right corner. The chevron is searched only within the
        // icon's width from the left.
        const Pointing seen = chevron(image, image.pixelColor(image.width() - 2, 2), toggle->iconSize().width(), &colour);
        EXPECT_EQ(name(seen), std::string(name(expected)));
        EXPECT_LT(contrast(colour, StudioTheme::ink()), 1.3) << hex(colour) << ", not the ink colour";
    };
    for (auto* section : sections) {
        // Hidden sections, such as the story section here, are skipped.
        if (!section->isVisible()) continue;
        looks(section, Pointing::right);
        section->toggleButton->click();
        review.settle();
        EXPECT_TRUE(section->body->isVisible());
        looks(section, Pointing::down);
    }
    // The story section, shown only for a story cut, opens the same way.
    ASSERT_FALSE(window.storySection->isVisible());
    EXPECT_EQ(window.storySection->toggleButton->accessibleName(), "Show or hide Saved Story proposal");

    EXPECT_EQ(review.inWindow(window.playerView), player);
    EXPECT_EQ(review.inWindow(window.preview->previewButton), play);
    EXPECT_EQ(review.inWindow(window.preview->seekSlider), slider);
    EXPECT_EQ(review.inWindow(window.approveButton), approve);
    auto* area = window.findChild<QScrollArea*>("reviewSections");
    ASSERT_NE(area, nullptr);
    // The section area keeps at least 144 px. With all sections open it must scroll within itself
    // rather than push the player.
    EXPECT_GE(area->height(), 144);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "the open sections scroll in their own area";
    EXPECT_TRUE(window.rect().contains(play)) << describe(play);

    // Closing them again turns the chevrons back.
    for (auto* section : sections) {
        if (!section->isVisible()) continue;
        section->toggleButton->click();
        review.settle();
        EXPECT_FALSE(section->body->isVisible());
        looks(section, Pointing::right);
    }
}

TEST(ReviewLayoutTests, ThePlayButtonIsATealDiscWithAWhiteSymbol) {
    LaidOutReview review(QSize(1366, 768));
    QPushButton* play = review.window->preview->previewButton;
    ASSERT_TRUE(play->isEnabled()) << "the creator's cut can be previewed";
    EXPECT_EQ(play->size(), QSize(60, 60));
    EXPECT_TRUE(play->text().isEmpty()) << "image only";
    // As the window shows it, over what it stands on.
    const QImage image = review.window->grab(review.inWindow(play)).toImage();
    const QColor around = review.window->palette().color(QPalette::Window);
    // Round: the corners show what it stands on; the rim is teal.
    for (const QPoint corner : {QPoint(1, 1), QPoint(58, 1), QPoint(1, 58), QPoint(58, 58)}) {
        EXPECT_EQ(hex(image.pixelColor(corner)), hex(around)) << corner.x() << "," << corner.y();
    }
    for (const QPoint rim : {QPoint(30, 3), QPoint(3, 30), QPoint(56, 30), QPoint(30, 56)}) {
        EXPECT_EQ(hex(image.pixelColor(rim)), hex(StudioTheme::teal())) << rim.x() << "," << rim.y();
    }
    // More than 40 pure white pixels in the central 28 by 28 px.
    int white = 0;
    for (int y = 16; y < 44; ++y) {
        for (int x = 16; x < 44; ++x) white += hex(image.pixelColor(x, y)) == "#ffffff" ? 1 : 0;
    }
    EXPECT_GT(white, 40) << "no white symbol";
}

TEST(ReviewLayoutTests, EachSymbolButtonPaintsItsSymbolWhiteOnPrimaryButtons) {
    LaidOutReview review(QSize(1366, 768));
    TranscriptReviewWindow& window = *review.window;
    const std::vector<std::pair<QPushButton*, bool>> buttons = {
        {window.playButton, true},     {window.preview->previewButton, true}, {window.undoButton, false},
        {window.redoButton, false},    {window.removeButton, false},          {window.restoreButton, false},
        {window.exportButton, false}};
    for (const auto& [button, primary] : buttons) {
        SCOPED_TRACE(button->accessibleName().isEmpty() ? button->text().toStdString()
                                                         : button->accessibleName().toStdString());
        // Enabled so the button paints as it does in use.
        button->setEnabled(true);
        ASSERT_FALSE(button->icon().isNull()) << "no symbol";
        const QImage symbol = button->icon().pixmap(button->iconSize(), QIcon::Normal).toImage();
        const QColor expected = primary ? QColor(Qt::white) : StudioTheme::ink();
        int drawn = 0;
        for (int y = 0; y < symbol.height(); ++y) {
            for (int x = 0; x < symbol.width(); ++x) {
                const QColor pixel = symbol.pixelColor(x, y);
                // Mostly transparent edge pixels are skipped. The rest must match the expected
                // colour within a channel-sum difference of 6.
                if (pixel.alpha() < 200) continue;
                ++drawn;
                // Edge pixels round a unit or two.
                const int off = std::abs(pixel.red() - expected.red()) + std::abs(pixel.green() - expected.green()) +
                                std::abs(pixel.blue() - expected.blue());
                ASSERT_LE(off, 6) << hex(pixel) << " at " << x << "," << y << ", not " << hex(expected);
            }
        }
        EXPECT_GT(drawn, 10);
        // And the button paints it.
        const QImage with = button->grab().toImage();
        const QIcon icon = button->icon();
        button->setIcon(QIcon());
        const QImage without = button->grab().toImage();
        button->setIcon(icon);
        EXPECT_NE(with, without) << "the symbol is not painted";
    }
}

TEST(ReviewLayoutTests, TheProjectNameIsCutInTheMiddleOnlyWhenTheToolbarHasNoRoomForIt) {
    const std::string fits = "Interview with the river guide about spring floods, take two";
    const std::string tooLong = "Interview with the river guide about spring floods and the long season of high water "
                                "on the lower valley, recorded at the boathouse, take two";
    for (const std::string& name : {fits, tooLong}) {
        SCOPED_TRACE(name);
        LaidOutReview review(QSize(1366, 768), false, name);
        TranscriptReviewWindow& window = *review.window;
        auto* title = window.findChild<LineLimitedLabel*>("reviewProjectTitle");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text().toStdString(), name);
        const QStringList shown = title->shownLines();
        ASSERT_EQ(shown.size(), 1);
        const QRect rect = review.inWindow(title);
        // The title must end left of Undo in both cases.
        EXPECT_LT(rect.right(), review.inWindow(window.undoButton).left()) << "runs into Undo";
        EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(shown.first()), title->contentsRect().width());
        if (name == fits) {
            EXPECT_FALSE(title->isElided());
            EXPECT_EQ(shown.first().toStdString(), name);
            continue;
        }
        EXPECT_TRUE(title->isElided());
        const QString line = shown.first();
        // The ellipsis stands more than 10 characters from each end of the line. The text before
        // and after it is a real prefix and suffix of the full name.
        const int cut = line.indexOf(ellipsis);
        ASSERT_GT(cut, 10) << line.toStdString();
        ASSERT_LT(cut, line.size() - 10) << line.toStdString();
        EXPECT_TRUE(title->text().startsWith(line.left(cut))) << line.toStdString();
        EXPECT_TRUE(title->text().endsWith(line.mid(cut + 1))) << line.toStdString();
        // As wide as the toolbar allows: it ends close to the first button.
        EXPECT_GT(rect.right(), review.inWindow(window.undoButton).left() - 40);
        EXPECT_EQ(hoverText(title).toStdString(), name);
    }
}

TEST(ReviewLayoutTests, DetailsShowAtMostTheirLinesPreviewDetailsSmallAndMuted) {
    LaidOutReview review(QSize(900, 660));
    TranscriptReviewWindow& window = *review.window;
    // Preview details use a 12 px font in the muted colour.
    EXPECT_EQ(window.previewDetails->font().pixelSize(), 12);
    EXPECT_EQ(window.previewDetails->palette().color(QPalette::WindowText), StudioTheme::muted());
    // The story section is shown and opened so its details label is laid out and visible.
    window.storySection->show();
    window.storySection->toggleButton->click();
    window.exportDetails->show();
    const std::vector<std::pair<QLabel*, int>> details = {
        {window.previewDetails, 3}, {window.storyDetails, 4}, {window.exportDetails, 3}};
    for (const auto& [plain, cap] : details) {
        auto* label = dynamic_cast<LineLimitedLabel*>(plain);
        ASSERT_NE(label, nullptr);
        label->setText(sentences(30));
        review.settle();
        SCOPED_TRACE(cap);
        const QStringList lines = label->shownLines();
        ASSERT_EQ(lines.size(), cap);
        EXPECT_TRUE(lines.last().endsWith(ellipsis));
        // No taller than its capped lines, with 2 px to spare.
        EXPECT_LE(label->height(), cap * QFontMetrics(label->font()).lineSpacing() + 2);
        EXPECT_EQ(label->shownToolTip(), sentences(30));
    }
}

TEST(ReviewLayoutTests, TheVideoHasRoundedCornersAndThePreviewRowOneRoundedMark) {
    LaidOutReview review(QSize(1366, 768));
    TranscriptReviewWindow& window = *review.window;
    const QImage video = window.playerView->grab().toImage();
    const QColor around = window.palette().color(QPalette::Window);
    // The top corners show the window colour, while points 8 px in and along the top edge's middle
    // are black.
    EXPECT_EQ(hex(video.pixelColor(0, 0)), hex(around));
    EXPECT_EQ(hex(video.pixelColor(video.width() - 1, 0)), hex(around));
    EXPECT_EQ(hex(video.pixelColor(8, 8)), "#000000");
    EXPECT_EQ(hex(video.pixelColor(video.width() / 2, 0)), "#000000");

    TranscriptTableController& transcript = *window.transcript;
    // Deselected so the selection colour along the row can only come from the preview mark.
    transcript.deselectAll();
    // 7 s into clip a falls in the creator cut's first range, 0 to 10.5 s.
    transcript.highlightPreview(TranscriptPlaybackPosition{review.a, 7'000'000});
    review.settle();
    QTableView* table = transcript.table;
    int marked = -1;
    for (int row = 0; row < table->model()->rowCount() && marked < 0; ++row) {
        if (table->model()->index(row, 0).data(TranscriptTableModel::PreviewMarkRole).toBool()) marked = row;
    }
    ASSERT_GE(marked, 0);
    table->scrollTo(table->model()->index(marked, 0));
    review.settle();
    const int columns = table->model()->columnCount();
    const QRect first = table->visualRect(table->model()->index(marked, 0));
    const QRect last = table->visualRect(table->model()->index(marked, columns - 1));
    const QImage shot = table->viewport()->grab().toImage();
    const QString selection = QString::fromStdString(hex(StudioTheme::selection()));
    // Along the row's top, just inside the mark: one stretch of the mark's
    // colour from the teal bar to the rounded end, across every column edge.
    const int y = first.top() + 2;
    // 2 px below the row's top and 8 px in from each end, every pixel must be the mark colour,
    // with no gap where columns meet.
    for (int x = first.left() + 8; x <= last.right() - 8; ++x) {
        ASSERT_EQ(shot.pixelColor(x, y).name(), selection) << "a notch at " << x << " (columns meet at "
                                                           << table->columnViewportPosition(1) << ", "
                                                           << table->columnViewportPosition(2) << ")";
    }
    // Inset by 2 at the right end, rounded at its corner.
    EXPECT_NE(shot.pixelColor(last.right(), first.center().y()).name(), selection);
    EXPECT_EQ(shot.pixelColor(last.right() - 3, first.center().y()).name(), selection);
    EXPECT_NE(shot.pixelColor(last.right() - 2, first.top() + 1).name(), selection);
}

} // namespace
} // namespace morvane
