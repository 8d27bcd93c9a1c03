// Turns session states and dictation results into what the heads-up display
// shows and when: delayed steps on the main-thread scheduler, each one
// cancelled as a whole when a new state takes over.
#pragma once

#include "hud/hud_model.h"
#include "velto/core_binding.h"
#include "velto/engine/clock.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velto {

// The floating window that hosts the card. Created at the first show and
// kept for the process: shown and hidden, never closed.
class HUDPanel {
public:
    virtual ~HUDPanel() = default;
    // Brings pending layout up to date before the fitting size is read.
    virtual void layoutIfNeeded() {}
    // The hosted card's own size, margin included; none without a card.
    virtual std::optional<QSizeF> fittingSize() const = 0;
    virtual void setContentSize(QSize size) = 0;
    // The available area of the screen the panel goes on (top-left origin),
    // none when there is no screen.
    virtual std::optional<QRect> screenArea() const = 0;
    virtual void moveTo(QPoint topLeft) = 0;
    // Raises the panel without taking focus or activating the app.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;

    // Set by the controller: called when the card changed its own size
    // between layouts (a mode name that arrives after the show, a time that
    // gains a digit), so the window follows it.
    std::function<void()> onFittingSizeChanged;
    // Set by the controller: called when the screen the panel is on changed
    // its size or area or went away, so the panel is placed again.
    std::function<void()> onScreenChanged;
};

struct HUDPlacement {
    QSize size;
    std::optional<QPoint> topLeft;  // none: keep the current origin
    int widthFloor = 0;
};

// Size and place: never narrower than the floor, centred horizontally, the
// panel's bottom edge 18 px above the bottom of the available area (the
// card's own bottom 62 px, past the card's 44 px transparent margin).
HUDPlacement placeHUD(std::optional<QSizeF> fitting, int widthFloor, const std::optional<QRect>& area);

class HUDController {
public:
    using PanelFactory = std::function<std::unique_ptr<HUDPanel>(HUDModel&)>;

    static constexpr engine::Duration idleHideDelay = std::chrono::milliseconds(150);
    static constexpr engine::Duration transcribingDelay = std::chrono::milliseconds(250);
    static constexpr engine::Duration transcribingMinimum = std::chrono::milliseconds(400);
    static constexpr engine::Duration insertedDuration = std::chrono::milliseconds(900);
    static constexpr engine::Duration messageDuration = std::chrono::milliseconds(4000);

    HUDController(HUDModel& model, engine::Scheduler& scheduler, PanelFactory makePanel);
    ~HUDController();
    HUDController(const HUDController&) = delete;
    HUDController& operator=(const HUDController&) = delete;

    void update(const velto_core::SessionState& state);
    void showInserted(std::int64_t words, bool undoHint = true);
    void showMessage(const QString& text);
    // Re-sizes and re-places the panel (the live text can change the card's
    // size); nothing before the first show.
    void layoutPanel();

    HUDPanel* panel() const { return panel_.get(); }
    int widthFloor() const { return widthFloor_; }

private:
    void show(const HUDDisplay& display);
    void hide();
    void showDisplayedMessage(const QString& text);
    void cancelPending();
    void schedule(engine::Duration delay, std::function<void()> step);
    void scheduleHide(engine::Duration delay) {
        schedule(delay, [this] { hide(); });
    }

    HUDModel& model_;
    engine::Scheduler& scheduler_;
    PanelFactory makePanel_;
    std::unique_ptr<HUDPanel> panel_;
    std::vector<engine::Scheduler::TaskId> pending_;
    std::optional<engine::MonoTime> transcribingShownAt_;
    // When the message now on the card went up: its time is its own.
    std::optional<engine::MonoTime> messageShownAt_;
    int widthFloor_ = 0;
    bool layingOut_ = false;
};

}  // namespace velto
