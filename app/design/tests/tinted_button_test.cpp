#include "qt_app.h"
#include "velto/design/focus_mark.h"
#include "velto/design/palette.h"
#include "velto/design/tinted_button.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace velto::design {
namespace {

constexpr int tolerance = 4;  // out of 255, per channel

QPalette themed(bool dark) {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xF6, 0xF3, 0xEC));
    return palette;
}

::testing::AssertionResult nearRgb(QRgb actual, const QColor& expected) {
    const QColor a(actual);
    if (std::abs(a.red() - expected.red()) <= tolerance && std::abs(a.green() - expected.green()) <= tolerance &&
        std::abs(a.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.name().toStdString() << " instead of " << expected.name().toStdString();
}

// Halfway down, in the padding before the label: the fill alone.
QRgb fillPixel(QWidget& button) {
    const QImage image = button.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixel(int(TintedButton::labelPadding / 2 * ratio), image.height() / 2);
}

// The pixel furthest from the fill: the label's own colour where a glyph covers it whole.
QRgb labelPixel(QWidget& button, const QColor& fill) {
    const QImage image = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QRgb best = fill.rgb();
    int bestDistance = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            const int d =
                std::abs(qRed(c) - fill.red()) + std::abs(qGreen(c) - fill.green()) + std::abs(qBlue(c) - fill.blue());
            if (d > bestDistance) bestDistance = d, best = c;
        }
    return best;
}

// A fill colour the style would lighten and shade reads back as the token
// itself: enabled, pressed with the mouse and disabled, in both themes.
TEST(TintedButton, PaintsItsTokensUnderFusion) {
    test::qtApp();
    QApplication::setStyle(QStringLiteral("Fusion"));
    const ColorToken white = TintedButton::whiteLabel;
    const struct {
        const char* name;
        ColorToken fill, label;
    } buttons[] = {{"accent", Palette::accent, white}, {"ink", Palette::ink, Palette::background}};
    for (const auto& b : buttons)
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(b.name) + (dark ? " dark" : " light"));
            QWidget window;
            window.setPalette(themed(dark));
            auto* button = new TintedButton(QStringLiteral("Grant Microphone Access"), b.fill, b.label, &window);
            button->resize(button->sizeHint());
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

            EXPECT_TRUE(nearRgb(fillPixel(*button), b.fill.value(dark)));
            EXPECT_TRUE(nearRgb(labelPixel(*button, b.fill.value(dark)), b.label.value(dark)));

            QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
            ASSERT_TRUE(button->isDown());
            EXPECT_TRUE(nearRgb(fillPixel(*button), b.fill.value(dark).darker(TintedButton::pressedDarkening)));
            QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());

            button->setEnabled(false);
            EXPECT_TRUE(nearRgb(fillPixel(*button), TintedButton::disabledFill.value(dark)));
            EXPECT_TRUE(nearRgb(labelPixel(*button, TintedButton::disabledFill.value(dark)),
                                TintedButton::disabledLabel.value(dark)));
        }
}

// Left of `control`, halfway down, in the middle of where the ring lies.
QRgb ringPixel(const QImage& window, const QWidget& control) {
    const QPoint at = control.mapTo(control.window(), QPoint(0, control.height() / 2));
    const qreal ratio = window.devicePixelRatio();
    const int x = int(std::floor((at.x() - focusMarkGap - focusMarkWidth / 2) * ratio));
    return window.pixel(x, int(at.y() * ratio));
}

// Tab puts the accent ring around the control it reaches, in both themes;
// focus given by a mouse click shows none, as the style's own frame does.
TEST(FocusMarks, TabMarksTheControlInTheAccent) {
    test::qtApp();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget window;
        window.setPalette(themed(dark));
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(12, 12, 12, 12);
        auto* first = new QPushButton(QStringLiteral("Back"), &window);
        auto* second = new TintedButton(QStringLiteral("Continue"), Palette::ink, Palette::background, &window);
        row->addWidget(first);
        row->addWidget(second);
        FocusMarks::install(&window);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        QTest::mouseClick(second, Qt::LeftButton);
        ASSERT_TRUE(second->hasFocus());
        const QColor accent = Palette::accent.value(dark);
        EXPECT_FALSE(nearRgb(ringPixel(window.grab().toImage(), *second), accent)) << "a click marks nothing";

        for (QWidget* control : {static_cast<QWidget*>(first), static_cast<QWidget*>(second)}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), control);
            const QImage shown = window.grab().toImage();
            EXPECT_TRUE(nearRgb(ringPixel(shown, *control), accent));
            QWidget* other = control == first ? static_cast<QWidget*>(second) : first;
            EXPECT_FALSE(nearRgb(ringPixel(shown, *other), accent)) << "the mark left the control focus left";
        }
    }
}

}  // namespace
}  // namespace velto::design
