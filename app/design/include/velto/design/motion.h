// Animation tokens and the cubic ease curves they use.
#pragma once

#include <QEasingCurve>

class QVariantAnimation;

namespace velto::design {

// y for progress p on the cubic Bezier (0,0) (x1,y1) (x2,y2) (1,1): x(t) = p
// is solved by bisection (at most 12 steps, to 0.0005), as the tray glyph
// and the mark both rely on the same numbers. p is clamped to 0...1.
double cubicEase(double x1, double y1, double x2, double y2, double p);
double easeOut(double p);  // (0, 0, 0.58, 1)
double easeInOut(double p);  // (0.42, 0, 0.58, 1)

struct MotionSpec {
    enum class Curve { Linear, EaseOut, EaseInOut };
    Curve curve;
    int durationMs;  // one run, one way
    int loopCount;  // -1 = forever
    bool autoReverse;  // forever back and forth

    QEasingCurve easingCurve() const;
    // Configures an animation. A reversing spec plays forward and back inside
    // one run of twice the duration (QVariantAnimation cannot reverse).
    void apply(QVariantAnimation& animation) const;
};

namespace Motion {
inline constexpr MotionSpec tick{MotionSpec::Curve::Linear, 33, 1, false};  // 1/30 s
inline constexpr MotionSpec spin{MotionSpec::Curve::Linear, 900, -1, false};
inline constexpr MotionSpec settle{MotionSpec::Curve::EaseOut, 320, 1, false};
inline constexpr MotionSpec pulse{MotionSpec::Curve::EaseInOut, 700, -1, true};
}  // namespace Motion

}  // namespace velto::design
