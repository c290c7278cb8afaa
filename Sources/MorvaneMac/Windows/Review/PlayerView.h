#pragma once

#include "MorvaneMedia/Player/VideoOutput.h"

#include <QImage>
#include <QWidget>

#include <memory>

namespace morvane {

// The review window's picture: what the player shows, painted on black,
// turned by the picture's display matrix, stretched by its pixel aspect and
// fitted inside the view without cropping.
class PlayerView final : public QWidget {
public:
    explicit PlayerView(QWidget* parent = nullptr);
    ~PlayerView() override;

    // What the player is made with. Takes the latest picture under a lock
    // from the player's threads and asks for a repaint; keeps working (and
    // paints nothing) after the view is gone.
    std::shared_ptr<VideoOutput> output() const;

    // The latest picture as it will be painted (turned and stretched), null
    // when there is none.
    QImage displayImage() const;
    // Where `displayImage` goes inside a view of `size`: centred, as large
    // as fits, its aspect kept.
    static QRect fittedRect(QSize image, QSize view);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Output;
    std::shared_ptr<Output> output_;
};

} // namespace morvane
