#include "onboarding/keycap.h"

#include "velto/design/palette.h"
#include "velto/design/typography.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace velto::ui {

namespace Palette = design::Palette;

Keycap::Keycap(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setObjectName(QStringLiteral("keycap"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Keycap::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    updateGeometry();
    update();
}

QSize Keycap::sizeHint() const {
    const QFontMetricsF metrics(design::Typography::small().font);
    return {int(std::ceil(metrics.horizontalAdvance(text_))) + 2 * insetX,
            int(std::ceil(metrics.height())) + 2 * insetY};
}

void Keycap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPen border(Palette::border.resolve(this), 1);
    p.setPen(border);
    p.setBrush(Palette::surface.resolve(this));
    p.drawRoundedRect(box, radius, radius);
    p.save();
    p.setClipRect(QRectF(0, height() - bottomBand, width(), bottomBand));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, radius, radius);
    p.restore();
    p.setFont(design::Typography::small().font);
    p.setPen(Palette::ink.resolve(this));
    p.drawText(QRectF(rect()).adjusted(insetX, insetY, -insetX, -insetY), Qt::AlignCenter, text_);
}

}  // namespace velto::ui
