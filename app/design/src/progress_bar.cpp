#include "velto/design/progress_bar.h"

#include "velto/design/motion.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace velto::design {

ProgressBar::ProgressBar(QWidget* parent)
    : QWidget(parent), valueAnimation_(new QVariantAnimation(this)), sweep_(new QVariantAnimation(this)) {
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    valueAnimation_->setDuration(valueDurationMs);
    valueAnimation_->setEasingCurve(MotionSpec{MotionSpec::Curve::EaseOut, valueDurationMs, 1, false}.easingCurve());
    sweep_->setStartValue(0.0);
    sweep_->setEndValue(1.0);
    sweep_->setDuration(sweepPeriodMs);
    sweep_->setLoopCount(-1);
    for (QVariantAnimation* animation : {valueAnimation_, sweep_})
        connect(animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void ProgressBar::setMode(Mode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    updateSweep();
    update();
}

void ProgressBar::setValue(double value, bool animate) {
    value = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0;
    const double from = displayedValue();
    target_ = value;
    valueAnimation_->stop();
    if (animate && from != value) {
        valueAnimation_->setStartValue(from);
        valueAnimation_->setEndValue(value);
        valueAnimation_->start();
    }
    update();
}

double ProgressBar::displayedValue() const {
    return valueAnimation_->state() == QAbstractAnimation::Running ? valueAnimation_->currentValue().toDouble()
                                                                   : target_;
}

void ProgressBar::setColor(ColorToken color) {
    color_ = color;
    update();
}

// The segment moves only while someone can see it.
void ProgressBar::updateSweep() {
    if (mode_ == Mode::indeterminate && isVisible()) {
        if (sweep_->state() != QAbstractAnimation::Running) sweep_->start();
    } else {
        sweep_->stop();
    }
}

void ProgressBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateSweep();
}

void ProgressBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateSweep();
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    const qreal radius = track.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(track, radius, radius);
    // The track has no token of its own; the divider colour keeps it quiet.
    painter.fillPath(capsule, Palette::hairline.resolve(this));
    QRectF fill;
    if (mode_ == Mode::indeterminate) {
        const qreal segment = track.width() * 0.3;
        // At rest (not on screen) the segment waits mid-track.
        const qreal phase = sweep_->state() == QAbstractAnimation::Running ? sweep_->currentValue().toReal() : 0.5;
        fill = QRectF(track.left() - segment + phase * (track.width() + segment), track.top(), segment, track.height());
    } else {
        fill = QRectF(track.left(), track.top(), track.width() * displayedValue(), track.height());
    }
    if (fill.width() <= 0) return;
    QPainterPath bar;
    bar.addRoundedRect(fill, radius, radius);
    painter.fillPath(bar.intersected(capsule), color_.resolve(this));
}

}  // namespace velto::design
