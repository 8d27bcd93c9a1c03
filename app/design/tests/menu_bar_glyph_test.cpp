#include "qt_app.h"
#include "velto/design/menu_bar_glyph.h"
#include "velto/design/motion.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace velto::design {
namespace {

using MenuBarGlyph::Frame;

QImage glyph(const Frame& frame, int pixels = 180) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    EXPECT_TRUE(MenuBarGlyph::draw(frame, QRectF(0, 0, pixels, pixels), &painter));
    return image;
}

int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

TEST(MenuBarGlyph, IdleShowsOutlineAndBlock) {
    const QRectF block = MenuBarGlyph::blockRect(QRectF(0, 0, 18, 18));
    EXPECT_NEAR(block.left(), 9, 1e-9);
    EXPECT_NEAR(block.right(), 13.68, 1e-9);
    EXPECT_NEAR(block.top(), 2.52, 1e-9);
    EXPECT_NEAR(block.bottom(), 5.22, 1e-9);
    const QImage idle = glyph(Frame{});
    EXPECT_EQ(idle.pixel(113, 38), qRgba(0, 0, 0, 255));
    EXPECT_EQ(alphaAt(idle, 86, 38), 0);
    EXPECT_EQ(alphaAt(idle, 55, 100), 255);  // the stem
    EXPECT_EQ(alphaAt(glyph(Frame{}, 18), 11, 4), 255);
}

TEST(MenuBarGlyph, RecordingBarsAreEnlarged) {
    // Level 0: 11.05 units high; bar 1 spans x 82.2..93.9, y 105.21..125.1.
    const QImage quiet = glyph(Frame{MarkState::recording(0)});
    EXPECT_EQ(alphaAt(quiet, 88, 110), 255);
    EXPECT_EQ(alphaAt(quiet, 88, 100), 0);
    EXPECT_EQ(alphaAt(quiet, 80, 115), 0);
    EXPECT_EQ(glyph(Frame{MarkState::recording(-3)}), quiet);
}

TEST(MenuBarGlyph, TranscribingCrossFadesBarsIntoTheArc) {
    EXPECT_EQ(glyph(Frame{MarkState::transcribing(), 0}), glyph(Frame{MarkState::recording(1)}));
    // The arc's start: centre (115.35, 39.3) plus the radius 25.35 to the right.
    const QImage arc = glyph(Frame{MarkState::transcribing(), 1});
    EXPECT_EQ(alphaAt(arc, 88, 115), 0);
    EXPECT_EQ(alphaAt(arc, 140, 39), 255);
    const QImage half = glyph(Frame{MarkState::transcribing(), 0.5});
    EXPECT_NEAR(alphaAt(half, 88, 115), 128, 3);
    EXPECT_NEAR(alphaAt(half, 140, 39), 128, 3);
    // A quarter turn moves the start below the centre.
    const QImage turned = glyph(Frame{MarkState::transcribing(), 1, 1, 90});
    EXPECT_EQ(alphaAt(turned, 140, 39), 0);
    EXPECT_EQ(alphaAt(turned, 115, 65), 255);
}

TEST(MenuBarGlyph, InsertedBlockSlidesIn) {
    QImage outline(180, 180, QImage::Format_ARGB32_Premultiplied);
    outline.fill(Qt::transparent);
    {
        QPainter p(&outline);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(svgPath(VeltoMark::outline(VeltoMark::Variant::menuBar), QRectF(0, 0, 180, 180)), Qt::black);
    }
    EXPECT_EQ(glyph(Frame{MarkState::inserted(), 1, 0}), outline);
    EXPECT_EQ(glyph(Frame{MarkState::inserted(), 1, 1}), glyph(Frame{}));
    EXPECT_EQ(glyph(Frame{MarkState::inserted(), 1, 1.7}), glyph(Frame{}));
    // At 0.5 the eased block is (1 - e) x 54 px left of its place, at alpha e.
    const double e = easeOut(0.5);
    const QImage half = glyph(Frame{MarkState::inserted(), 1, 0.5});
    EXPECT_NEAR(alphaAt(half, int(90 - (1 - e) * 54 + 2), 38), 255 * e, 3);
}

TEST(MenuBarGlyph, WithoutAPainterDrawsNothing) {
    EXPECT_TRUE(MenuBarGlyph::draw(Frame{}, QRectF(0, 0, 18, 18), nullptr));
    QImage image(18, 18, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter inactive;
    EXPECT_TRUE(MenuBarGlyph::draw(Frame{}, QRectF(0, 0, 18, 18), &inactive));
    QImage blank(18, 18, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    EXPECT_EQ(image, blank);
}

TEST(MenuBarGlyph, TrayImageTakesTheGivenColour) {
    test::qtApp();  // pixmaps need the application
    const QImage image = MenuBarGlyph::image(Frame{}, 180, QColor(240, 240, 240));
    EXPECT_EQ(image.pixel(113, 38), qRgba(240, 240, 240, 255));
    EXPECT_EQ(alphaAt(image, 86, 38), 0);
    EXPECT_FALSE(MenuBarGlyph::icon(Frame{}, Qt::white).availableSizes().isEmpty());
}

}  // namespace
}  // namespace velto::design
