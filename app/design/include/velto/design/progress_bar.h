// A thin capsule progress bar: determinate with an eased value, or a moving
// segment while the amount is unknown.
#pragma once

#include "velto/design/palette.h"

#include <QWidget>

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

}  // namespace velto::design
