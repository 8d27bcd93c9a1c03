// The floating window that hosts the card: never focused, never hit by the
// mouse, above other windows on every workspace, centred near the bottom of
// the screen the user works on.
#pragma once

#include "hud/hud_controller.h"
#include "hud/hud_view.h"

#include <QList>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>

#include <functional>
#include <memory>
#include <optional>

namespace velto::platform {
class ScreenFollower;
}

namespace velto {

// The screen the card goes on, as an index into `screens`: the one that holds
// most of the active window, else the one under the pointer, else `primary`.
// Every rectangle and the point in device pixels of the whole desktop.
int chooseHUDScreen(const QList<QRect>& screens, int primary, const std::optional<QRect>& activeWindow,
                    const std::optional<QPoint>& pointer);

class HUDWindow final : public HUDPanel {
public:
    // Whether a compositor blends translucent windows; asked at every show,
    // as one can start or stop at any time. None: assume it does.
    using CompositorProbe = std::function<std::optional<bool>()>;
    // Where the active window lies, in device pixels; none when no window is
    // active or the platform cannot say. Asked each time the card comes up.
    using ActiveWindowProbe = std::function<std::optional<QRect>()>;
    // A part of another of the app's windows that must stay readable (the
    // onboarding window's footer), in logical pixels of the desktop; none
    // when there is none. Asked at every placement: where the card would
    // cover it, the card goes above it if the screen has room there.
    using KeepClearProbe = std::function<std::optional<QRect>()>;

    HUDWindow(HUDModel& model, engine::Scheduler& scheduler, CompositorProbe probe = {},
              ActiveWindowProbe activeWindow = {}, KeepClearProbe keepClear = {});
    ~HUDWindow() override;

    // The window's panel factory for the controller.
    static HUDController::PanelFactory factory(engine::Scheduler& scheduler, KeepClearProbe keepClear = {});

    // Between the card and what it keeps clear of.
    static constexpr int keepClearGap = 12;

    void layoutIfNeeded() override;
    std::optional<QSizeF> fittingSize() const override;
    void setContentSize(QSize size) override;
    std::optional<QRect> screenArea() const override;
    void moveTo(QPoint topLeft) override;
    void orderFront() override;
    void orderOut() override;

    HUDView* view() const { return view_.get(); }
    bool translucent() const { return translucent_; }

private:
    void applyCompositing();
    // The card's outline in the view, where the window is cut without a
    // compositor.
    QPainterPath cardShape() const;
    QScreen* chooseScreen() const;

    std::unique_ptr<HUDView> view_;
    CompositorProbe probe_;
    ActiveWindowProbe activeWindow_;
    KeepClearProbe keepClear_;
    mutable QPointer<QScreen> screen_;  // while the card is up
    platform::ScreenFollower* follower_ = nullptr;  // owned by the view
    bool translucent_ = true;
};

}  // namespace velto
