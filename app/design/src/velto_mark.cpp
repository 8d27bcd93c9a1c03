#include "velto/design/velto_mark.h"

#include "velto/design/motion.h"
#include "velto/design/palette.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace velto::design {

double MarkState::clampedLevel() const {
    if (kind_ != Kind::recording || !std::isfinite(level_)) return 0;
    return std::clamp(level_, 0.0, 1.0);
}

double MarkGeometry::barHeight(double level, int index) {
    return barMaxHeight * (std::min(1.0, level * barWeights[index] * 1.35) * 0.7 + 0.3);
}

MarkColours MarkColours::resolve(const QPalette& palette, bool monochrome, const std::optional<QColor>& tint) {
    if (tint) {
        QColor overlay = *tint;
        overlay.setAlphaF(tint->alphaF() * 0.6f);
        return {*tint, overlay};
    }
    if (monochrome) return {Qt::black, Qt::black};
    return {Palette::ink.resolve(palette), Palette::accent.resolve(palette)};
}

QString VeltoMark::outline(Variant variant) {
    return variant == Variant::canonical ? QStringLiteral("M26 18 h13 v50 h35 v13 h-48 z")
                                         : QStringLiteral("M24 14 h15 v55 h37 v15 h-52 z");
}

QRectF VeltoMark::block(Variant variant) {
    return variant == Variant::canonical ? QRectF(52, 18, 22, 13) : QRectF(50, 14, 26, 15);
}

void VeltoMark::paint(QPainter& painter, const QRectF& square, Variant variant, const MarkState& state,
                      const MarkColours& colours, qreal spinDegrees, qreal settle, qreal level) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(MarkPathShape{outline(variant)}.path(square), colours.mark);
    const qreal size = square.width();
    switch (state.kind()) {
    case MarkState::Kind::idle: painter.fillPath(UnitRectShape{block(variant)}.path(square), colours.state); break;
    case MarkState::Kind::recording: {
        QPainterPath bars;
        const qreal l = std::isfinite(level) ? std::clamp<qreal>(level, 0, 1) : 0;
        for (int i = 0; i < 3; ++i) {
            const double h = MarkGeometry::barHeight(l, i);
            bars.addPath(
                UnitRectShape{QRectF(MarkGeometry::barLefts[i], MarkGeometry::barBase - h, MarkGeometry::barWidth, h),
                              MarkGeometry::barCornerRadius}
                    .path(square));
        }
        bars.setFillRule(Qt::WindingFill);
        painter.fillPath(bars, colours.state);
        break;
    }
    case MarkState::Kind::transcribing: {
        const QPointF pivot = mapUnit(ArcShape::unitCentre, square);
        painter.translate(pivot);
        painter.rotate(spinDegrees);  // clockwise on screen, as the angle grows
        painter.translate(-pivot);
        QPen pen(colours.state, 0.06 * size, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.strokePath(ArcShape{}.path(square), pen);
        break;
    }
    case MarkState::Kind::inserted: {
        const qreal e = std::clamp<qreal>(settle, 0, 1);
        if (e <= 0) break;
        painter.setOpacity(painter.opacity() * e);
        painter.translate((1 - e) * (-0.3 * size), 0);
        painter.fillPath(UnitRectShape{block(variant)}.path(square), colours.state);
        break;
    }
    }
    painter.restore();
}

QPixmap VeltoMark::pixmap(qreal size, qreal devicePixelRatio, Variant variant, const MarkState& state,
                          const MarkColours& colours) {
    const int side = int(std::ceil(size * devicePixelRatio));
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, QRectF(0, 0, size, size), variant, state, colours, 0, 1, state.clampedLevel());
    return pixmap;
}

VeltoMark::VeltoMark(qreal size, Variant variant, const MarkState& state, QWidget* parent)
    : QWidget(parent),
      size_(size),
      variant_(variant),
      state_(state),
      spin_(new QVariantAnimation(this)),
      settle_(new QVariantAnimation(this)),
      level_(new QVariantAnimation(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    Motion::spin.apply(*spin_);
    settle_->setStartValue(0.0);
    settle_->setEndValue(1.0);
    Motion::settle.apply(*settle_);
    Motion::tick.apply(*level_);
    for (QVariantAnimation* animation : {spin_, settle_, level_})
        connect(animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    enterState();
}

VeltoMark::~VeltoMark() = default;

void VeltoMark::enterState() {
    spin_->stop();
    settle_->stop();
    level_->stop();
    shownLevel_ = state_.clampedLevel();
    switch (state_.kind()) {
    case MarkState::Kind::transcribing: spin_->start(); break;
    case MarkState::Kind::inserted: settle_->start(); break;
    default: break;
    }
    update();
}

void VeltoMark::setState(const MarkState& state) {
    if (state == state_) return;
    const bool sameCase = state.kind() == state_.kind();
    const double from = displayedLevel();
    state_ = state;
    if (!sameCase) {
        enterState();
        return;
    }
    // A new level inside recording only moves the bars.
    level_->stop();
    level_->setStartValue(from);
    level_->setEndValue(state_.clampedLevel());
    shownLevel_ = state_.clampedLevel();
    level_->start();
}

void VeltoMark::setMarkSize(qreal size) {
    size_ = size;
    updateGeometry();
    update();
}

void VeltoMark::setMonochrome(bool monochrome) {
    monochrome_ = monochrome;
    update();
}

void VeltoMark::setTint(const std::optional<QColor>& tint) {
    tint_ = tint;
    update();
}

qreal VeltoMark::spinAngle() const {
    return spin_->state() == QAbstractAnimation::Stopped ? 0 : spin_->currentValue().toReal();
}

qreal VeltoMark::settleProgress() const {
    if (state_.kind() != MarkState::Kind::inserted) return 0;
    return settle_->state() == QAbstractAnimation::Stopped ? 1 : settle_->currentValue().toReal();
}

qreal VeltoMark::displayedLevel() const {
    return level_->state() == QAbstractAnimation::Stopped ? shownLevel_ : level_->currentValue().toReal();
}

QVariantAnimation* VeltoMark::spinAnimation() const { return spin_; }
QVariantAnimation* VeltoMark::settleAnimation() const { return settle_; }
QVariantAnimation* VeltoMark::levelAnimation() const { return level_; }

QSize VeltoMark::sizeHint() const {
    const int side = int(std::ceil(size_));
    return {side, side};
}

QRectF VeltoMark::square() const {
    const QPointF centre = QRectF(rect()).center();
    return QRectF(centre.x() - size_ / 2, centre.y() - size_ / 2, size_, size_);
}

void VeltoMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, square(), variant_, state_, MarkColours::resolve(palette(), monochrome_, tint_), spinAngle(),
          settleProgress(), displayedLevel());
}

}  // namespace velto::design
