// The card the tray panel shows: rounded, inside a transparent margin that
// holds its shadow. The view draws it; the panel window is cut to it when no
// compositor blends the margin.
#pragma once

#include "velto/design/metrics.h"

#include <QPainterPath>
#include <QRectF>

namespace velto::ui::panel_card {

inline constexpr int margin = design::cardShadowMargin;
inline constexpr qreal radius = 12;

// The card inside a panel (or its view) of `bounds`.
inline QRectF rect(const QRectF& bounds) { return bounds.adjusted(margin, margin, -margin, -margin); }

inline QPainterPath shape(const QRectF& bounds) {
    QPainterPath path;
    path.addRoundedRect(rect(bounds), radius, radius);
    return path;
}

}  // namespace velto::ui::panel_card
