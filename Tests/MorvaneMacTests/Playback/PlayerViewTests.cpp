/*
 * Checks that PlayerView turns and stretches a shown VideoImage into its display image, fits it
 * centred on black when painted, and drops it after a clear or when its bytes are too short. Each
 * case builds its picture with halves(), hands it to the view's output(), and reads it back
 * through displayImage() or a grab of the painted widget. The output is a shared object that can
 * be fed from another thread and kept after the view is gone.
 */
#include "MorvaneMac/Windows/Review/PlayerView.h"

#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace morvane {
namespace {

// A 4×2 picture: left half red, right half blue (BGRA bytes).
std::shared_ptr<VideoImage> halves() {
    auto image = std::make_shared<VideoImage>();
    image->width = 4;
    image->height = 2;
    // 16 bytes per row is 4 pixels of 4 bytes each, so the two rows need exactly 32 bytes of bgra.
    image->stride = 16;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool left = x < 2;
            // Bytes go blue, green, red, alpha, so x 0–1 get red 255, x 2–3 get blue 255, and all
            // pixels are opaque.
            image->bgra.insert(image->bgra.end(), {uint8_t(left ? 0 : 255), 0, uint8_t(left ? 255 : 0), 255});
        }
    return image;
}

TEST(PlayerViewTest, TurnsByTheDisplayMatrixAndStretchesByThePixelAspect) {
    struct Row {
        const char* name;
        std::array<int32_t, 9> matrix;
        int aspectNumerator;
        int aspectDenominator;
        QSize size;
        // Colours at the top-left and bottom-right corners.
        QRgb topLeft;
        QRgb bottomRight;
    };
    const std::array<int32_t, 9> identity{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    const std::array<int32_t, 9> quarterTurn{0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000};
    const std::array<int32_t, 9> halfTurn{-0x10000, 0, 0, 0, -0x10000, 0, 0, 0, 0x40000000};
    // A quarter turn swaps 4×2 to 2×4, a 2:1 pixel aspect doubles the width from 4×2 to 8×2, and
    // turning that gives 2×8. Only the half turn moves blue to the top-left.
    const Row rows[] = {
        {"as coded", identity, 1, 1, {4, 2}, qRgb(255, 0, 0), qRgb(0, 0, 255)},
        {"quarter turn clockwise", quarterTurn, 1, 1, {2, 4}, qRgb(255, 0, 0), qRgb(0, 0, 255)},
        {"half turn", halfTurn, 1, 1, {4, 2}, qRgb(0, 0, 255), qRgb(255, 0, 0)},
        {"wide pixels", identity, 2, 1, {8, 2}, qRgb(255, 0, 0), qRgb(0, 0, 255)},
        {"wide pixels turned", quarterTurn, 2, 1, {2, 8}, qRgb(255, 0, 0), qRgb(0, 0, 255)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PlayerView view;
        auto image = halves();
        image->displayMatrix = row.matrix;
        image->pixelAspectNumerator = row.aspectNumerator;
        image->pixelAspectDenominator = row.aspectDenominator;
        view.output()->show(image);
        const QImage shown = view.displayImage();
        EXPECT_EQ(shown.size(), row.size);
        // Alpha is masked off so only the colour is compared.
        EXPECT_EQ(shown.pixel(0, 0) & 0xffffff, row.topLeft & 0xffffff);
        EXPECT_EQ(shown.pixel(shown.width() - 1, shown.height() - 1) & 0xffffff, row.bottomRight & 0xffffff);
    }
}

TEST(PlayerViewTest, PaintsTheLatestPictureFittedOnBlackAndNothingAfterClear) {
    // A 200×100 picture fitted into 100×100 scales by a half to 100×50 and is centred with 25
    // spare rows above it. A zero size gives an empty rect.
    EXPECT_EQ(PlayerView::fittedRect({200, 100}, {100, 100}), QRect(0, 25, 100, 50));
    EXPECT_EQ(PlayerView::fittedRect({100, 200}, {100, 100}), QRect(25, 0, 50, 100));
    EXPECT_EQ(PlayerView::fittedRect({0, 0}, {100, 100}), QRect());

    PlayerView view;
    view.resize(200, 200);
    // Shown from a player thread, as the player does.
    std::thread([output = view.output()] { output->show(halves()); }).join();
    // The 4×2 picture fits the 200×200 view as 200×100, spanning y 50 to 150. So (100, 20) is
    // black border, (40, 100) is the red half and (160, 100) is the blue half.
    QImage painted = view.grab().toImage();
    EXPECT_EQ(painted.pixel(100, 20) & 0xffffff, 0u);
    EXPECT_EQ(painted.pixel(40, 100) & 0xffffff, qRgb(255, 0, 0) & 0xffffff);
    EXPECT_EQ(painted.pixel(160, 100) & 0xffffff, qRgb(0, 0, 255) & 0xffffff);

    view.output()->clear();
    painted = view.grab().toImage();
    EXPECT_EQ(painted.pixel(40, 100) & 0xffffff, 0u);

    // A torn or empty picture paints nothing rather than reading past it.
    auto torn = halves();
    // 10 bytes is under the 32 that a 4×2 picture of stride 16 needs.
    torn->bgra.resize(10);
    view.output()->show(torn);
    EXPECT_TRUE(view.displayImage().isNull());
}

TEST(PlayerViewTest, OutputOutlivesTheView) {
    std::shared_ptr<VideoOutput> output;
    {
        PlayerView view;
        // Only the shared output is kept. show() and clear() must still be callable once the view
        // is destroyed, and qWait(0) lets any posted work run.
        output = view.output();
    }
    output->show(halves());
    output->clear();
    QTest::qWait(0);
}

} // namespace
} // namespace morvane
