// Path data and the shapes of the brand mark, on a 100 x 100 unit grid with
// a top-left origin fitted to a target rectangle (axes scale separately).
#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringView>

namespace velto::design {

// Parses the mark's small path-data language into a path fitted to `rect`:
// tokens cut at spaces and commas; "M x y" (absolute move), "h dx", "v dy"
// (relative lines), "z"/"Z" (close); anything else is ignored. An operand
// that is not a finite decimal number, or is missing, counts as 0.
QPainterPath svgPath(QStringView data, const QRectF& rect);

// A unit point mapped into a rectangle.
QPointF mapUnit(const QPointF& unit, const QRectF& rect);

struct MarkPathShape {
    QString svg;
    QPainterPath path(const QRectF& rect) const { return svgPath(svg, rect); }
};

struct UnitRectShape {
    QRectF unitRect;  // in units
    qreal cornerRadiusUnits = 0;

    struct Geometry {
        QRectF rect;
        qreal radius;  // 0 = square corners
    };
    Geometry geometry(const QRectF& rect) const;
    QPainterPath path(const QRectF& rect) const;
};

// The transcribing arc: centre (63, 24), radius 13 units, from angle 0 to
// 34/13 rad, turning from +x towards +y (down through the point below).
struct ArcShape {
    static constexpr QPointF unitCentre{63, 24};
    static constexpr double unitRadius = 13;
    static constexpr double sweepRadians = 34.0 / 13.0;
    QPainterPath path(const QRectF& rect) const;
};

}  // namespace velto::design
