#include "hud/hud_window.h"

#include "velto/platform/compositor.h"
#include "velto/platform/placement.h"
#include "velto/platform/shape.h"
#include "velto/platform/x11/active_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

namespace velto {

namespace {
// The active window's frame from the X server; other platforms do not say.
std::optional<QRect> x11ActiveWindow() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
    const auto frame = platform::x11::activeWindowFrame();
    if (!frame) return std::nullopt;
    return QRect(frame->x, frame->y, frame->width, frame->height);
}

// A screen's place in device pixels: Qt keeps each screen's origin and
// scales only its size.
QRect devicePixels(const QScreen& screen) {
    const QRect g = screen.geometry();
    return QRect(g.topLeft(), (QSizeF(g.size()) * screen.devicePixelRatio()).toSize());
}

QPoint devicePixels(const QScreen& screen, QPoint logical) {
    const QPoint origin = screen.geometry().topLeft();
    return origin + ((logical - origin) * screen.devicePixelRatio());
}

qint64 area(const QRect& r) { return r.isEmpty() ? 0 : qint64(r.width()) * r.height(); }
}  // namespace

int chooseHUDScreen(const QList<QRect>& screens, int primary, const std::optional<QRect>& activeWindow,
                    const std::optional<QPoint>& pointer) {
    if (activeWindow) {
        int best = -1;
        qint64 bestArea = 0;
        for (int i = 0; i < screens.size(); ++i) {
            const qint64 shared = area(screens[i].intersected(*activeWindow));
            if (shared > bestArea) {
                best = i;
                bestArea = shared;
            }
        }
        if (best >= 0) return best;
    }
    if (pointer)
        for (int i = 0; i < screens.size(); ++i)
            if (screens[i].contains(*pointer)) return i;
    return primary;
}

HUDWindow::HUDWindow(HUDModel& model, engine::Scheduler& scheduler, CompositorProbe probe,
                     ActiveWindowProbe activeWindow, KeepClearProbe keepClear)
    : view_(std::make_unique<HUDView>(model, scheduler)),
      probe_(probe ? std::move(probe) : CompositorProbe(&platform::x11CompositorRunning)),
      activeWindow_(activeWindow ? std::move(activeWindow) : ActiveWindowProbe(&x11ActiveWindow)),
      keepClear_(std::move(keepClear)) {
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
    QObject::connect(view_.get(), &HUDView::cardSizeChanged, view_.get(), [this] {
        if (onFittingSizeChanged) onFittingSizeChanged();
    });
    // The screen chosen at the show: a resolution change or a panel that
    // appears moves the card with it; a screen that goes away is chosen anew.
    follower_ = new platform::ScreenFollower(
        view_.get(), [this]() -> QScreen* { return screen_; },
        [this] {
            if (view_->isVisible() && onScreenChanged) onScreenChanged();
        });
}

HUDWindow::~HUDWindow() = default;

HUDController::PanelFactory HUDWindow::factory(engine::Scheduler& scheduler, KeepClearProbe keepClear) {
    return [&scheduler, keepClear](HUDModel& model) {
        return std::make_unique<HUDWindow>(model, scheduler, CompositorProbe(), ActiveWindowProbe(), keepClear);
    };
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

// Chosen when the card comes up and kept while it stays, so it never jumps
// to another screen in the middle of a dictation.
std::optional<QRect> HUDWindow::screenArea() const {
    if (!screen_) {
        screen_ = chooseScreen();
        follower_->follow();
    }
    if (!screen_) return std::nullopt;
    return screen_->availableGeometry();
}

QScreen* HUDWindow::chooseScreen() const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return nullptr;
    QList<QRect> frames;
    for (const QScreen* screen : screens) frames.append(devicePixels(*screen));
    std::optional<QPoint> pointer;
    const QPoint at = QCursor::pos();
    if (const QScreen* under = QGuiApplication::screenAt(at)) pointer = devicePixels(*under, at);
    const int primary = std::max(0, int(screens.indexOf(QGuiApplication::primaryScreen())));
    return screens[chooseHUDScreen(frames, primary, activeWindow_(), pointer)];
}

void HUDWindow::moveTo(QPoint topLeft) {
    const QRect card = view_->cardRect();
    const std::optional<QRect> clear = keepClear_ ? keepClear_() : std::nullopt;
    if (clear && !clear->isEmpty() && card.translated(topLeft).intersects(*clear) && screen_) {
        // Its bottom edge the gap above what stays readable, if its top
        // stays on the screen; else the usual place.
        const int lifted = clear->top() - keepClearGap - (card.y() + card.height());
        if (lifted + card.y() >= screen_->availableGeometry().top()) topLeft.setY(lifted);
    }
    view_->move(topLeft);
}

void HUDWindow::orderFront() {
    applyCompositing();
    view_->show();
    // Qt scaled the mask up from logical pixels: at 2× its corners step in
    // 2 px stairs. Cut again at the device pixels once the window exists.
    if (!translucent_) platform::shapeInDevicePixels(view_->windowHandle(), cardShape());
    view_->raise();  // never activateWindow(): the app in front keeps focus
}

void HUDWindow::orderOut() {
    view_->hide();
    screen_ = nullptr;
}

// Without a compositor the transparent margin would show black: the window
// is cut to the card itself and the shadow is left out.
void HUDWindow::applyCompositing() {
    translucent_ = probe_().value_or(true);
    view_->setShadowVisible(translucent_);
    if (translucent_) {
        view_->clearMask();
        return;
    }
    view_->setMask(QRegion(cardShape().toFillPolygon().toPolygon()));
    if (view_->isVisible()) platform::shapeInDevicePixels(view_->windowHandle(), cardShape());
}

QPainterPath HUDWindow::cardShape() const {
    QPainterPath card;
    card.addRoundedRect(view_->cardRect(), HUDView::cornerRadius, HUDView::cornerRadius);
    return card;
}

}  // namespace velto
