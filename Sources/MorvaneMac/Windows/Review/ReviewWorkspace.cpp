/*
 * Lays out the review window by hand. A root view places the sidebar, toolbar, split workspace and
 * status strip at fixed offsets. A two-pane splitter keeps the left pane's share of the width as a
 * fraction stored in `QSettings`. A preview document sizes the video to 16:9 of its column's
 * width, capped by a share of the workspace height. Collapsible sections are stacked inside a
 * vertical scroll area. Each root placement hands the preview a new cap, and the preview refits
 * the video on that cap or on its own resize.
 */
#include "MorvaneMac/Windows/Review/ReviewWorkspace.h"

#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Windows/StudioTheme.h"
#include "MorvaneMac/Windows/SteadyScrollArea.h"

#include <QEvent>
#include <QFrame>
#include <QLayout>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace morvane {

namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }
} // namespace

ReviewWorkspaceSplitView::ReviewWorkspaceSplitView(QWidget* left, QWidget* right)
    : QSplitter(Qt::Horizontal), fraction_(storedFraction()) {
    setObjectName("reviewWorkspace");
    setAccessibleName(q(L("Transcript and preview divider")));
    setHandleWidth(1);
    setChildrenCollapsible(false);
    addWidget(left);
    addWidget(right);
    left->setMinimumWidth(0);
    right->setMinimumWidth(0);
    // A drag reaches `dividerMoved`, which ignores moves while `layingOut_` is set.
    connect(this, &QSplitter::splitterMoved, this, [this] { dividerMoved(); });
}

double ReviewWorkspaceSplitView::storedFraction() {
    const double stored = QSettings().value(preferenceKey, 0.0).toDouble();
    // A stored share is pulled into 0.35–0.65, so 0.8 becomes 0.65. A missing, zero or negative
    // value (the default is 0.0) gives an even split.
    return stored > 0 ? std::clamp(stored, 0.35, 0.65) : 0.5;
}

void ReviewWorkspaceSplitView::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    layOutPanes();
}

void ReviewWorkspaceSplitView::layOutPanes() {
    if (count() != 2) {
        return;
    }
    // Set while sizes are set here, so divider handling that arrives meanwhile does not clamp or
    // store anything.
    layingOut_ = true;
    const int available = std::max(width() - handleWidth(), 0);
    // Example: width 1001 with a handle of 1 gives 1000 available; a fraction of 0.4 gives 400,
    // raised to `leftMinimum` and capped at `available - rightMinimum`. The cap is applied last,
    // so a window too narrow for both minimums favours the right pane, down to a left of 0.
    const int left = std::min(std::max(static_cast<int>(fraction_ * available), leftMinimum),
                              std::max(available - rightMinimum, 0));
    setSizes({left, available - left});
    layingOut_ = false;
}

void ReviewWorkspaceSplitView::dividerMoved() {
    if (layingOut_ || count() != 2) {
        return;
    }
    const int available = std::max(width() - handleWidth(), 0);
    // The divider goes no further than the two panes' minimums allow.
    const int left = sizes().front();
    // The upper bound is taken first and the lower bound last, so when `available` is below both
    // minimums combined, left ends at `min(leftMinimum, available)` and the right pane gives way.
    const int clamped = std::max(std::min(left, available - rightMinimum), std::min(leftMinimum, available));
    if (clamped != left) {
        layingOut_ = true;
        setSizes({clamped, available - clamped});
        layingOut_ = false;
    }
    // At or below `rememberingWidth`, or with no room at all, the divider moves without storing
    // anything, so a cramped window does not overwrite the remembered share.
    if (width() <= rememberingWidth || available == 0) {
        return;
    }
    // The share stored is the one after clamping: for example, 420 of 1000 gives 0.42. Later
    // layouts and new windows start from it.
    fraction_ = static_cast<double>(sizes().front()) / available;
    QSettings().setValue(preferenceKey, fraction_);
}

ReviewPreviewDocument::ReviewPreviewDocument(QWidget* column, QWidget* video) : column_(column), video_(video) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(column);
    setMinimumHeight(minimumHeight);
}

int ReviewPreviewDocument::videoHeight(int width, int cap) {
    // The cap wins over the least height, as it keeps the controls on
    // screen.
    return std::min(std::max(static_cast<int>(std::lround(width * 0.5625)), 150), cap);
}

void ReviewPreviewDocument::setVideoCap(int cap) {
    // `placeViews` calls this on every placement, so an unchanged cap returns without refitting.
    if (cap == videoCap_) return;
    videoCap_ = cap;
    fitVideo();
}

void ReviewPreviewDocument::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitVideo();
}

void ReviewPreviewDocument::fitVideo() {
    // The picture is as wide as the column's contents.
    const QMargins margins = column_->layout() ? column_->layout()->contentsMargins() : QMargins();
    // The width is this view's width less the column layout's side margins, never negative.
    const int width = std::max(this->width() - margins.left() - margins.right(), 0);
    const int height = videoHeight(width, videoCap_);
    // The video's height is fixed, and only touched when it differs, so an unchanged height leaves
    // the video's geometry alone.
    if (video_->minimumHeight() != height || video_->maximumHeight() != height) video_->setFixedHeight(height);
}

ReviewWorkspaceRootView::ReviewWorkspaceRootView(QWidget* toolbar, QWidget* status,
                                                 ReviewWorkspaceSplitView* workspace, ReviewPreviewDocument* preview)
    : sidebar(new StudioSidebar), toolbar_(toolbar), status_(status), workspace_(workspace), preview_(preview) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);
    // There is no layout: these children are reparented here and positioned by `placeViews` alone.
    for (QWidget* view : {toolbar, status, static_cast<QWidget*>(workspace), static_cast<QWidget*>(sidebar)}) {
        view->setParent(this);
    }
    // A status line, duration or export text that needs another line makes
    // the strip ask for a new layout.
    status_->installEventFilter(this);
}

bool ReviewWorkspaceRootView::event(QEvent* event) {
    // Layout requests on this view re-place the children before default handling.
    if (event->type() == QEvent::LayoutRequest) placeViews();
    return QWidget::event(event);
}

bool ReviewWorkspaceRootView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == status_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show ||
                               event->type() == QEvent::Hide)) {
        // The placement is queued so it runs after the status strip has finished handling this
        // event, rather than inside it.
        QMetaObject::invokeMethod(this, [this] { placeViews(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void ReviewWorkspaceRootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeViews();
}

void ReviewWorkspaceRootView::placeViews() {
    const int H = height();
    // The sidebar is 94 wide. Example: a 1094 × 800 view gives w 1000 and a status width of 952;
    // the workspace is then 800 − 76 − the status height tall, starting at y 60.
    const int w = std::max(width() - 94, 0);
    const int statusWidth = std::max(w - 48, 0);
    // Activating the status layout first makes `heightForWidth` and `sizeHint` reflect its current
    // content.
    if (QLayout* layout = status_->layout()) layout->activate();
    const int needed = status_->hasHeightForWidth() ? status_->heightForWidth(statusWidth)
                                                    : status_->sizeHint().height();
    // The status strip never drops below the class's fixed `statusHeight`; taller content raises
    // it and shrinks the workspace.
    const int statusHeight = std::max(ReviewWorkspaceRootView::statusHeight, needed);
    sidebar->setGeometry(0, 0, 94, H);
    toolbar_->setGeometry(114, 12, std::max(w - 40, 0), 40);
    const int workspaceHeight = std::max(H - 76 - statusHeight, 0);
    // The video cap is `videoHeightShare` of the workspace height, truncated to an int.
    preview_->setVideoCap(static_cast<int>(videoHeightShare * workspaceHeight));
    workspace_->setGeometry(94, 60, w, workspaceHeight);
    status_->setGeometry(118, H - 8 - statusHeight, statusWidth, statusHeight);
}

ReviewDisclosureSection::ReviewDisclosureSection(const QString& title, const std::vector<QWidget*>& views)
    : toggleButton(new QPushButton(QString(title).replace("&", "&&"))), body(new QWidget) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    toggleButton->setCheckable(true);
    toggleButton->setFlat(true);
    toggleButton->setIcon(StudioTheme::symbol("chevron.right", StudioTheme::ink()));
    toggleButton->setIconSize(QSize(14, 14));
    toggleButton->setFixedHeight(38);
    // The chevron tells open from closed; the platform's sunken look of a
    // checked flat button would only grey the open ones.
    toggleButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; background: transparent; "
                                               "padding: 0px 2px; }"
                                               "QPushButton:hover { background-color: %1; border-radius: 6px; }")
                                    .arg(StudioTheme::ice().name()));
    QFont font = toggleButton->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    toggleButton->setFont(font);
    toggleButton->setAccessibleName(q(L("Show or hide %@", title.toStdString())));
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(8);
    for (QWidget* view : views) {
        bodyColumn->addWidget(view);
    }
    // Sections start closed, matching the unchecked button and the right-pointing chevron.
    body->hide();
    column->addWidget(toggleButton);
    column->addWidget(body);
    connect(toggleButton, &QPushButton::clicked, this, [this] { toggle(); });
}

void ReviewDisclosureSection::toggle() {
    // The button is checkable, so by the time `clicked` arrives its checked state has already
    // flipped; body visibility and chevron follow that new state.
    body->setVisible(toggleButton->isChecked());
    toggleButton->setIcon(
        StudioTheme::symbol(toggleButton->isChecked() ? "chevron.down" : "chevron.right", StudioTheme::ink()));
}

// Stacks the sections 12 apart in a column that fills the area's width. Only the vertical bar
// appears, and only when the sections overflow.
QScrollArea* sectionsArea(const std::vector<QWidget*>& sections) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (QWidget* section : sections) layout->addWidget(section);
    // From the top: the room left over stays below the last section.
    layout->addStretch(1);
    auto* area = new SteadyScrollArea;
    area->setObjectName("reviewSections");
    area->setWidget(column);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Neither the viewport nor the column fills its background, so whatever lies behind the area
    // shows through.
    area->viewport()->setAutoFillBackground(false);
    column->setAutoFillBackground(false);
    // The area keeps at least 144 pixels of height and expands vertically into the room its layout
    // gives it.
    area->setMinimumHeight(144);
    area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    return area;
}

} // namespace morvane
