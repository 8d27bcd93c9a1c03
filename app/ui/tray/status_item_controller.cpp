#include "tray/status_item_controller.h"

#include "velto/platform/compositor.h"
#include "velto/platform/placement.h"
#include "velto/platform/shape.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainterPath>
#include <QPolygon>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velto::ui {

using design::MarkState;
using Frame = design::MenuBarGlyph::Frame;
using namespace std::chrono_literals;

namespace {
constexpr auto tickInterval = std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(1.0 / 30));
constexpr auto toggleGuard = 250ms;
constexpr auto flashHold = 900ms;
constexpr double morphSeconds = 0.18;
constexpr double spinSeconds = 0.9;
constexpr double insertSeconds = 0.32;
constexpr QSize placeholderSize(356, 400);
// Inside the panel view's transparent margin: the card stays 8 inside the
// screen and 6 from the anchor.
constexpr int edgeOverhang = KeyablePanel::cardMargin - 8;
constexpr int anchorOverlap = KeyablePanel::cardMargin - 6;
}  // namespace

// ---- panel

KeyablePanel::KeyablePanel() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void KeyablePanel::cancelOperation() {
    if (onCancel) onCancel();
}

void KeyablePanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        cancelOperation();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KeyablePanel::host(QWidget* view) {
    layout()->addWidget(view);
    view->installEventFilter(this);
}

void KeyablePanel::setTranslucent(bool translucent) {
    translucent_ = translucent;
    applyShape();
}

void KeyablePanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyShape();
}

void KeyablePanel::applyShape() {
    if (translucent_) {
        clearMask();
        return;
    }
    const QPainterPath card = panel_card::shape(rect());
    setMask(QRegion(card.toFillPolygon().toPolygon()));
    // Qt scales that mask up from logical pixels: at 2× its corners step in
    // 2 px stairs. Cut again at the device pixels once the window exists.
    if (isVisible()) platform::shapeInDevicePixels(windowHandle(), card);
}

bool KeyablePanel::pressOutsideCard(QPoint globalPosition) {
    const QRect card = rect().adjusted(cardMargin, cardMargin, -cardMargin, -cardMargin);
    if (card.contains(mapFromGlobal(globalPosition))) return false;
    close();
    return true;
}

void KeyablePanel::mousePressEvent(QMouseEvent* event) {
    if (!pressOutsideCard(event->globalPosition().toPoint())) QWidget::mousePressEvent(event);
}

bool KeyablePanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress)
        return pressOutsideCard(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    return QWidget::eventFilter(watched, event);
}

void KeyablePanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit closed();
}

bool KeyablePanel::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate && isVisible() && onResignKey) onResignKey();
    const bool result = QWidget::event(event);
    // Shown, or on a screen of another scale: the device pixels changed.
    if (event->type() == QEvent::Show || event->type() == QEvent::ScreenChangeInternal) applyShape();
    return result;
}

// ---- placement

QPoint panelPosition(const QRect& anchor, const QSize& size, const QRect& available) {
    const double midX = anchor.x() + anchor.width() / 2.0;
    double x = midX - size.width() / 2.0;
    x = std::max(x, double(available.left() - edgeOverhang));
    // Applied last: wins when the panel is wider than the screen.
    x = std::min(x, double(available.x() + available.width() - size.width() + edgeOverhang));
    const bool bottomTray = anchor.center().y() > available.center().y();
    const int y =
        bottomTray ? anchor.top() + anchorOverlap - size.height() : anchor.y() + anchor.height() - anchorOverlap;
    return {int(std::floor(x)), y};
}

// ---- controller

StatusItemController::StatusItemController(StatusItemModel model, std::unique_ptr<TrayIcon> statusItem,
                                           engine::Scheduler& scheduler, CompositorProbe probe)
    : model_(std::move(model)),
      statusItem_(std::move(statusItem)),
      scheduler_(scheduler),
      probe_(probe ? std::move(probe) : CompositorProbe(&platform::x11CompositorRunning)),
      glyphStartedAt_(scheduler.clock().monotonicNow()) {
    if (statusItem_) {
        statusItem_->showFrame(Frame{});
        statusItem_->onToggle = [self = QPointer(this)] {
            if (self) self->togglePanel();
        };
    }
    if (model_.subscribeSessionState)
        cancellables_.push_back(
            model_.subscribeSessionState(this, [self = QPointer(this)](const velto_core::SessionState& s) {
                if (self) self->sessionStateChanged(s);
            }));
}

StatusItemController::~StatusItemController() {
    stopTicker();
    for (auto& c : cancellables_) QObject::disconnect(c);
    if (statusItem_) statusItem_->onToggle = nullptr;
    delete panel_.data();
}

void StatusItemController::sessionStateChanged(const velto_core::SessionState& state) {
    using Case = velto_core::SessionState::Case;
    switch (state.kind()) {
    case Case::recording: setGlyph(MarkState::recording(0), true); break;
    case Case::transcribing:
    case Case::refining:
    case Case::inserting: setGlyph(MarkState::transcribing(), true); break;
    case Case::idle:
    case Case::cancelled:
    case Case::error: setGlyph(MarkState::idle(), false); break;
    }
}

void StatusItemController::setGlyph(const MarkState& state, bool animating) {
    glyphState_ = state;
    glyphStartedAt_ = scheduler_.clock().monotonicNow();
    stopTicker();
    redrawGlyph();
    if (animating) scheduleTick();
}

void StatusItemController::scheduleTick() {
    glyphTicker_ = scheduler_.after(tickInterval, [self = QPointer(this)] {
        if (!self) return;
        self->glyphTicker_.reset();
        self->scheduleTick();
        self->redrawGlyph();  // may stop the ticker again
    });
}

void StatusItemController::stopTicker() {
    if (glyphTicker_) scheduler_.cancel(*glyphTicker_);
    glyphTicker_.reset();
}

double StatusItemController::secondsSinceGlyphStart() const {
    return std::chrono::duration<double>(scheduler_.clock().monotonicNow() - glyphStartedAt_).count();
}

void StatusItemController::redrawGlyph() {
    const double t = secondsSinceGlyphStart();
    Frame frame;
    switch (glyphState_.kind()) {
    case MarkState::Kind::idle: break;
    case MarkState::Kind::transcribing:
        frame.state = MarkState::transcribing();
        frame.morph = std::min(t / morphSeconds, 1.0);
        frame.spin = std::fmod(t, spinSeconds) / spinSeconds * 360;
        break;
    case MarkState::Kind::inserted:
        frame.state = MarkState::inserted();
        frame.insert = std::min(t / insertSeconds, 1.0);
        if (frame.insert >= 1) stopTicker();
        break;
    case MarkState::Kind::recording:
        frame.state = MarkState::recording(model_.level ? double(model_.level()) : 0.0);
        break;
    }
    if (statusItem_) statusItem_->showFrame(frame);
}

void StatusItemController::flashInserted() {
    setGlyph(MarkState::inserted(), true);
    scheduler_.after(flashHold, [self = QPointer(this)] {
        if (self && self->glyphState_.kind() == MarkState::Kind::inserted) self->setGlyph(MarkState::idle(), false);
    });
}

void StatusItemController::togglePanel() {
    if (panel_ && panel_->isVisible()) {
        hidePanel();
        return;
    }
    // The click that closed the popup from outside arrives here right after
    // the close; it must not reopen the panel.
    if (!lastHide_ || scheduler_.clock().monotonicNow() - *lastHide_ > toggleGuard) showPanel();
}

void StatusItemController::windowDidResignKey() { hidePanel(); }

KeyablePanel* StatusItemController::makePanel() {
    auto* panel = new KeyablePanel;
    // While shown, a screen that changes its size or area, or goes away,
    // puts the panel where the same rule puts it now.
    panelFollower_ = new platform::ScreenFollower(
        panel, [self = QPointer(this)]() -> QScreen* { return self ? self->panelScreen() : nullptr; },
        [self = QPointer(this)] {
            if (self && self->panel_ && self->panel_->isVisible()) self->positionPanel(*self->panel_);
        });
    panel->onCancel = [self = QPointer(this)] {
        if (self) self->hidePanel();
    };
    panel->onResignKey = [self = QPointer(this)] {
        if (self) self->windowDidResignKey();
    };
    // The view itself comes with every show.
    panel->resize(placeholderSize);
    return panel;
}

QWidget* StatusItemController::makePanelView(bool translucent) {
    if (!model_.makePanelView) return nullptr;
    StatusItemModel::PanelViewContext context{showCount_,
                                              [self = QPointer(this)] {
                                                  if (self) self->hidePanel();
                                              },
                                              translucent};
    return model_.makePanelView(context);
}

void StatusItemController::showPanel() {
    if (!statusItem_) return;
    if (!panel_) panel_ = makePanel();
    ++showCount_;
    const bool translucent = probe_().value_or(true);
    delete hostedView_.data();
    hostedView_ = makePanelView(translucent);
    if (hostedView_) panel_->host(hostedView_);
    positionPanel(*panel_);
    panel_->setTranslucent(translucent);
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    statusItem_->setHighlighted(true);
    if (!clickMonitor_)
        clickMonitor_ = connect(panel_, &KeyablePanel::closed, this, &StatusItemController::panelClosed);
}

void StatusItemController::hidePanel() {
    if (!panel_ || !panel_->isVisible()) return;
    panel_->hide();  // the close bookkeeping runs from `closed`
}

void StatusItemController::panelClosed() {
    if (statusItem_) statusItem_->setHighlighted(false);
    lastHide_ = scheduler_.clock().monotonicNow();
    if (clickMonitor_) disconnect(*clickMonitor_);
    clickMonitor_.reset();
}

void StatusItemController::positionPanel(KeyablePanel& panel) {
    panel.layout()->activate();
    // The fitting size of the hosted view, through the panel's layout.
    QSize size = hostedView_ ? panel.sizeHint().expandedTo(panel.minimumSizeHint()) : placeholderSize;
    if (size.isEmpty()) size = placeholderSize;
    panel.resize(size);
    const QRect anchor = statusItem_ ? statusItem_->anchor() : QRect();
    if (anchor.isEmpty()) return;
    QScreen* screen = panelScreen();
    panel.move(panelPosition(anchor, size, screen ? screen->availableGeometry() : QRect()));
    if (panelFollower_) panelFollower_->follow();
}

QScreen* StatusItemController::panelScreen() const {
    const QRect anchor = statusItem_ ? statusItem_->anchor() : QRect();
    if (QScreen* screen = QGuiApplication::screenAt(anchor.center())) return screen;
    return QGuiApplication::primaryScreen();
}

}  // namespace velto::ui
