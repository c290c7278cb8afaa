#pragma once

#include <QSplitter>
#include <QWidget>

#include <vector>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace morvane {

class StudioSidebar;

// The preview and transcript panes side by side. The preview pane keeps its
// share of the width across resizes and windows: at least 380 wide, the
// transcript pane at least 400 (which wins when both do not fit).
class ReviewWorkspaceSplitView : public QSplitter {
public:
    static constexpr const char* preferenceKey = "Morvane.review.previewFraction";
    static constexpr int leftMinimum = 380;
    static constexpr int rightMinimum = 400;
    // At or below this width a drag moves the divider but stores nothing.
    static constexpr int rememberingWidth = 780;

    ReviewWorkspaceSplitView(QWidget* left, QWidget* right);

    double fraction() const { return fraction_; }
    // The stored share as a new split view reads it: missing or not above 0
    // is a half, otherwise clamped to 0.35 to 0.65.
    static double storedFraction();
    // Lays the panes out at the share.
    void layOutPanes();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void dividerMoved();

    double fraction_;
    bool layingOut_ = false;
};

// The preview pane's document: the preview column, at least 700 high, so
// that a window too short for the whole column scrolls the pane. It keeps
// the picture 16:9 to the column's width, at least 150 high and at most
// `videoCap` high.
class ReviewPreviewDocument : public QWidget {
public:
    static constexpr int minimumHeight = 700;

    ReviewPreviewDocument(QWidget* column, QWidget* video);

    // The picture's height for a column `width` wide under `cap`.
    static int videoHeight(int width, int cap);
    void setVideoCap(int cap);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitVideo();

    QWidget* column_;
    QWidget* video_;
    int videoCap_ = QWIDGETSIZE_MAX;
};

// The review window's content below its menu bar, placed by hand: the
// sidebar down the left, the toolbar along the top, the status strip along
// the bottom and the split view between them. The strip is at least 52 high
// and grows to what its lines need, taking the room from the split view. The
// video in the split view grows no taller than 0.44 of the split view's
// height.
class ReviewWorkspaceRootView : public QWidget {
public:
    static constexpr double videoHeightShare = 0.44;
    static constexpr int statusHeight = 52;

    ReviewWorkspaceRootView(QWidget* toolbar, QWidget* status, ReviewWorkspaceSplitView* workspace,
                            ReviewPreviewDocument* preview);

    StudioSidebar* sidebar;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeViews();

    QWidget* toolbar_;
    QWidget* status_;
    ReviewWorkspaceSplitView* workspace_;
    ReviewPreviewDocument* preview_;
};

// A titled section whose body opens and closes with its title button; a
// chevron before the title points right while it is closed and down while
// it is open.
class ReviewDisclosureSection : public QWidget {
public:
    ReviewDisclosureSection(const QString& title, const std::vector<QWidget*>& views);

    QPushButton* toggleButton;
    QWidget* body;

    void toggle();
};

// The tool sections, top to bottom, as the document of their own scroll
// area at least 144 high: opening them scrolls them there and leaves the
// picture and the preview controls where they are.
QScrollArea* sectionsArea(const std::vector<QWidget*>& sections);

} // namespace morvane
