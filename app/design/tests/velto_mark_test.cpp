#include "qt_app.h"
#include "velto/design/palette.h"
#include "velto/design/velto_mark.h"

#include <QImage>
#include <QPainter>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velto::design {
namespace {

using Variant = VeltoMark::Variant;

QPalette darkPalette() { return test::windowPalette(QColor(QRgb(0x1A1917))); }

QImage render(const MarkState& state, int size = 100, qreal spin = 0, qreal settle = 1,
              const MarkColours& colours = MarkColours::resolve(test::lightPalette(), false, std::nullopt),
              Variant variant = Variant::canonical) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    VeltoMark::paint(painter, QRectF(0, 0, size, size), variant, state, colours, spin, settle, state.clampedLevel());
    return image;
}

::testing::AssertionResult near(QRgb pixel, QColor expected, int tolerance = 1) {
    const QColor got = QColor::fromRgba(pixel);
    if (std::abs(got.red() - expected.red()) <= tolerance && std::abs(got.green() - expected.green()) <= tolerance &&
        std::abs(got.blue() - expected.blue()) <= tolerance && std::abs(got.alpha() - expected.alpha()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.name(QColor::HexArgb).toStdString() << " vs "
                                         << expected.name(QColor::HexArgb).toStdString();
}

const QColor ink = Palette::ink.value(false);
const QColor accent = Palette::accent.value(false);
const QColor clear(0, 0, 0, 0);

TEST(MarkState, EqualityAndLevels) {
    EXPECT_EQ(MarkState::recording(0.5), MarkState::recording(0.5));
    EXPECT_FALSE(MarkState::recording(0.5) == MarkState::recording(0.6));
    EXPECT_EQ(MarkState::idle(), MarkState::idle());
    EXPECT_FALSE(MarkState::idle() == MarkState::inserted());
    EXPECT_EQ(MarkState::recording(std::numeric_limits<double>::quiet_NaN()).clampedLevel(), 0);
    EXPECT_EQ(MarkState::recording(-1).clampedLevel(), 0);
    EXPECT_EQ(MarkState::recording(1.4).clampedLevel(), 1);
}

TEST(MarkGeometry, BarHeights) {
    struct Case {
        double level;
        double heights[3];
    } cases[] = {
        {0, {10.2, 10.2, 10.2}},
        {0.5, {22.73, 26.27, 20.16}},
        {1, {34, 34, 30.12}},
        {1 / (0.78 * 1.35), {34, 34, 10.2 + 23.8 * 0.62 / 0.78}},  // first bar just full
        {1 / 1.35, {10.2 + 23.8 * 0.78, 34, 10.2 + 23.8 * 0.62}},  // middle bar just full
    };
    for (const Case& c : cases)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(MarkGeometry::barHeight(c.level, i), c.heights[i], 1e-2) << c.level << " " << i;
    EXPECT_LT(MarkGeometry::barHeight(0.949, 0), 34);
    EXPECT_LT(MarkGeometry::barHeight(0.74, 1), 34);
}

TEST(VeltoMarkPaint, IdleDrawsOutlineAndBlock) {
    const QImage light = render(MarkState::idle());
    EXPECT_TRUE(near(light.pixel(32, 50), ink));
    EXPECT_TRUE(near(light.pixel(63, 24), accent));
    EXPECT_TRUE(near(light.pixel(45, 25), clear));
    const QImage dark = render(MarkState::idle(), 100, 0, 1, MarkColours::resolve(darkPalette(), false, std::nullopt));
    EXPECT_TRUE(near(dark.pixel(32, 50), QColor(QRgb(0xF2EFE8))));
    // The heavier variant: the stem reaches x = 24..39.
    const QImage heavy = render(MarkState::idle(), 100, 0, 1,
                                MarkColours::resolve(test::lightPalette(), false, std::nullopt), Variant::menuBar);
    EXPECT_TRUE(near(heavy.pixel(25, 50), ink));
    EXPECT_TRUE(near(light.pixel(25, 50), clear));
}

TEST(VeltoMarkPaint, RecordingBarsFollowTheClampedLevel) {
    const QImage zero = render(MarkState::recording(0));
    EXPECT_TRUE(near(zero.pixel(49, 60), accent));
    EXPECT_TRUE(near(zero.pixel(49, 55), clear));
    EXPECT_EQ(zero, render(MarkState::recording(-1)));
    EXPECT_EQ(zero, render(MarkState::recording(std::numeric_limits<double>::quiet_NaN())));

    const QImage half = render(MarkState::recording(0.5));
    for (int i = 0; i < 3; ++i) {
        const int x = int(MarkGeometry::barLefts[i]) + 3;
        const double top = 68 - MarkGeometry::barHeight(0.5, i);
        EXPECT_TRUE(near(half.pixel(x, int(std::ceil(top + 1.5))), accent)) << i;
        EXPECT_TRUE(near(half.pixel(x, int(std::floor(top - 1.5))), clear)) << i;
    }

    const QImage full = render(MarkState::recording(1));
    EXPECT_TRUE(near(full.pixel(69, 36), clear));
    EXPECT_TRUE(near(full.pixel(69, 40), accent));
    EXPECT_TRUE(near(full.pixel(49, 36), accent));
    EXPECT_EQ(full, render(MarkState::recording(1.4)));
}

TEST(VeltoMarkPaint, TranscribingArcTurnsAboutItsCentre) {
    // Size 60: centre (37.8, 14.4), radius 7.8, pen 3.6.
    const QImage still = render(MarkState::transcribing(), 60, 0);
    EXPECT_GT(qAlpha(still.pixel(37, 22)), 200);  // below the centre
    EXPECT_EQ(qAlpha(still.pixel(37, 6)), 0);  // above it
    EXPECT_GT(qAlpha(still.pixel(37 + 9, 14)), 0);  // pen reaches 1.8 past the radius
    const QImage turned = render(MarkState::transcribing(), 60, 180);
    EXPECT_EQ(qAlpha(turned.pixel(37, 22)), 0);
    EXPECT_GT(qAlpha(turned.pixel(37, 6)), 200);
}

TEST(VeltoMarkPaint, InsertedBlockSettlesIntoTheIdlePlace) {
    QImage outlineOnly(60, 60, QImage::Format_ARGB32_Premultiplied);
    outlineOnly.fill(Qt::transparent);
    {
        QPainter p(&outlineOnly);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(MarkPathShape{VeltoMark::outline(Variant::canonical)}.path(QRectF(0, 0, 60, 60)), ink);
    }
    EXPECT_EQ(render(MarkState::inserted(), 60, 0, 0), outlineOnly);
    EXPECT_EQ(render(MarkState::inserted(), 60, 0, 1), render(MarkState::idle(), 60));
    // Halfway: offset 9 px to the left at half opacity. Block spans x 31.2..44.4.
    const QImage half = render(MarkState::inserted(), 60, 0, 0.5);
    EXPECT_NEAR(qAlpha(half.pixel(24, 14)), 128, 3);
    EXPECT_EQ(qAlpha(half.pixel(40, 14)), 0);
}

TEST(VeltoMarkPaint, TintWinsOverMonochrome) {
    const QColor tint(200, 40, 90);
    const MarkColours colours = MarkColours::resolve(test::lightPalette(), true, tint);
    const QImage image = render(MarkState::idle(), 100, 0, 1, colours);
    EXPECT_TRUE(near(image.pixel(32, 50), tint));
    EXPECT_NEAR(qAlpha(image.pixel(63, 24)), 153, 1);
    const QImage mono =
        render(MarkState::idle(), 100, 0, 1, MarkColours::resolve(test::lightPalette(), true, std::nullopt));
    EXPECT_TRUE(near(mono.pixel(32, 50), Qt::black));
    EXPECT_TRUE(near(mono.pixel(63, 24), Qt::black));
}

bool running(const QVariantAnimation* animation) { return animation->state() == QAbstractAnimation::Running; }

TEST(VeltoMarkWidget, EveryEntryRestartsItsAnimation) {
    test::qtApp();
    VeltoMark mark(60, Variant::canonical, MarkState::transcribing());
    EXPECT_EQ(mark.sizeHint(), QSize(60, 60));
    ASSERT_TRUE(running(mark.spinAnimation()));
    mark.spinAnimation()->setCurrentTime(450);
    EXPECT_NEAR(mark.spinAngle(), 180, 1e-6);

    mark.setState(MarkState::inserted());
    EXPECT_FALSE(running(mark.spinAnimation()));
    EXPECT_TRUE(running(mark.settleAnimation()));
    EXPECT_EQ(mark.settleProgress(), 0);
    mark.settleAnimation()->setCurrentTime(160);
    EXPECT_NEAR(mark.settleProgress(), 0.684966, 1e-5);

    mark.setState(MarkState::transcribing());
    EXPECT_TRUE(running(mark.spinAnimation()));
    EXPECT_EQ(mark.spinAngle(), 0);

    mark.setState(MarkState::idle());
    for (const QVariantAnimation* a : {mark.spinAnimation(), mark.settleAnimation(), mark.levelAnimation()})
        EXPECT_FALSE(running(a));
}

TEST(VeltoMarkWidget, LevelChangesOnlyMoveTheBars) {
    test::qtApp();
    VeltoMark mark(60, Variant::canonical, MarkState::recording(0.2));
    EXPECT_FALSE(running(mark.levelAnimation()));  // at rest, no timers
    EXPECT_NEAR(mark.displayedLevel(), 0.2, 1e-9);
    mark.setState(MarkState::recording(0.8));
    ASSERT_TRUE(running(mark.levelAnimation()));
    EXPECT_NEAR(mark.displayedLevel(), 0.2, 1e-9);
    mark.levelAnimation()->setCurrentTime(16);
    EXPECT_GT(mark.displayedLevel(), 0.4);
    EXPECT_LT(mark.displayedLevel(), 0.6);
    mark.levelAnimation()->setCurrentTime(33);
    EXPECT_NEAR(mark.displayedLevel(), 0.8, 1e-9);
    // An out-of-range level animates to its clamped value.
    mark.setState(MarkState::recording(5));
    mark.levelAnimation()->setCurrentTime(33);
    EXPECT_NEAR(mark.displayedLevel(), 1, 1e-9);
}

TEST(VeltoMarkWidget, PaintsCentredInItsSpaceWithThePaletteAtPaintTime) {
    test::qtApp();
    VeltoMark mark(40, Variant::canonical, MarkState::idle());
    mark.resize(60, 50);
    mark.setPalette(test::lightPalette());
    const QImage light = mark.grab().toImage();
    // Square at (10, 5); the stem's inside at unit (32, 50) → (22.8, 25).
    EXPECT_TRUE(near(light.pixel(22, 25), ink));
    EXPECT_FALSE(near(light.pixel(2, 25), ink, 40));  // left of the square
    mark.setPalette(darkPalette());
    EXPECT_TRUE(near(mark.grab().toImage().pixel(22, 25), QColor(QRgb(0xF2EFE8))));
}

}  // namespace
}  // namespace velto::design
