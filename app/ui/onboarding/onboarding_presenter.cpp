#include "onboarding/onboarding_presenter.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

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
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), contentSize);
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    window_->show();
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
