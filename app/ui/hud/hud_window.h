// The floating window that hosts the card: never focused, never hit by the
// mouse, above other windows on every workspace, centred on the primary
// screen near its bottom.
#pragma once

#include "hud/hud_controller.h"
#include "hud/hud_view.h"

#include <functional>
#include <memory>
#include <optional>

namespace velto {

class HUDWindow final : public HUDPanel {
public:
    // Whether a compositor blends translucent windows; asked at every show,
    // as one can start or stop at any time. None: assume it does.
    using CompositorProbe = std::function<std::optional<bool>()>;

    HUDWindow(HUDModel& model, engine::Scheduler& scheduler, CompositorProbe probe = {});
    ~HUDWindow() override;

    // The window's panel factory for the controller.
    static HUDController::PanelFactory factory(engine::Scheduler& scheduler);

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

    std::unique_ptr<HUDView> view_;
    CompositorProbe probe_;
    bool translucent_ = true;
};

}  // namespace velto
