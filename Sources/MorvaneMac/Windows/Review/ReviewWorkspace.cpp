#include "MorvaneMac/Windows/Review/ReviewWorkspace.h"

#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Windows/StudioTheme.h"

#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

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
    connect(this, &QSplitter::splitterMoved, this, [this] { dividerMoved(); });
}

double ReviewWorkspaceSplitView::storedFraction() {
    const double stored = QSettings().value(preferenceKey, 0.0).toDouble();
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
    layingOut_ = true;
    const int available = std::max(width() - handleWidth(), 0);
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
    const int clamped = std::max(std::min(left, available - rightMinimum), std::min(leftMinimum, available));
    if (clamped != left) {
        layingOut_ = true;
        setSizes({clamped, available - clamped});
        layingOut_ = false;
    }
    if (width() <= rememberingWidth || available == 0) {
        return;
    }
    fraction_ = static_cast<double>(sizes().front()) / available;
    QSettings().setValue(preferenceKey, fraction_);
}

ReviewWorkspaceRootView::ReviewWorkspaceRootView(QWidget* toolbar, QWidget* status,
                                                 ReviewWorkspaceSplitView* workspace, QWidget* video)
    : sidebar(new StudioSidebar), toolbar_(toolbar), status_(status), workspace_(workspace), video_(video) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);
    for (QWidget* view : {toolbar, status, static_cast<QWidget*>(workspace), static_cast<QWidget*>(sidebar)}) {
        view->setParent(this);
    }
}

void ReviewWorkspaceRootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int H = height();
    const int w = std::max(width() - 94, 0);
    sidebar->setGeometry(0, 0, 94, H);
    toolbar_->setGeometry(114, 12, std::max(w - 40, 0), 40);
    const int workspaceHeight = std::max(H - 128, 0);
    video_->setMaximumHeight(std::max(static_cast<int>(videoHeightShare * workspaceHeight), video_->minimumHeight()));
    workspace_->setGeometry(94, 60, w, workspaceHeight);
    status_->setGeometry(118, H - 60, std::max(w - 48, 0), 52);
}

ReviewDisclosureSection::ReviewDisclosureSection(const QString& title, const std::vector<QWidget*>& views)
    : toggleButton(new QPushButton(QString(title).replace("&", "&&"))), body(new QWidget) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    toggleButton->setCheckable(true);
    toggleButton->setFlat(true);
    toggleButton->setIcon(StudioTheme::symbol("chevron.right"));
    toggleButton->setFixedHeight(38);
    toggleButton->setStyleSheet("text-align: left;");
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
    body->hide();
    column->addWidget(toggleButton);
    column->addWidget(body);
    connect(toggleButton, &QPushButton::clicked, this, [this] { toggle(); });
}

void ReviewDisclosureSection::toggle() {
    body->setVisible(toggleButton->isChecked());
    toggleButton->setIcon(StudioTheme::symbol(toggleButton->isChecked() ? "chevron.down" : "chevron.right"));
}

} // namespace morvane
