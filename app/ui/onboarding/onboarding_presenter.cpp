#include "onboarding/onboarding_presenter.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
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

void OnboardingWindow::placeWithin(const QRect& available) {
    const QRect frame = frameGeometry(), inner = geometry();
    const QMargins known(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                         frame.bottom() - inner.bottom());
    const QMargins margins = known.isNull() ? assumedFrame : known;
    const QRect outer = placement(available, margins, layout()->minimumSize().height());
    setFixedSize(outer.marginsRemoved(margins).size());
    // A window's position is its frame's.
    move(outer.topLeft());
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
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) window_->placeWithin(screen->availableGeometry());
    window_->show();
    window_->raise();
    window_->activateWindow();
    // Once mapped, a window manager has told its real frame.
    if (screen)
        QTimer::singleShot(0, window_, [window = window_.data(), available = screen->availableGeometry()] {
            window->placeWithin(available);
        });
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
