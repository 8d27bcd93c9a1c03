// The app's presence in the tray: the animated glyph and the panel that a
// click on it toggles.
#pragma once

#include "velto/core_binding.h"
#include "velto/design/menu_bar_glyph.h"
#include "velto/engine/clock.h"
#include "tray/panel_card.h"
#include "tray/tray_icon.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velto::platform {
class ScreenFollower;
}

namespace velto::ui {

// The frameless popup the panel view lives in. Qt closes a popup on a click
// outside it; Escape and losing activation are turned into cancel requests.
class KeyablePanel : public QWidget {
    Q_OBJECT
public:
    KeyablePanel();
    bool canBecomeKeyWindow() const { return true; }
    // Escape: asks the delegate to hide the panel.
    void cancelOperation();
    std::function<void()> onCancel;  // Escape
    std::function<void()> onResignKey;  // lost activation
    // Views hosted here report presses on the transparent margin.
    void host(QWidget* view);
    // The panel view's transparent margin around its card. On X11 that
    // margin still takes clicks (it covers the tray icon) unless the window
    // is cut to the card; a press there counts as a click outside.
    static constexpr int cardMargin = panel_card::margin;
    // Whether a compositor blends the transparent margin. Without one the
    // margin would show black, so the window is cut to the card's shape.
    void setTranslucent(bool translucent);
    bool translucent() const { return translucent_; }
    // Receivers of `closed`: the close bookkeeping installed right now.
    int closeHookCount() const { return receivers(SIGNAL(closed())); }

signals:
    // Every way the panel goes away ends here (Qt's own outside-click close too).
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool pressOutsideCard(QPoint globalPosition);
    void applyShape();

    bool translucent_ = true;
};

// What the composition root hands the controller: the model's session state
// and level, and the view the panel hosts.
struct StatusItemModel {
    struct PanelViewContext {
        std::int64_t showCount;
        std::function<void()> dismiss;  // hides the panel; safe after the controller is gone
        bool translucent;  // false: the panel is cut to the card, so a shadow would not show
    };
    // Calls `handler` at once with the current state and on every change
    // until `context` is destroyed; returns the connection.
    std::function<QMetaObject::Connection(QObject* context,
                                          std::function<void(const velto_core::SessionState&)> handler)>
        subscribeSessionState;
    std::function<float()> level;
    // A fresh panel view (the app passes StatsPanelView).
    std::function<QWidget*(const PanelViewContext&)> makePanelView;
};

// Top-left corner of a panel of `size` hung from `anchor` inside `available`:
// centred under the anchor, the card (inside the panel's transparent
// margin) kept 8 px inside the screen, 6 px from the anchor; above the anchor
// when the tray sits in the screen's lower half.
QPoint panelPosition(const QRect& anchor, const QSize& size, const QRect& available);

class StatusItemController : public QObject {
    Q_OBJECT
public:
    // Whether a compositor blends translucent windows; asked at every show,
    // as one can start or stop at any time. None: assume it does.
    using CompositorProbe = std::function<std::optional<bool>()>;

    StatusItemController(StatusItemModel model, std::unique_ptr<TrayIcon> statusItem, engine::Scheduler& scheduler,
                         CompositorProbe probe = {});
    StatusItemController() = delete;
    ~StatusItemController() override;

    void togglePanel();
    void flashInserted();
    void windowDidResignKey();

    void setGlyph(const design::MarkState& state, bool animating);
    void redrawGlyph();
    void showPanel();
    void hidePanel();
    KeyablePanel* makePanel();
    QWidget* makePanelView(bool translucent);
    void positionPanel(KeyablePanel& panel);

    // Read by tests and the composition root.
    std::int64_t showCount() const { return showCount_; }
    const design::MarkState& glyphState() const { return glyphState_; }
    bool glyphTickerActive() const { return glyphTicker_.has_value(); }
    KeyablePanel* panel() const { return panel_; }
    QWidget* hostedView() const { return hostedView_; }
    TrayIcon& statusItem() const { return *statusItem_; }

private:
    void sessionStateChanged(const velto_core::SessionState& state);
    void scheduleTick();
    void stopTicker();
    void panelClosed();
    double secondsSinceGlyphStart() const;
    // The screen of the tray icon, else the primary one.
    QScreen* panelScreen() const;

    StatusItemModel model_;
    std::unique_ptr<TrayIcon> statusItem_;
    engine::Scheduler& scheduler_;
    CompositorProbe probe_;
    QPointer<KeyablePanel> panel_;
    platform::ScreenFollower* panelFollower_ = nullptr;  // owned by panel_, used only while it lives
    QPointer<QWidget> hostedView_;
    std::int64_t showCount_ = 0;
    std::optional<QMetaObject::Connection> clickMonitor_;
    std::vector<QMetaObject::Connection> cancellables_;
    // Monotonic, so a wall-clock step cannot block the panel.
    std::optional<engine::MonoTime> lastHide_;
    design::MarkState glyphState_ = design::MarkState::idle();
    std::optional<engine::Scheduler::TaskId> glyphTicker_;
    engine::MonoTime glyphStartedAt_;
};

}  // namespace velto::ui
