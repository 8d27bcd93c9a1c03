#include "widgets/model_progress_row.h"

#include "velto/design/motion.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velto::ui {

using namespace design;

using engine::ModelPhase;
using engine::ModelProgress;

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
    setDetailWraps(failed);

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

void ModelProgressRow::setDetailWraps(bool wraps) {
    if (detail_->wordWrap() == wraps) return;
    detail_->setWordWrap(wraps);
    if (wraps) {
        detail_->setMinimumHeight(detailHeight);
        detail_->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        detail_->setFixedHeight(detailHeight);
    }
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

}  // namespace velto::ui
