// One compact row per model being fetched or loaded: a title line with the
// phase label, a thin progress bar and a one-line detail.
#pragma once

#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/engine/clock.h"
#include "velto/engine/model_progress.h"

#include <QWidget>

#include <optional>
#include <string>

class QVariantAnimation;

namespace velto::design {

// A 6 px capsule bar: a value out of 1 that eases to each new value, or a
// moving segment while the amount is unknown.
class ProgressBar : public QWidget {
    Q_OBJECT
public:
    enum class Mode { determinate, indeterminate };
    static constexpr int barHeight = 6;
    static constexpr int valueDurationMs = 400;
    static constexpr int sweepPeriodMs = 1000;  // one pass of the segment

    explicit ProgressBar(QWidget* parent = nullptr);
    void setMode(Mode mode);
    Mode mode() const { return mode_; }
    // Animates from the value shown now unless `animate` is false.
    void setValue(double value, bool animate = true);
    double value() const { return target_; }
    double displayedValue() const;
    void setColor(ColorToken color);
    ColorToken color() const { return color_; }
    QVariantAnimation* valueAnimation() const { return valueAnimation_; }
    QVariantAnimation* sweepAnimation() const { return sweep_; }

    QSize sizeHint() const override { return {120, barHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateSweep();
    Mode mode_ = Mode::determinate;
    double target_ = 0;
    ColorToken color_ = Palette::accent;
    QVariantAnimation* valueAnimation_;
    QVariantAnimation* sweep_;
};

class ModelProgressRow : public QWidget {
    Q_OBJECT
public:
    ModelProgressRow(const QString& kind, const QString& name, const engine::ModelProgress& progress,
                     const engine::Clock& clock = engine::Clock::system(), QWidget* parent = nullptr);

    void setTitle(const QString& kind, const QString& name);
    void setProgress(const engine::ModelProgress& progress);
    const engine::ModelProgress& progress() const { return progress_; }
    // Recomputes the detail line at the clock's time (the elapsed seconds).
    void refresh();

    // The third line's text at `now`: the progress's detail text, in
    // preparing followed by " · <e>s" once e, the whole seconds since the
    // phase started, reaches 2.
    static std::optional<std::string> detailLine(const engine::ModelProgress& progress, engine::WallTime now);

    StyledLabel* titleLabel() const { return title_; }
    StyledLabel* phaseLabel() const { return phase_; }
    ProgressBar* bar() const { return bar_; }
    StyledLabel* detailLabel() const { return detail_; }

    static constexpr int lineSpacing = 5;
    static constexpr int detailHeight = 13;

private:
    const engine::Clock& clock_;
    engine::ModelProgress progress_;
    StyledLabel* title_;
    StyledLabel* phase_;
    ProgressBar* bar_;
    StyledLabel* detail_;
    bool shown_ = false;  // the bar has shown a value once
};

// The row the windows use: while the model is being prepared it redraws
// every second so the elapsed seconds count up without new progress.
class TickingModelProgressRow : public QWidget {
    Q_OBJECT
public:
    TickingModelProgressRow(const QString& kind, const QString& name, const engine::ModelProgress& progress,
                            engine::Scheduler& scheduler = engine::Scheduler::main(), QWidget* parent = nullptr);
    ~TickingModelProgressRow() override;

    void setTitle(const QString& kind, const QString& name) { row_->setTitle(kind, name); }
    void setProgress(const engine::ModelProgress& progress);
    ModelProgressRow* row() const { return row_; }
    bool isTicking() const { return tick_ != 0; }

private:
    void arm();
    void stop();
    engine::Scheduler& scheduler_;
    ModelProgressRow* row_;
    engine::Scheduler::TaskId tick_ = 0;
};

}  // namespace velto::design
