// The brand mark as a live status indicator: a fixed outline with an
// overlay showing what dictation is doing.
#pragma once

#include "velto/design/mark_shapes.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace velto::design {

class MarkState {
public:
    enum class Kind { recording, idle, transcribing, inserted };

    static MarkState recording(double level) { return MarkState(Kind::recording, level); }
    static MarkState idle() { return MarkState(Kind::idle, 0); }
    static MarkState transcribing() { return MarkState(Kind::transcribing, 0); }
    static MarkState inserted() { return MarkState(Kind::inserted, 0); }

    Kind kind() const { return kind_; }
    // The recording level as given (not clamped); 0 for the other cases.
    double level() const { return level_; }
    // The level as drawn: clamped to 0...1, a non-finite level counts as 0.
    double clampedLevel() const;

    friend bool operator==(const MarkState& a, const MarkState& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::recording || a.level_ == b.level_);
    }

private:
    MarkState(Kind kind, double level) : kind_(kind), level_(level) {}
    Kind kind_;
    double level_;
};

namespace MarkGeometry {
inline constexpr double barLefts[3] = {46, 56, 66};
inline constexpr double barWeights[3] = {0.78, 1.0, 0.62};
inline constexpr double barWidth = 6;
inline constexpr double barBase = 68;
inline constexpr double barMaxHeight = 34;
inline constexpr double barCornerRadius = 3;
// Height in units of bar `index` at a level already clamped to 0...1.
double barHeight(double level, int index);
}  // namespace MarkGeometry

struct MarkColours {
    QColor mark;  // the outline
    QColor state;  // the overlay
    // Tint wins over monochrome; the overlay takes the tint at 60 % opacity.
    static MarkColours resolve(const QPalette& palette, bool monochrome, const std::optional<QColor>& tint);
};

class VeltoMark : public QWidget {
    Q_OBJECT
public:
    enum class Variant { canonical, menuBar };

    static QString outline(Variant variant);
    static QRectF block(Variant variant);  // units

    VeltoMark(qreal size, Variant variant, const MarkState& state, QWidget* parent = nullptr);
    ~VeltoMark() override;

    void setState(const MarkState& state);
    const MarkState& state() const { return state_; }
    void setMarkSize(qreal size);
    qreal markSize() const { return size_; }
    void setMonochrome(bool monochrome);
    void setTint(const std::optional<QColor>& tint);

    // The view state the overlay is drawn with.
    qreal spinAngle() const;  // degrees
    qreal settleProgress() const;  // eased, 0 = unsettled, 1 = at rest
    qreal displayedLevel() const;
    // The running animations, for driving time in tests (null when none).
    QVariantAnimation* spinAnimation() const;
    QVariantAnimation* settleAnimation() const;
    QVariantAnimation* levelAnimation() const;

    // Draws the mark into `square`. `settle` is the eased settle progress,
    // `level` the bar level to draw (already smoothed by the caller).
    static void paint(QPainter& painter, const QRectF& square, Variant variant, const MarkState& state,
                      const MarkColours& colours, qreal spinDegrees, qreal settle, qreal level);
    // A still image of the mark at rest in that state, for icons.
    static QPixmap pixmap(qreal size, qreal devicePixelRatio, Variant variant, const MarkState& state,
                          const MarkColours& colours);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void enterState();
    QRectF square() const;

    qreal size_;
    Variant variant_;
    MarkState state_;
    bool monochrome_ = false;
    std::optional<QColor> tint_;
    QVariantAnimation* spin_;
    QVariantAnimation* settle_;
    QVariantAnimation* level_;
    qreal shownLevel_ = 0;
};

}  // namespace velto::design
