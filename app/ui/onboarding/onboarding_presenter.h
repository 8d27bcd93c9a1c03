// Owns the "Welcome to Velto" window: opens it on request or raises the one
// already open, and runs the finish callback at most once, whether the flow
// completes or the user closes the window. The quit path (exit(0)) closes no
// window, so quitting or relaunching never finishes. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

namespace velto::ui {

class OnboardingWindow final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingWindow(QWidget* content);

signals:
    // The close button: the presenter finishes instead of a plain close.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
};

class OnboardingPresenter final : public QObject {
    Q_OBJECT
public:
    using ContentFactory = std::function<QWidget*()>;

    explicit OnboardingPresenter(QObject* parent = nullptr);
    ~OnboardingPresenter() override;

    // With a window open only raises it and keeps the first callback; else
    // stores `onFinish` and opens a new window around `makeContent()`.
    void show(const ContentFactory& makeContent, std::function<void()> onFinish);
    // Runs the callback once, then hides the window and deletes it later.
    void finish();
    OnboardingWindow* window() const { return window_; }
    bool hasCallback() const { return bool(onFinish_); }

    static constexpr QSize contentSize{680, 760};

private:
    QPointer<OnboardingWindow> window_;
    std::function<void()> onFinish_;
};

}  // namespace velto::ui
