#include "MorvaneMac/Windows/Review/PlayerView.h"

#include "MorvaneMac/Presentation/CutPreviewControls.h"
#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Windows/StudioTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QTransform>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

namespace morvane {

class PlayerView::Output final : public VideoOutput {
public:
    explicit Output(PlayerView* view) : view_(view) {}

    void show(std::shared_ptr<const VideoImage> image) override {
        std::lock_guard lock(mutex_);
        image_ = std::move(image);
        requestRepaint();
    }
    void clear() override {
        std::lock_guard lock(mutex_);
        image_.reset();
        requestRepaint();
    }
    std::shared_ptr<const VideoImage> image() const {
        std::lock_guard lock(mutex_);
        return image_;
    }
    void detach() {
        std::lock_guard lock(mutex_);
        view_ = nullptr;
    }

private:
    // Under the lock, so the view cannot go between the test and the post;
    // Qt drops a queued call whose receiver is deleted later.
    void requestRepaint() {
        if (!view_) return;
        QMetaObject::invokeMethod(view_, [view = view_] { view->update(); }, Qt::QueuedConnection);
    }

    mutable std::mutex mutex_;
    PlayerView* view_;
    std::shared_ptr<const VideoImage> image_;
};

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The slider holds milliseconds (a QSlider holds an int).
int milliseconds(int64_t timeUS) {
    return static_cast<int>(std::clamp<int64_t>(timeUS / 1'000, 0, std::numeric_limits<int>::max()));
}

// On the bar's dark shade: what acts is white, what cannot act is a dim grey
// (the theme's own disabled grey is made for white windows, and on black it
// stands out as much as white does).
QColor barActive() { return QColor(Qt::white); }
QColor barIdle() { return QColor(0x4E, 0x54, 0x5C); }
QColor barIdleFill() { return QColor(0x1C, 0x1F, 0x23); }

} // namespace

PlayerView::PlayerView(QWidget* parent)
    : QWidget(parent), output_(std::make_shared<Output>(this)), bar_(new QWidget(this)),
      playPause_(new QPushButton(bar_)), slider_(new QSlider(Qt::Horizontal, bar_)), time_(new QLabel(bar_)),
      quiet_(new QTimer(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    bar_->setObjectName("playerControls");
    bar_->setAutoFillBackground(true);
    QPalette shade = bar_->palette();
    shade.setColor(QPalette::Window, QColor(0, 0, 0, 160));
    shade.setColor(QPalette::WindowText, barActive());
    // With nothing on the player every control of the bar is disabled, and
    // must look it: no teal groove, no light handle, no white time.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::Highlight}) {
        shade.setColor(QPalette::Disabled, role, barIdle());
    }
    shade.setColor(QPalette::Disabled, QPalette::Button, barIdleFill());
    shade.setColor(QPalette::Disabled, QPalette::Base, barIdleFill());
    shade.setColor(QPalette::Disabled, QPalette::Window, QColor(0, 0, 0, 160));
    bar_->setPalette(shade);
    auto* layout = new QHBoxLayout(bar_);
    layout->setContentsMargins(6, 3, 8, 3);
    layout->addWidget(playPause_);
    layout->addWidget(slider_, 1);
    layout->addWidget(time_);
    playPause_->setFlat(true);
    playPause_->setIconSize(QSize(16, 16));
    // White while the button acts, dim while not.
    playSymbol_ = StudioTheme::symbol("play.fill", barActive(), barIdle());
    pauseSymbol_ = StudioTheme::symbol("pause.fill", barActive(), barIdle());
    // Acts when released, not while dragged.
    slider_->setTracking(false);
    StudioTheme::stepsInSeconds(slider_);
    slider_->setAccessibleName(q(L("Playback position")));
    time_->setAccessibleName(q(L("Elapsed and total duration")));

    quiet_->setSingleShot(true);
    quiet_->setInterval(static_cast<int>(3 * tickIntervalUS / 1'000));
    connect(quiet_, &QTimer::timeout, this, &PlayerView::refreshControls);
    connect(playPause_, &QPushButton::clicked, this, &PlayerView::togglePlaying);
    // Set under a signal blocker, the value changes only when a drag is
    // released (or a click or key steps it).
    connect(slider_, &QSlider::valueChanged, this, &PlayerView::seekToSlider);
    refreshControls();
    placeBar();
}

PlayerView::~PlayerView() { output_->detach(); }

std::shared_ptr<VideoOutput> PlayerView::output() const { return output_; }

QImage PlayerView::displayImage() const {
    const std::shared_ptr<const VideoImage> image = output_->image();
    if (!image || image->width <= 0 || image->height <= 0 || image->stride < image->width * 4 ||
        image->bgra.size() < static_cast<size_t>(image->stride) * static_cast<size_t>(image->height))
        return {};
    // BGRA bytes are Qt's 32-bit RGB on a little-endian machine; the copy
    // lets the player's buffer go.
    QImage coded(image->bgra.data(), image->width, image->height, image->stride, QImage::Format_RGB32);
    // The matrix is 16.16 fixed point, row vectors: x' = a x + c y + tx.
    const auto& m = image->displayMatrix;
    const QTransform turn(m[0] / 65536.0, m[1] / 65536.0, m[3] / 65536.0, m[4] / 65536.0, 0, 0);
    QImage turned = turn.isIdentity() || !turn.isInvertible() ? coded.copy() : coded.transformed(turn);
    if (image->pixelAspectNumerator > 0 && image->pixelAspectDenominator > 0 &&
        image->pixelAspectNumerator != image->pixelAspectDenominator) {
        // The aspect stretches the coded width, which a quarter turn makes
        // the height.
        const bool sideways = m[0] == 0 && m[4] == 0;
        const double stretch = double(image->pixelAspectNumerator) / image->pixelAspectDenominator;
        const QSize size = sideways ? QSize(turned.width(), qRound(turned.height() * stretch))
                                    : QSize(qRound(turned.width() * stretch), turned.height());
        turned = turned.scaled(size.expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return turned;
}

QRect PlayerView::fittedRect(QSize image, QSize view) {
    if (image.isEmpty() || view.isEmpty()) return {};
    const QSize fitted = image.scaled(view, Qt::KeepAspectRatio);
    return QRect(QPoint((view.width() - fitted.width()) / 2, (view.height() - fitted.height()) / 2), fitted);
}

void PlayerView::attach(std::shared_ptr<Player> player) {
    ticks_.cancel();
    player_ = player;
    // The observation goes with the view, and a tick queued for it then does
    // nothing.
    if (player) {
        ticks_ = player->addPeriodicObserver(tickIntervalUS, [this] {
            refreshControls();
            quiet_->start();
        });
    }
    refreshControls();
}

void PlayerView::setControlsStyle(ControlsStyle style) {
    style_ = style;
    bar_->setVisible(style == ControlsStyle::inlineBar);
    refreshControls();
}

void PlayerView::refreshControls() {
    const std::shared_ptr<Player> player = player_.lock();
    const std::shared_ptr<PlayerItem> item = player ? player->currentItem() : nullptr;
    const int64_t durationUS = item ? std::max<int64_t>(item->durationUS(), 0) : 0;
    const int64_t timeUS = item ? std::clamp<int64_t>(player->currentTimeUS().value_or(0), 0, durationUS) : 0;
    const bool playing = item && player->rate() != 0.0f;

    const std::string title = playing ? L("Pause") : L("Play");
    playPause_->setIcon(playing ? pauseSymbol_ : playSymbol_);
    playPause_->setToolTip(q(title));
    playPause_->setAccessibleName(q(title));
    playPause_->setEnabled(static_cast<bool>(item));
    {
        const QSignalBlocker blocker(slider_);
        slider_->setMaximum(std::max(milliseconds(durationUS), 1));
        if (!slider_->isSliderDown()) slider_->setValue(milliseconds(timeUS));
    }
    slider_->setEnabled(item && durationUS > 0);
    // The time of nothing is greyed with the controls.
    time_->setEnabled(static_cast<bool>(item));
    time_->setText(q(CutPreviewControls::cutTime(timeUS) + " / " + CutPreviewControls::cutTime(durationUS)));
}

std::shared_ptr<Player> PlayerView::actingPlayer() const {
    std::shared_ptr<Player> player = player_.lock();
    if (style_ != ControlsStyle::inlineBar || !player || !player->currentItem()) return nullptr;
    return player;
}

void PlayerView::togglePlaying() {
    const std::shared_ptr<Player> player = actingPlayer();
    if (!player) return;
    if (player->rate() != 0.0f) {
        player->pause();
    } else {
        player->play();
    }
    refreshControls();
}

void PlayerView::seekToSlider() {
    const std::shared_ptr<Player> player = actingPlayer();
    if (!player) return;
    QPointer<PlayerView> self(this);
    player->seek(static_cast<int64_t>(slider_->value()) * 1'000, [self](bool) {
        if (self) self->refreshControls();
    });
}

void PlayerView::placeBar() {
    const int height = bar_->sizeHint().height();
    bar_->setGeometry(0, std::max(this->height() - height, 0), width(), height);
}

void PlayerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBar();
    // The bar's lower corners follow the picture's rounded ones.
    QPainterPath corners;
    corners.addRoundedRect(QRectF(rect()).translated(-bar_->pos()), cornerRadius, cornerRadius);
    bar_->setMask(QRegion(corners.toFillPolygon().toPolygon()));
}

void PlayerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Rounded corners: outside them the view shows what it stands on.
    painter.fillRect(rect(), parentWidget() ? parentWidget()->palette().color(QPalette::Window) : QColor(Qt::white));
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(rounded, Qt::black);
    painter.setClipPath(rounded);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // An upright picture with square pixels, the usual one, is painted
    // straight from the player's buffer (held meanwhile) without a copy: a
    // copy of every 1080p frame costs the interface thread.
    const std::shared_ptr<const VideoImage> frame = output_->image();
    const auto& m = frame ? frame->displayMatrix : std::array<int32_t, 9>{};
    if (frame && frame->width > 0 && frame->height > 0 && frame->stride >= frame->width * 4 &&
        frame->bgra.size() >= static_cast<size_t>(frame->stride) * static_cast<size_t>(frame->height) &&
        m[0] == 0x10000 && m[1] == 0 && m[3] == 0 && m[4] == 0x10000 &&
        frame->pixelAspectNumerator == frame->pixelAspectDenominator) {
        const QImage coded(frame->bgra.data(), frame->width, frame->height, frame->stride, QImage::Format_RGB32);
        painter.drawImage(fittedRect(coded.size(), size()), coded);
        return;
    }
    const QImage image = displayImage();
    if (image.isNull()) return;
    painter.drawImage(fittedRect(image.size(), size()), image);
}

} // namespace morvane
