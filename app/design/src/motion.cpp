#include "velto/design/motion.h"

#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace velto::design {

double cubicEase(double x1, double y1, double x2, double y2, double p) {
    p = std::clamp(p, 0.0, 1.0);
    if (std::isnan(p)) p = 0;
    auto bezier = [](double a, double b, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    double t = p, low = 0, high = 1;
    for (int i = 0; i < 12; ++i) {
        const double x = bezier(x1, x2, t);
        if (std::abs(x - p) < 0.0005) break;
        if (x < p) low = t;
        else high = t;
        t = (low + high) / 2;
    }
    return bezier(y1, y2, t);
}

double easeOut(double p) { return cubicEase(0, 0, 0.58, 1, p); }
double easeInOut(double p) { return cubicEase(0.42, 0, 0.58, 1, p); }

namespace {
qreal mirroredEaseInOut(qreal p) { return easeInOut(p <= 0.5 ? 2 * p : 2 - 2 * p); }
}  // namespace

QEasingCurve MotionSpec::easingCurve() const {
    QEasingCurve easing;
    switch (curve) {
    case Curve::Linear: easing = QEasingCurve(QEasingCurve::Linear); break;
    case Curve::EaseOut: easing.setCustomType([](qreal p) -> qreal { return easeOut(p); }); break;
    case Curve::EaseInOut:
        easing.setCustomType(autoReverse ? mirroredEaseInOut : [](qreal p) -> qreal { return easeInOut(p); });
        break;
    }
    return easing;
}

void MotionSpec::apply(QVariantAnimation& animation) const {
    animation.setEasingCurve(easingCurve());
    animation.setDuration(autoReverse ? 2 * durationMs : durationMs);
    animation.setLoopCount(loopCount);
}

}  // namespace velto::design
