// Reads back the colour a symbol or a text was tinted with: the colour of a
// symbol's fully covered pixels, and the theme colours of the test palettes.
#pragma once

#include "testing/ui_test_kit.h"
#include "velto/design/palette.h"
#include "velto/design/tinted_button.h"

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velto::ui::testing {

// The colour of the most opaque pixel, made opaque: antialiased strokes
// of a small symbol may cover no pixel whole. Invalid when all are clear.
inline QColor opaqueColour(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QRgb best = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > qAlpha(best)) best = argb.pixel(x, y);
    return qAlpha(best) == 0 ? QColor() : QColor(qRed(best), qGreen(best), qBlue(best));
}
inline QColor symbolColour(const QAbstractButton& button) {
    return opaqueColour(button.icon().pixmap(16, 16).toImage());
}
inline QColor symbolColour(const QLabel& label) { return opaqueColour(label.pixmap().toImage()); }

// The pixel of `image` furthest from `background`: the text's own colour
// where a glyph covers a pixel whole.
inline QColor strongestInk(const QImage& image, const QColor& background) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QColor best;
    int bestDistance = -1;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QColor c(argb.pixel(x, y));
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue());
            if (d > bestDistance) {
                bestDistance = d;
                best = c;
            }
        }
    return best;
}

// Equal up to the rounding of a partly covered pixel, or up to `tolerance`.
inline ::testing::AssertionResult sameColour(const QColor& actual, const QColor& expected, int tolerance = 2) {
    const bool near = actual.isValid() && std::abs(actual.red() - expected.red()) <= tolerance &&
                      std::abs(actual.green() - expected.green()) <= tolerance &&
                      std::abs(actual.blue() - expected.blue()) <= tolerance;
    if (near) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (actual.isValid() ? actual.name().toStdString() : "no colour")
                                         << " instead of " << expected.name().toStdString();
}

inline QColor token(design::ColorToken colour, Theme theme) { return colour.value(theme == Theme::dark); }

// `widget` as its window shows it: what its parents paint under it included.
inline QImage shownImage(QWidget& widget) {
    QWidget* window = widget.window();
    return window->grab(QRect(widget.mapTo(window, QPoint()), widget.size())).toImage();
}
// The pixel of `widget` as shown at `at` (logical coordinates).
inline QColor shownColour(QWidget& widget, QPoint at) {
    const QImage image = shownImage(widget);
    const qreal ratio = image.devicePixelRatio();
    return QColor(image.pixel(int(at.x() * ratio), int(at.y() * ratio)));
}
// The colour of a text widget's glyphs over `background`.
inline QColor shownInk(QWidget& widget, const QColor& background) {
    return strongestInk(shownImage(widget), background);
}

// A tinted button's fill as shown: halfway down, in the padding before its
// label; and its label's colour, the pixel furthest from that fill.
inline QColor tintedFill(design::TintedButton& button) {
    return shownColour(button, {design::TintedButton::labelPadding / 2, button.height() / 2});
}
inline QColor tintedLabel(design::TintedButton& button) { return shownInk(button, tintedFill(button)); }

// A tinted button reads back as its tokens in the theme its window shows.
inline void expectTinted(design::TintedButton& button, design::ColorToken fill, design::ColorToken label, Theme theme) {
    SCOPED_TRACE(button.text().toStdString());
    EXPECT_TRUE(sameColour(tintedFill(button), token(fill, theme), channelTolerance)) << "fill";
    EXPECT_TRUE(sameColour(tintedLabel(button), token(label, theme), channelTolerance)) << "label";
}

// A theme switch reaching a window: its children get the new palette
// after the window has seen its own change.
struct ThemeSwitch {
    QWidget& window;
    QPalette before = window.palette();
    void to(Theme theme) { window.setPalette(palette(theme)); }
    ~ThemeSwitch() { window.setPalette(before); }
};

}  // namespace velto::ui::testing
