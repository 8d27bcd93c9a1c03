#include "onboarding/onboarding_presenter.h"

#include "velto/platform/placement.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velto::ui {

OnboardingWindow::OnboardingWindow(QWidget* content)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("onboardingWindow"));
    setWindowTitle(QStringLiteral("Welcome to Velto"));
    // The window manager may ignore the hints; the fixed size still holds.
    setFixedSize(OnboardingPresenter::contentSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(this);
    layout->addWidget(content);
}

QRect OnboardingWindow::placement(const QRect& available, const QMargins& frame, int minimumHeight) {
    const QSize design = OnboardingPresenter::contentSize;
    const int room = available.height() - frame.top() - frame.bottom();
    QRect outer(QPoint(), QSize(design.width(), std::max(minimumHeight, std::min(design.height(), room))) +
                              QSize(frame.left() + frame.right(), frame.top() + frame.bottom()));
    outer.moveCenter(available.center());
    // Inside on every side it fits; else its top left stays on screen, where
    // the title bar and the close button are.
    outer.moveRight(std::min(outer.right(), available.right()));
    outer.moveBottom(std::min(outer.bottom(), available.bottom()));
    outer.moveLeft(std::max(outer.left(), available.left()));
    outer.moveTop(std::max(outer.top(), available.top()));
    return outer;
}

QMargins OnboardingWindow::frame() const {
    // What the window manager announced, in whole logical pixels; Qt's own
    // idea of it lags when the window manager started after the app.
    if (QWindow* handle = windowHandle())
        if (const auto extents = platform::frameExtents(handle)) {
            const qreal ratio = devicePixelRatioF();
            const auto up = [ratio](int px) { return int(std::ceil(px / ratio)); };
            return QMargins(up(extents->left()), up(extents->top()), up(extents->right()), up(extents->bottom()));
        }
    const QRect outer = frameGeometry(), inner = geometry();
    const QMargins known(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    return known.isNull() ? assumedFrame : known;
}

void OnboardingWindow::placeWithin(const QRect& available) {
    const QMargins margins = frame();
    placedFrame_ = margins;
    const QRect outer = placement(available, margins, layout()->minimumSize().height());
    setFixedSize(outer.marginsRemoved(margins).size());
    // A window's position is its frame's.
    move(outer.topLeft());
}

void OnboardingWindow::placeOnItsScreen() {
    if (const QScreen* s = screen()) placeWithin(s->availableGeometry());
}

void OnboardingWindow::followPlacement() {
    // The window manager tells its real frame once it has decorated the
    // window, which may be long after the show: placed again then, as the
    // frame decides how tall the window can be.
    platform::followFrameExtents(windowHandle(), [this] {
        if (frame() != placedFrame_) placeOnItsScreen();
    });
    // A resolution change, a panel that appears, a monitor unplugged: the
    // same rule on what the screen is now, so the title bar and the footer
    // stay within reach.
    new platform::ScreenFollower(
        this, [this] { return screen(); }, [this] { placeOnItsScreen(); });
}

void OnboardingWindow::closeEvent(QCloseEvent* event) {
    // Deleted later by the presenter, never inside its own event.
    event->ignore();
    emit closeRequested();
}

OnboardingPresenter::OnboardingPresenter(QObject* parent) : QObject(parent) {}

OnboardingPresenter::~OnboardingPresenter() { delete window_.data(); }

void OnboardingPresenter::show(const ContentFactory& makeContent, std::function<void()> onFinish) {
    if (window_) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    onFinish_ = std::move(onFinish);
    window_ = new OnboardingWindow(makeContent());
    connect(window_, &OnboardingWindow::closeRequested, this, &OnboardingPresenter::finish);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) window_->placeWithin(screen->availableGeometry());
    window_->show();
    window_->followPlacement();
    window_->raise();
    window_->activateWindow();
}

void OnboardingPresenter::finish() {
    // Emptied before the call, so a callback that finishes again does nothing.
    if (auto callback = std::exchange(onFinish_, nullptr)) callback();
    if (!window_) return;
    OnboardingWindow* window = window_;
    window_ = nullptr;
    window->disconnect(this);
    window->hide();
    window->deleteLater();
}

}  // namespace velto::ui
