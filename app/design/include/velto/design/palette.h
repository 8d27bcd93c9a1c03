// Colour tokens. Each is a fixed light/dark pair resolved at paint time from
// the palette in effect, so a theme switch repaints with the other value.
#pragma once

#include <QColor>
#include <QPalette>
#include <QRectF>

class QPainter;
class QWidget;

namespace velto::design {

// Dark when the palette's window colour is dark (high-contrast dark themes
// included); anything else is light.
bool isDark(const QPalette& palette);

struct Rgb {
    double r, g, b;  // 0...1, sRGB
};

constexpr Rgb hexRgb(unsigned hex) {
    return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0};
}

struct ColorToken {
    Rgb light;
    Rgb dark;

    QColor value(bool dark) const;
    QColor resolve(const QPalette& palette) const { return value(isDark(palette)); }
    // The widget's own palette, which inherits the application palette.
    QColor resolve(const QWidget* widget) const;
};

constexpr ColorToken hexToken(unsigned light, unsigned dark) { return {hexRgb(light), hexRgb(dark)}; }

// The drop shadow of floating cards: black, blurred, offset downwards.
class PanelShadow {
public:
    static constexpr double opacity = 0.34;
    static constexpr double blurRadius = 22;
    static constexpr double offsetX = 0;
    static constexpr double offsetY = 18;
    // Gaussian sigma for the blur radius (the usual radius / 2 reading).
    static constexpr double sigma = blurRadius / 2;

    // Paints the shadow of a rounded card; the blurred image is cached per
    // card size, radius and device pixel ratio.
    void paint(QPainter& painter, const QRectF& card, qreal cornerRadius) const;
    // How far the shadow reaches beyond the card on each side.
    static constexpr double extent() { return 3 * sigma; }
};

namespace Palette {
inline constexpr ColorToken ink = hexToken(0x221F1A, 0xF2EFE8);
inline constexpr ColorToken background = hexToken(0xF6F3EC, 0x1A1917);
inline constexpr ColorToken backgroundSecondary = hexToken(0xEFE9DD, 0x141312);
inline constexpr ColorToken surface = hexToken(0xFFFFFF, 0x24221F);
inline constexpr ColorToken hairline = hexToken(0xE0DACD, 0x302D28);
inline constexpr ColorToken border = hexToken(0xCFC8BA, 0x423E37);
inline constexpr ColorToken inkSecondary = hexToken(0x4A453C, 0xA8A29A);
inline constexpr ColorToken inkTertiary = hexToken(0x8A8271, 0x7C766C);
inline constexpr ColorToken accent = {{0.1633, 0.4578, 0.7287}, {0.185, 0.5403, 0.8628}};
inline constexpr ColorToken accentWash = hexToken(0xF7F9FD, 0x1B2029);
// Desktop toolkits have no system orange or red: the usual system pairs.
inline constexpr ColorToken warning = hexToken(0xFF9500, 0xFF9F0A);
inline constexpr ColorToken danger = hexToken(0xFF3B30, 0xFF453A);

const PanelShadow& panelShadow();
}  // namespace Palette

}  // namespace velto::design
