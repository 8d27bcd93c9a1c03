// One compact row per model being fetched or loaded: a title line with the
// phase label, a thin progress bar and a one-line detail, cut at its end.
// A failed load's detail is the error the user acts on: it wraps onto as
// many lines as the whole sentence needs.
#pragma once

#include "velto/design/progress_bar.h"
#include "velto/design/styled_label.h"
#include "velto/engine/clock.h"
#include "velto/engine/model_progress.h"

#include <QWidget>

#include <optional>
#include <string>

namespace velto::ui {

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

    design::StyledLabel* titleLabel() const { return title_; }
    design::StyledLabel* phaseLabel() const { return phase_; }
    design::ProgressBar* bar() const { return bar_; }
    design::StyledLabel* detailLabel() const { return detail_; }

    static constexpr int lineSpacing = 5;
    static constexpr int detailHeight = 13;

private:
    void setDetailWraps(bool wraps);

    const engine::Clock& clock_;
    engine::ModelProgress progress_;
    design::StyledLabel* title_;
    design::StyledLabel* phase_;
    design::ProgressBar* bar_;
    design::StyledLabel* detail_;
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

}  // namespace velto::ui
