#include "hud/hud_window.h"

#include "velto/platform/compositor.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

namespace velto {

HUDWindow::HUDWindow(HUDModel& model, engine::Scheduler& scheduler, CompositorProbe probe)
    : view_(std::make_unique<HUDView>(model, scheduler)),
      probe_(probe ? std::move(probe) : CompositorProbe(&platform::x11CompositorRunning)) {
    // Bypassing the window manager makes the window override-redirect: no
    // focus from the window manager, no taskbar entry, on every workspace.
    // Input transparency gives it an empty input shape, so clicks go through
    // to the window below and the paste reaches the app in front.
    view_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                          Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    view_->setAttribute(Qt::WA_ShowWithoutActivating);
    view_->setAttribute(Qt::WA_TranslucentBackground);
    view_->setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    view_->setFocusPolicy(Qt::NoFocus);
    view_->resize(380, 100);
}

HUDWindow::~HUDWindow() = default;

HUDController::PanelFactory HUDWindow::factory(engine::Scheduler& scheduler) {
    return [&scheduler](HUDModel& model) { return std::make_unique<HUDWindow>(model, scheduler); };
}

void HUDWindow::layoutIfNeeded() {
    view_->ensurePolished();
    view_->relayout();
}

std::optional<QSizeF> HUDWindow::fittingSize() const { return QSizeF(view_->sizeHint()); }

void HUDWindow::setContentSize(QSize size) {
    view_->resize(size);
    applyCompositing();
}

std::optional<QRect> HUDWindow::screenArea() const {
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
    return std::nullopt;
}

void HUDWindow::moveTo(QPoint topLeft) { view_->move(topLeft); }

void HUDWindow::orderFront() {
    applyCompositing();
    view_->show();
    view_->raise();  // never activateWindow(): the app in front keeps focus
}

void HUDWindow::orderOut() { view_->hide(); }

// Without a compositor the transparent margin would show black: the window
// is cut to the card itself and the shadow is left out.
void HUDWindow::applyCompositing() {
    translucent_ = probe_().value_or(true);
    view_->setShadowVisible(translucent_);
    if (translucent_) {
        view_->clearMask();
        return;
    }
    QPainterPath card;
    card.addRoundedRect(view_->cardRect(), HUDView::cornerRadius, HUDView::cornerRadius);
    view_->setMask(QRegion(card.toFillPolygon().toPolygon()));
}

}  // namespace velto
