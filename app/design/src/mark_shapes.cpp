#include "velto/design/mark_shapes.h"

#include <QList>
#include <QtMath>

#include <charconv>
#include <cmath>

namespace velto::design {

namespace {

QList<QStringView> tokenize(QStringView data) {
    QList<QStringView> tokens;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= data.size(); ++i) {
        if (i == data.size() || data[i] == QLatin1Char(' ') || data[i] == QLatin1Char(',')) {
            if (i > start) tokens.append(data.mid(start, i - start));
            start = i + 1;
        }
    }
    return tokens;
}

// A whole token read as a finite decimal number; anything else is 0.
double number(QStringView token) {
    const QByteArray bytes = token.toLatin1();
    const char* first = bytes.constData();
    const char* last = first + bytes.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && (*first == '-' || *first == '+')) return 0;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last || !std::isfinite(value)) return 0;
    return value;
}

}  // namespace

QPointF mapUnit(const QPointF& unit, const QRectF& rect) {
    return {rect.left() + unit.x() * rect.width() / 100, rect.top() + unit.y() * rect.height() / 100};
}

QPainterPath svgPath(QStringView data, const QRectF& rect) {
    QPainterPath path;
    const QList<QStringView> tokens = tokenize(data);
    double x = 0, y = 0;
    qsizetype i = 0;
    // The operand glued to the letter, else the next token (consumed).
    auto operand = [&](QStringView token) -> double {
        if (token.size() > 1) return number(token.mid(1));
        return i < tokens.size() ? number(tokens[i++]) : 0;
    };
    auto nextOperand = [&]() -> double { return i < tokens.size() ? number(tokens[i++]) : 0; };
    auto lineTo = [&] {
        // A line before any move starts at the rectangle's grid origin (the
        // running point's start), not at the device origin.
        if (path.elementCount() == 0) path.moveTo(mapUnit({0, 0}, rect));
        path.lineTo(mapUnit({x, y}, rect));
    };
    while (i < tokens.size()) {
        const QStringView token = tokens[i++];
        switch (token.front().unicode()) {
        case 'M':
            x = operand(token);
            y = nextOperand();
            path.moveTo(mapUnit({x, y}, rect));
            break;
        case 'h':
            x += operand(token);
            lineTo();
            break;
        case 'v':
            y += operand(token);
            lineTo();
            break;
        case 'z':
        case 'Z': path.closeSubpath(); break;
        default: break;
        }
    }
    // Set last: on an empty path it would add a move to (0, 0).
    if (!path.isEmpty()) path.setFillRule(Qt::WindingFill);
    return path;
}

UnitRectShape::Geometry UnitRectShape::geometry(const QRectF& rect) const {
    const QRectF mapped(rect.left() + unitRect.x() / 100 * rect.width(),
                        rect.top() + unitRect.y() / 100 * rect.height(), unitRect.width() / 100 * rect.width(),
                        unitRect.height() / 100 * rect.height());
    return {mapped, cornerRadiusUnits > 0 ? cornerRadiusUnits / 100 * rect.width() : 0};
}

QPainterPath UnitRectShape::path(const QRectF& rect) const {
    const Geometry g = geometry(rect);
    QPainterPath path;
    // Circular corners stand in for the continuous style (under a pixel).
    if (g.radius > 0) path.addRoundedRect(g.rect, g.radius, g.radius);
    else path.addRect(g.rect);
    path.setFillRule(Qt::WindingFill);
    return path;
}

QPainterPath ArcShape::path(const QRectF& rect) const {
    const QPointF centre = mapUnit(unitCentre, rect);
    const qreal r = unitRadius / 100 * rect.width();
    QPainterPath path;
    path.moveTo(centre + QPointF(r, 0));
    // Qt's positive angles turn counter-clockwise on screen.
    path.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 0, -qRadiansToDegrees(sweepRadians));
    return path;
}

}  // namespace velto::design
