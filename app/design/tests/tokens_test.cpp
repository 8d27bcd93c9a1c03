#include "qt_app.h"
#include "velto/design/motion.h"
#include "velto/design/palette.h"
#include "velto/design/typography.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

#include <gtest/gtest.h>

namespace velto::design {
namespace {

TEST(Palette, ResolvesDarkFromWindowLightness) {
    struct Case {
        QColor window;
        ColorToken token;
        QRgb expected;
    } cases[] = {
        {QColor(QRgb(0x1A1917)), Palette::ink, 0xF2EFE8},
        {QColor(QRgb(0x000000)), Palette::ink, 0xF2EFE8},  // high-contrast dark
        {QColor(QRgb(0xF6F3EC)), Palette::ink, 0x221F1A},
        {QColor(QRgb(0xFFFFFF)), Palette::warning, 0xFF9500},
        {QColor(QRgb(0x202020)), Palette::warning, 0xFF9F0A},
        {QColor(QRgb(0xFFFFFF)), Palette::danger, 0xFF3B30},
        {QColor(QRgb(0x202020)), Palette::danger, 0xFF453A},
        {QColor(QRgb(0x7F7F7F)), Palette::surface, 0x24221F},  // just below the midpoint
        {QColor(QRgb(0x808080)), Palette::surface, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.token.resolve(test::windowPalette(c.window)).rgb() & 0xFFFFFF, c.expected)
            << c.window.name().toStdString();
    }
}

// Every colour as a window in each theme resolves it; a token changed by
// one step of one channel fails here.
TEST(Palette, EveryTokenHasItsValueInBothThemes) {
    const QPalette light = test::windowPalette(QColor(QRgb(0xF6F3EC)));
    const QPalette dark = test::windowPalette(QColor(QRgb(0x1A1917)));
    struct Case {
        const char* name;
        ColorToken token;
        QRgb light, dark;
    } cases[] = {
        {"ink", Palette::ink, 0x221F1A, 0xF2EFE8},
        {"background", Palette::background, 0xF6F3EC, 0x1A1917},
        {"backgroundSecondary", Palette::backgroundSecondary, 0xEFE9DD, 0x141312},
        {"surface", Palette::surface, 0xFFFFFF, 0x24221F},
        {"hairline", Palette::hairline, 0xE0DACD, 0x302D28},
        {"border", Palette::border, 0xCFC8BA, 0x423E37},
        {"inkSecondary", Palette::inkSecondary, 0x4A453C, 0xA8A29A},
        {"inkTertiary", Palette::inkTertiary, 0x8A8271, 0x7C766C},
        {"accentWash", Palette::accentWash, 0xF7F9FD, 0x1B2029},
        {"warning", Palette::warning, 0xFF9500, 0xFF9F0A},
        {"danger", Palette::danger, 0xFF3B30, 0xFF453A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.token.resolve(light).rgba(), 0xFF000000 | c.light);
        EXPECT_EQ(c.token.resolve(dark).rgba(), 0xFF000000 | c.dark);
    }
    // The accent is given in decimals, used as written.
    const QColor accentLight = Palette::accent.resolve(light), accentDark = Palette::accent.resolve(dark);
    const double accent[2][3] = {{0.1633, 0.4578, 0.7287}, {0.185, 0.5403, 0.8628}};
    for (int i = 0; i < 2; ++i) {
        const QColor& c = i ? accentDark : accentLight;
        EXPECT_NEAR(c.redF(), accent[i][0], 1e-4);
        EXPECT_NEAR(c.greenF(), accent[i][1], 1e-4);
        EXPECT_NEAR(c.blueF(), accent[i][2], 1e-4);
        EXPECT_EQ(c.alpha(), 255);
    }
}

TEST(Palette, AccentDecimalsReachEightBitPixels) {
    for (bool dark : {false, true}) {
        QImage image(10, 10, QImage::Format_ARGB32);
        image.fill(Palette::accent.value(dark));
        const QColor pixel = image.pixelColor(5, 5);
        const QColor expected = dark ? QColor(47, 138, 220) : QColor(42, 117, 186);
        EXPECT_NEAR(pixel.red(), expected.red(), 1);
        EXPECT_NEAR(pixel.green(), expected.green(), 1);
        EXPECT_NEAR(pixel.blue(), expected.blue(), 1);
        EXPECT_EQ(pixel.alpha(), 255);
    }
}

// A widget that fills itself with a token at paint time.
class Swatch : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::background.resolve(this)); }
};

TEST(Palette, PaletteSwitchRepaintsWithOtherValue) {
    test::qtApp();
    // The widget's own palette: QApplication only propagates a new
    // application palette once its event loop runs.
    Swatch swatch;
    swatch.resize(10, 10);
    swatch.setPalette(test::windowPalette(QColor(QRgb(0xFFFFFF))));
    EXPECT_EQ(swatch.grab().toImage().pixel(5, 5) & 0xFFFFFF, 0xF6F3ECu);
    swatch.setPalette(test::windowPalette(QColor(QRgb(0x1A1917))));
    EXPECT_EQ(swatch.grab().toImage().pixel(5, 5) & 0xFFFFFF, 0x1A1917u);
}

TEST(Palette, PanelShadowFallsBelowTheCard) {
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        Palette::panelShadow().paint(painter, QRectF(50, 40, 100, 80), 12);
    }
    const int underCard = qAlpha(image.pixel(100, 100));
    EXPECT_NEAR(underCard, 87, 3);  // 0.34 opacity well inside the card
    // Offset downwards: more shadow below the card than above it.
    EXPECT_GT(qAlpha(image.pixel(100, 130)), qAlpha(image.pixel(100, 35)) + 20);
    EXPECT_EQ(qAlpha(image.pixel(100, 2)), 0);
    EXPECT_EQ(qRed(image.pixel(100, 100)), 0);  // black
}

TEST(Typography, SerifAxes) {
    struct Case {
        int size;
        QFont::Weight weight;
        SerifAxes expected;
    } cases[] = {
        {40, QFont::Light, {300, 40}}, {20, QFont::Normal, {400, 20}}, {5, QFont::Normal, {400, 6}},
        {80, QFont::Light, {300, 72}}, {13, QFont::Medium, {400, 13}},
    };
    for (const Case& c : cases) EXPECT_EQ(Typography::serifAxes(c.size, c.weight), c.expected) << c.size;
    EXPECT_EQ(wghtAxis, 2003265652u);
    EXPECT_EQ(opszAxis, 1869640570u);
}

TEST(Typography, FamilyCheckIsExact) {
    struct Case {
        const char* entry;
        bool matches;
    } cases[] = {{"JetBrains Mono", true},     {"JetBrains Mono [JB]", true}, {"jetbrains mono", false},
                 {"JetBrains Mono NL", false}, {"JetBrains", false},          {" JetBrains Mono", false}};
    for (const Case& c : cases)
        EXPECT_EQ(familyEntryMatches(QLatin1String(c.entry), QStringLiteral("JetBrains Mono")), c.matches) << c.entry;
}

TEST(Typography, WithoutBundledFontsStylesFallBackToSystemDesigns) {
    test::qtApp();
    struct Case {
        const TextStyle& style;
        int size;
        QFont::Weight weight;
    } serif[] = {{Typography::display(), 40, QFont::Light},
                 {Typography::title(), 20, QFont::Normal},
                 {Typography::lead(), 22, QFont::Normal},
                 {Typography::transcript(), 17, QFont::Normal}};
    for (const Case& c : serif) {
        EXPECT_EQ(c.style.font.styleHint(), QFont::Serif);
        EXPECT_EQ(c.style.font.pixelSize(), c.size);
        EXPECT_EQ(c.style.font.weight(), c.weight);
        EXPECT_EQ(QFontInfo(c.style.font).family(), QStringLiteral("DejaVu Serif"));
    }
    for (const TextStyle* mono : {&Typography::eyebrow(), &Typography::mono(), &Typography::monoLarge()}) {
        EXPECT_TRUE(QFontInfo(mono->font).fixedPitch());
        EXPECT_NE(QFontInfo(mono->font).family(), QStringLiteral("JetBrains Mono"));
    }
    EXPECT_EQ(Typography::mono().font.pixelSize(), 11);
    EXPECT_EQ(Typography::monoLarge().font.pixelSize(), 12);
}

TEST(Typography, TrackingAndSizesArePixels) {
    test::qtApp();
    EXPECT_DOUBLE_EQ(Typography::display().tracking, -0.8);
    EXPECT_NEAR(Typography::display().font.letterSpacing(), -0.8, 1.0 / 64);  // 26.6 fixed point
    EXPECT_EQ(Typography::display().font.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_NEAR(Typography::eyebrow().font.letterSpacing(), 1.54, 1.0 / 64);
    EXPECT_NEAR(Typography::lead().lineSpacing, 12.1, 1e-9);
    EXPECT_EQ(Typography::body().font.pixelSize(), 13);
    EXPECT_EQ(Typography::bodyMedium().font.weight(), QFont::Medium);
    EXPECT_EQ(Typography::emphasis().font.pixelSize(), 14);
    EXPECT_EQ(QFontInfo(Typography::caption().font).pixelSize(), 12);
}

TEST(Motion, EaseCurvesAtKeyPoints) {
    struct Case {
        double p, out;
    } cases[] = {{0, 0}, {0.25, 0.37877}, {0.5, 0.684966}, {0.75, 0.90682}, {1, 1}};
    for (const Case& c : cases) EXPECT_NEAR(easeOut(c.p), c.out, 1e-5) << c.p;
    EXPECT_NEAR(easeInOut(0.5), 0.5, 1e-3);
    EXPECT_LT(easeInOut(0.2), 0.2);  // slow start, unlike ease-out
    EXPECT_EQ(easeOut(-1), 0);
    EXPECT_EQ(easeOut(2), 1);
}

TEST(Motion, SpecsConfigureAnimations) {
    QVariantAnimation spin;
    Motion::spin.apply(spin);
    EXPECT_EQ(spin.duration(), 900);
    EXPECT_EQ(spin.loopCount(), -1);

    QVariantAnimation pulse;
    pulse.setStartValue(0.0);
    pulse.setEndValue(1.0);
    Motion::pulse.apply(pulse);
    EXPECT_EQ(pulse.duration(), 1400);  // 700 ms each way
    pulse.setCurrentTime(350);
    EXPECT_NEAR(pulse.currentValue().toDouble(), 0.5, 1e-3);
    pulse.setCurrentTime(700);
    EXPECT_NEAR(pulse.currentValue().toDouble(), 1.0, 1e-3);
    pulse.setCurrentTime(1050);
    EXPECT_NEAR(pulse.currentValue().toDouble(), 0.5, 1e-3);

    QVariantAnimation settle;
    settle.setStartValue(0.0);
    settle.setEndValue(1.0);
    Motion::settle.apply(settle);
    settle.setCurrentTime(160);
    EXPECT_NEAR(settle.currentValue().toDouble(), easeOut(0.5), 1e-6);
    EXPECT_EQ(Motion::tick.durationMs, 33);
}

}  // namespace
}  // namespace velto::design
