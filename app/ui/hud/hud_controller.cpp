#include "hud/hud_controller.h"

#include <algorithm>
#include <cmath>

namespace velto {

namespace {
constexpr QSizeF noCardSize(380, 100);
constexpr int panelBottomInset = 62 - 44;
}  // namespace

HUDPlacement placeHUD(std::optional<QSizeF> fitting, int widthFloor, const std::optional<QRect>& area) {
    const QSizeF size = fitting.value_or(noCardSize);
    const int width = std::max(widthFloor, int(std::ceil(size.width())));
    const int height = int(std::ceil(size.height()));
    HUDPlacement placement{QSize(width, height), std::nullopt, width};
    if (area)
        placement.topLeft =
            QPoint(area->x() + (area->width() - width) / 2, area->y() + area->height() - panelBottomInset - height);
    return placement;
}

HUDController::HUDController(HUDModel& model, engine::Scheduler& scheduler, PanelFactory makePanel)
    : model_(model), scheduler_(scheduler), makePanel_(std::move(makePanel)) {}

// Steps capture `this`: none may outlive the controller.
HUDController::~HUDController() { cancelPending(); }

void HUDController::schedule(engine::Duration delay, std::function<void()> step) {
    pending_.push_back(scheduler_.after(delay, std::move(step)));
}

void HUDController::cancelPending() {
    for (const auto id : pending_) scheduler_.cancel(id);
    pending_.clear();
}

void HUDController::show(const HUDDisplay& display) {
    if (display.kind() != HUDDisplay::Kind::message) messageShownAt_.reset();
    model_.setDisplay(display);
    if (!panel_) {
        panel_ = makePanel_(model_);
        panel_->onFittingSizeChanged = [this] {
            if (!layingOut_ && model_.display().kind() != HUDDisplay::Kind::hidden) layoutPanel();
        };
        panel_->onScreenChanged = [this] {
            if (model_.display().kind() != HUDDisplay::Kind::hidden) layoutPanel();
        };
    }
    layoutPanel();
    panel_->orderFront();
}

void HUDController::hide() {
    messageShownAt_.reset();
    model_.setDisplay(HUDDisplay::hidden());
    model_.setRecordingStartedAt(std::nullopt);
    if (panel_) panel_->orderOut();
}

void HUDController::layoutPanel() {
    if (!panel_) return;
    layingOut_ = true;
    panel_->layoutIfNeeded();
    layingOut_ = false;
    const HUDPlacement placement = placeHUD(panel_->fittingSize(), widthFloor_, panel_->screenArea());
    widthFloor_ = placement.widthFloor;
    panel_->setContentSize(placement.size);
    if (placement.topLeft) panel_->moveTo(*placement.topLeft);
}

void HUDController::showDisplayedMessage(const QString& text) {
    show(HUDDisplay::message(text));
    messageShownAt_ = scheduler_.clock().monotonicNow();
    scheduleHide(messageDuration);
}

void HUDController::update(const velto_core::SessionState& state) {
    using Kind = velto_core::SessionState::Case;
    switch (state.kind()) {
    case Kind::idle:
    case Kind::cancelled: {
        cancelPending();
        // A message on the card keeps its full time: the Idle that follows
        // an error or the copy-only notice at once must not cut it short.
        engine::Duration delay = idleHideDelay;
        if (messageShownAt_) {
            const auto shown = scheduler_.clock().monotonicNow() - *messageShownAt_;
            delay = std::max(delay, messageDuration - shown);
        }
        scheduleHide(delay);
        break;
    }
    case Kind::recording:
        cancelPending();
        transcribingShownAt_.reset();
        widthFloor_ = 0;
        model_.setPartialTranscript(QString());
        model_.setRecordingStartedAt(scheduler_.clock().wallNow());
        show(HUDDisplay::recording());
        break;
    case Kind::transcribing:
    case Kind::refining:
        if (model_.display().kind() != HUDDisplay::Kind::recording) break;
        schedule(transcribingDelay, [this] {
            if (model_.display().kind() != HUDDisplay::Kind::recording) return;
            transcribingShownAt_ = scheduler_.clock().monotonicNow();
            show(HUDDisplay::transcribing());
        });
        break;
    case Kind::inserting: break;
    case Kind::error:
        cancelPending();
        showDisplayedMessage(QString::fromStdString(state.message()));
        break;
    }
}

void HUDController::showInserted(std::int64_t words, bool undoHint) {
    cancelPending();
    engine::Duration delay = engine::Duration::zero();
    if (transcribingShownAt_) delay = transcribingMinimum - (scheduler_.clock().monotonicNow() - *transcribingShownAt_);
    auto showCount = [this, words, undoHint] {
        show(HUDDisplay::inserted(words, undoHint));
        scheduleHide(insertedDuration);
    };
    if (delay > engine::Duration::zero()) schedule(delay, showCount);
    else showCount();
}

void HUDController::showMessage(const QString& text) {
    cancelPending();
    showDisplayedMessage(text);
}

}  // namespace velto
