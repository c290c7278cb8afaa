#pragma once

#include "MorvaneMedia/Player/Player.h"
#include "MorvaneMedia/Player/VideoOutput.h"

#include <QIcon>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace morvane {

// The review window's picture: what the player shows, painted on black,
// turned by the picture's display matrix, stretched by its pixel aspect and
// fitted inside the view without cropping, inside corners rounded by 8. The
// view grows into whatever room its layout has.
//
// With the inline style a bar along the bottom of the picture plays, pauses
// and scrubs whatever item the attached player holds (with no item it is
// greyed and takes no clicks); with none it is hidden, for a playback that
// brings controls of its own.
class PlayerView final : public QWidget {
public:
    enum class ControlsStyle { none, inlineBar };

    static constexpr int64_t tickIntervalUS = 100'000;
    static constexpr qreal cornerRadius = 8;

    explicit PlayerView(QWidget* parent = nullptr);
    ~PlayerView() override;

    // The player the bar acts on, held weakly: its owner decides when it
    // goes. Its executor must run on this view's thread: the bar follows the
    // player's ticks there.
    void attach(std::shared_ptr<Player> player);
    void setControlsStyle(ControlsStyle style);
    ControlsStyle controlsStyle() const { return style_; }
    // Reads the player's item, time and rate into the bar.
    void refreshControls();

    // For tests.
    QWidget* controlsBar() const { return bar_; }
    QPushButton* playPauseButton() const { return playPause_; }
    QSlider* positionSlider() const { return slider_; }
    QLabel* positionLabel() const { return time_; }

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
    void resizeEvent(QResizeEvent* event) override;

private:
    class Output;
    // The player the bar may act on now: attached, holding an item, and the
    // bar showing.
    std::shared_ptr<Player> actingPlayer() const;
    void togglePlaying();
    void seekToSlider();
    void placeBar();

    std::shared_ptr<Output> output_;
    std::weak_ptr<Player> player_;
    PlayerObservation ticks_;
    ControlsStyle style_ = ControlsStyle::inlineBar;
    QWidget* bar_;
    QPushButton* playPause_;
    QSlider* slider_;
    QLabel* time_;
    QIcon playSymbol_;
    QIcon pauseSymbol_;
    // Ticks come only while playing: when they stop coming, playing has
    // stopped (an end, or someone else paused) and the bar reads it again.
    QTimer* quiet_;
};

} // namespace morvane
