// The heads-up display's card: one row for the display case inside a
// rounded card with its shadow, and a transparent margin around it.
#pragma once

#include "hud/hud_model.h"
#include "velto/design/metrics.h"
#include "velto/engine/clock.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

namespace velto::design {
class StyledLabel;
class VeltoMark;
}  // namespace velto::design

namespace velto {

// "m:ss" of the whole seconds from start to tick; minutes are not capped and
// a tick before the start reads 0:00.
QString elapsedText(engine::WallTime start, engine::WallTime tick);
QString insertedText(std::int64_t words);

// The bar strip of the recording row: a wave running left to right that
// starts when the strip comes on screen. It does not follow the level.
class LevelMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr int barCount = 10;
    static constexpr int barWidth = 3;
    static constexpr int barHeight = 20;
    static constexpr int barSpacing = 4;

    explicit LevelMeter(const engine::Clock& clock, QWidget* parent = nullptr);

    bool raised() const { return raisedAt_.has_value(); }
    // Vertical scale of bar `index`, `sinceRaised` after the strip rose (none:
    // not raised yet).
    static double barScale(int index, std::optional<engine::Duration> sinceRaised);

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const engine::Clock& clock_;
    std::optional<engine::MonoTime> raisedAt_;
    QTimer frames_;  // repaints the wave while on screen
};

// Object names: "mark", "meter" (while recording), "modeLabel", "timeLabel",
// "transcriptLabel", "countLabel", "undoLabel", "messageLabel".
class HUDView : public QWidget {
    Q_OBJECT
public:
    static constexpr int margin = design::cardShadowMargin;
    static constexpr int cornerRadius = 14;
    static constexpr int minimumCardWidth = 380;
    static constexpr int maximumTextWidth = 432;
    static constexpr int markSize = 26;

    HUDView(HUDModel& model, engine::Scheduler& scheduler, QWidget* parent = nullptr);
    ~HUDView() override;

    // The card's own size plus the margin: what the panel is sized to.
    QSize sizeHint() const override;
    // Where the card sits in the view (centred when the view is wider).
    QRect cardRect() const;
    // Without a compositor the margin cannot be transparent: no shadow.
    void setShadowVisible(bool visible);
    // Brings the rows up to date with the model now.
    void relayout();

signals:
    // The card's own size changed (sizeHint() with it).
    void cardSizeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Labels;
    void enterCase();
    void scheduleTick();
    void stopTicking();
    void tick();
    void placeRow();

    HUDModel& model_;
    engine::Scheduler& scheduler_;
    std::unique_ptr<Labels> labels_;
    design::VeltoMark* mark_ = nullptr;
    LevelMeter* meter_ = nullptr;
    HUDDisplay::Kind shownCase_ = HUDDisplay::Kind::hidden;
    std::optional<engine::Scheduler::TaskId> tick_;
    QSize cardSize_;
    QRectF caret_;  // in row coordinates; empty when none
    QPoint rowOrigin_;
    bool shadow_ = true;
};

}  // namespace velto
