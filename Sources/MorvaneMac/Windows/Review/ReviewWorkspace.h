#pragma once

#include <QSplitter>
#include <QWidget>

#include <vector>

class QPushButton;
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

// The review window's content below its menu bar, placed by hand: the
// sidebar down the left, the toolbar along the top, the status strip along
// the bottom and the split view between them. The video in the split view
// grows no taller than 0.44 of the split view's height (nor below its
// minimum).
class ReviewWorkspaceRootView : public QWidget {
public:
    static constexpr double videoHeightShare = 0.44;

    ReviewWorkspaceRootView(QWidget* toolbar, QWidget* status, ReviewWorkspaceSplitView* workspace, QWidget* video);

    StudioSidebar* sidebar;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* toolbar_;
    QWidget* status_;
    ReviewWorkspaceSplitView* workspace_;
    QWidget* video_;
};

// A titled section whose body opens and closes with its title button.
class ReviewDisclosureSection : public QWidget {
public:
    ReviewDisclosureSection(const QString& title, const std::vector<QWidget*>& views);

    QPushButton* toggleButton;
    QWidget* body;

    void toggle();
};

} // namespace morvane
