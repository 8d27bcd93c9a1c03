#include "velto/design/model_progress_row.h"

#include "velto/design/motion.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velto::design {

using engine::ModelPhase;
using engine::ModelProgress;

// ProgressBar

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

// ModelProgressRow

std::optional<std::string> ModelProgressRow::detailLine(const ModelProgress& progress, engine::WallTime now) {
    std::optional<std::string> text = progress.detailText();
    if (progress.phase.kind != ModelPhase::Kind::preparing) return text;
    const auto elapsed = std::chrono::floor<std::chrono::seconds>(now - progress.phaseStartedAt).count();
    if (elapsed < 2) return text;
    return text.value_or(std::string()) + " · " + std::to_string(elapsed) + "s";
}

ModelProgressRow::ModelProgressRow(const QString& kind, const QString& name, const ModelProgress& progress,
                                   const engine::Clock& clock, QWidget* parent)
    : QWidget(parent), clock_(clock) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(lineSpacing);

    auto* titleLine = new QHBoxLayout;
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(0);
    title_ = new StyledLabel(QString(), Typography::body(), Palette::ink, this);
    title_->setElideMode(Qt::ElideMiddle);
    // The title gives way; the phase label keeps its natural width.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    phase_ = new StyledLabel(QString(), Typography::caption(), Palette::inkTertiary, this);
    // Line the two first baselines up (the styles differ in size).
    const int offset = int(std::lround(title_->firstBaseline() - phase_->firstBaseline()));
    if (offset > 0) phase_->setContentsMargins(0, offset, 0, 0);
    else title_->setContentsMargins(0, -offset, 0, 0);
    titleLine->addWidget(title_, 1, Qt::AlignTop);
    titleLine->addSpacing(12);
    titleLine->addWidget(phase_, 0, Qt::AlignTop);
    column->addLayout(titleLine);

    bar_ = new ProgressBar(this);
    column->addWidget(bar_);

    detail_ = new StyledLabel(QStringLiteral(" "), Typography::mono(), Palette::inkTertiary, this);
    detail_->setElideMode(Qt::ElideRight);
    detail_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    detail_->setFixedHeight(detailHeight);
    detail_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    column->addWidget(detail_);

    setTitle(kind, name);
    setProgress(progress);
}

void ModelProgressRow::setTitle(const QString& kind, const QString& name) {
    // One format step: a "%1" inside the kind or the name stays as typed.
    title_->setText(tr("%1 · %2").arg(kind, name));
}

void ModelProgressRow::setProgress(const ModelProgress& progress) {
    progress_ = progress;
    const ModelPhase::Kind phase = progress.phase.kind;
    const bool failed = phase == ModelPhase::Kind::failed;
    phase_->setText(QString::fromStdString(progress.phaseLabel()));
    phase_->setColor(failed ? Palette::warning : Palette::inkTertiary);

    const bool unknownAmount = phase == ModelPhase::Kind::resolving || phase == ModelPhase::Kind::preparing;
    bar_->setMode(unknownAmount ? ProgressBar::Mode::indeterminate : ProgressBar::Mode::determinate);
    bar_->setColor(failed ? Palette::warning : Palette::accent);
    if (!unknownAmount) {
        const double value = phase == ModelPhase::Kind::downloading ? progress.fraction()
                             : phase == ModelPhase::Kind::idle      ? 0.0
                                                                    : 1.0;
        bar_->setValue(value, shown_);
        shown_ = true;
    }
    refresh();
}

void ModelProgressRow::refresh() {
    const std::optional<std::string> line = detailLine(progress_, clock_.wallNow());
    detail_->setText(line && !line->empty() ? QString::fromStdString(*line) : QStringLiteral(" "));
}

// TickingModelProgressRow

TickingModelProgressRow::TickingModelProgressRow(const QString& kind, const QString& name,
                                                 const ModelProgress& progress, engine::Scheduler& scheduler,
                                                 QWidget* parent)
    : QWidget(parent), scheduler_(scheduler) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    row_ = new ModelProgressRow(kind, name, progress, scheduler.clock(), this);
    layout->addWidget(row_);
    setProgress(progress);
}

TickingModelProgressRow::~TickingModelProgressRow() { stop(); }

void TickingModelProgressRow::setProgress(const ModelProgress& progress) {
    row_->setProgress(progress);
    if (progress.phase.kind != ModelPhase::Kind::preparing) stop();
    else if (!isTicking()) arm();  // the timeline starts now
}

void TickingModelProgressRow::arm() {
    tick_ = scheduler_.after(std::chrono::seconds(1), [this] {
        tick_ = 0;
        row_->refresh();
        arm();
    });
}

void TickingModelProgressRow::stop() {
    if (tick_ != 0) scheduler_.cancel(tick_);
    tick_ = 0;
}

}  // namespace velto::design
