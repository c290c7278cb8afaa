#include "MorvaneMac/Windows/Review/PlayerView.h"

#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QTransform>

#include <array>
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

PlayerView::PlayerView(QWidget* parent) : QWidget(parent), output_(std::make_shared<Output>(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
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

void PlayerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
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
