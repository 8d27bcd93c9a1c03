// The tray glyph: the heavier mark drawn one still frame at a time; the
// caller animates by drawing a new frame with new numbers.
#pragma once

#include "velto/design/velto_mark.h"

#include <QIcon>
#include <QImage>

class QPainter;

namespace velto::design::MenuBarGlyph {

struct Frame {
    MarkState state = MarkState::idle();
    double morph = 1;  // transcribing: 0 = bars only, 1 = arc only
    double insert = 1;  // inserted: slide-in progress, clamped
    double spin = 0;  // degrees
};

// Bars and arc are drawn enlarged by this factor about the grid centre.
inline constexpr double enlargement = 13.0 / 12.0;

// Draws `frame` in black into `rect`. Without an active painter it draws
// nothing. Always returns true.
bool draw(const Frame& frame, const QRectF& rect, QPainter* painter);

// The idle block in `rect`.
QRectF blockRect(const QRectF& rect);

// One frame as an image of side `pixels`, recoloured to `colour` (desktop
// trays take colour pixmaps, not template images).
QImage image(const Frame& frame, int pixels, const QColor& colour, qreal devicePixelRatio = 1);
// The frame at the sizes trays ask for.
QIcon icon(const Frame& frame, const QColor& colour);

}  // namespace velto::design::MenuBarGlyph
