#include "velto/design/palette.h"

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velto::design {

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QColor ColorToken::value(bool dark) const {
    const Rgb& c = dark ? this->dark : light;
    return QColor::fromRgbF(float(c.r), float(c.g), float(c.b));
}

QColor ColorToken::resolve(const QWidget* widget) const {
    return widget ? resolve(widget->palette()) : resolve(QPalette());
}

namespace {

// One box-blur pass along rows (horizontal) or columns of an 8-bit alpha image.
void boxBlur(QImage& image, int radius, bool horizontal) {
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    std::vector<int> src(length);
    const int window = 2 * radius + 1;
    for (int line = 0; line < lines; ++line) {
        auto at = [&](int i) -> uchar& { return horizontal ? image.scanLine(line)[i] : image.scanLine(i)[line]; };
        for (int i = 0; i < length; ++i) src[i] = at(i);
        auto sample = [&](int i) { return (i < 0 || i >= length) ? 0 : src[i]; };
        int sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += sample(i);
        for (int i = 0; i < length; ++i) {
            at(i) = uchar((sum + window / 2) / window);
            sum += sample(i + radius + 1) - sample(i - radius);
        }
    }
}

// Three box passes approximate a Gaussian of the given sigma.
void gaussianBlur(QImage& image, double sigma) {
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3 + 1);
    const int radius = std::max(0, int(std::lround((ideal - 1) / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, radius, true);
        boxBlur(image, radius, false);
    }
}

QImage renderShadow(QSizeF card, qreal cornerRadius, qreal dpr) {
    const double margin = PanelShadow::extent();
    const QSize px(int(std::ceil((card.width() + 2 * margin) * dpr)),
                   int(std::ceil((card.height() + 2 * margin) * dpr)));
    QImage alpha(px, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter p(&alpha);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(margin, margin), card), cornerRadius, cornerRadius);
        p.fillPath(path, QColor(0, 0, 0, 255));
    }
    gaussianBlur(alpha, PanelShadow::sigma * dpr);
    QImage shadow(px, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter p(&shadow);
        p.setOpacity(PanelShadow::opacity);
        p.drawImage(0, 0, alpha);
    }
    shadow.setDevicePixelRatio(dpr);
    return shadow;
}

}  // namespace

void PanelShadow::paint(QPainter& painter, const QRectF& card, qreal cornerRadius) const {
    static QMutex mutex;
    static QCache<QString, QImage> cache(32);
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QString key = QStringLiteral("%1x%2r%3d%4").arg(card.width()).arg(card.height()).arg(cornerRadius).arg(dpr);
    QImage image;
    {
        QMutexLocker lock(&mutex);
        if (QImage* hit = cache.object(key)) {
            image = *hit;
        } else {
            image = renderShadow(card.size(), cornerRadius, dpr);
            cache.insert(key, new QImage(image));
        }
    }
    const double margin = extent();
    painter.drawImage(card.topLeft() + QPointF(offsetX - margin, offsetY - margin), image);
}

const PanelShadow& Palette::panelShadow() {
    static const PanelShadow shadow;
    return shadow;
}

}  // namespace velto::design
