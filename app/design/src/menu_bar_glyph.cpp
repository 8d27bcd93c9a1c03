#include "velto/design/menu_bar_glyph.h"

#include "velto/design/motion.h"

#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace velto::design::MenuBarGlyph {

namespace {

constexpr VeltoMark::Variant variant = VeltoMark::Variant::menuBar;

double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0; }

void drawBars(QPainter& p, const QRectF& r, double level, double opacity) {
    if (!(opacity > 0)) return;
    p.save();
    p.setOpacity(opacity);
    const double l = clamp01(level);
    const double w = r.width(), h = r.height();
    QPainterPath bars;
    for (int i = 0; i < 3; ++i) {
        const double height = MarkGeometry::barHeight(l, i);
        const double x = (MarkGeometry::barLefts[i] - 50) * enlargement + 50;
        const double y = (MarkGeometry::barBase - height - 50) * enlargement + 50;
        const QRectF bar(r.left() + x / 100 * w, r.top() + y / 100 * h, MarkGeometry::barWidth * enlargement / 100 * w,
                         height * enlargement / 100 * h);
        bars.addRoundedRect(bar, 0.0325 * w, 0.0325 * w);
    }
    bars.setFillRule(Qt::WindingFill);
    p.fillPath(bars, Qt::black);
    p.restore();
}

void drawArc(QPainter& p, const QRectF& r, double spin, double opacity) {
    p.save();
    p.setOpacity(opacity);
    const double w = r.width();
    p.translate(r.left() + 0.6408333333333333 * w, r.top() + 0.21833333333333335 * r.height());
    p.rotate(spin);
    const double radius = 0.1408333333333333 * w;
    QPainterPath arc;
    arc.moveTo(radius, 0);
    arc.arcTo(QRectF(-radius, -radius, 2 * radius, 2 * radius), 0, -qRadiansToDegrees(2.615384615384615));
    p.strokePath(arc, QPen(Qt::black, 0.065 * w, Qt::SolidLine, Qt::RoundCap));
    p.restore();
}

}  // namespace

QRectF blockRect(const QRectF& rect) { return UnitRectShape{VeltoMark::block(variant)}.geometry(rect).rect; }

bool draw(const Frame& frame, const QRectF& rect, QPainter* painter) {
    if (!painter || !painter->isActive()) return true;
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(svgPath(VeltoMark::outline(variant), rect), Qt::black);
    switch (frame.state.kind()) {
    case MarkState::Kind::recording: drawBars(p, rect, frame.state.clampedLevel(), 1); break;
    case MarkState::Kind::idle: p.fillPath(UnitRectShape{VeltoMark::block(variant)}.path(rect), Qt::black); break;
    case MarkState::Kind::transcribing:
        if (frame.morph < 1) drawBars(p, rect, 1, 1 - frame.morph);
        if (frame.morph > 0) drawArc(p, rect, frame.spin, frame.morph);
        break;
    case MarkState::Kind::inserted: {
        const double e = easeOut(clamp01(frame.insert));
        p.save();
        p.setOpacity(e);
        p.translate((1 - e) * (-30.0 / 100) * rect.width(), 0);
        p.fillPath(UnitRectShape{VeltoMark::block(variant)}.path(rect), Qt::black);
        p.restore();
        break;
    }
    }
    p.restore();
    return true;
}

QImage image(const Frame& frame, int pixels, const QColor& colour, qreal devicePixelRatio) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    draw(frame, QRectF(0, 0, pixels, pixels), &p);
    // Keep the glyph's coverage, take the colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), colour);
    p.end();
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QIcon icon(const Frame& frame, const QColor& colour) {
    QIcon icon;
    for (int pixels : {16, 22, 24, 32, 44, 48}) icon.addPixmap(QPixmap::fromImage(image(frame, pixels, colour)));
    return icon;
}

}  // namespace velto::design::MenuBarGlyph
