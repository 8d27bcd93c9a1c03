// Owns the "Welcome to Velto" window: opens it on request or raises the one
// already open, and runs the finish callback at most once, whether the flow
// completes or the user closes the window. The quit path (exit(0)) closes no
// window, so quitting or relaunching never finishes. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>

namespace velto::ui {

class OnboardingWindow final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingWindow(QWidget* content);

    // Sizes and moves the window so that its frame lies inside `available`
    // (a screen's available geometry): centred, as tall as the content's
    // design height or as the area allows, never shorter than the content's
    // minimum. The frame is the window manager's once it reported one, else
    // `assumedFrame`.
    void placeWithin(const QRect& available);
    // Once shown: placed again, on the screen it is on, when the window
    // manager reports a frame other than the one last placed with, and when
    // that screen changes its size or area or goes away.
    void followPlacement();
    // The frame around the window: the window manager's, else `assumedFrame`.
    QMargins frame() const;
    // The frame's rectangle for that; the window is inside it by `frame`.
    static QRect placement(const QRect& available, const QMargins& frame, int minimumHeight);
    // A title bar and thin borders, as window managers draw them at 1×,
    // until the real frame is known.
    static constexpr QMargins assumedFrame{4, 36, 4, 4};

signals:
    // The close button: the presenter finishes instead of a plain close.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void placeOnItsScreen();

    QMargins placedFrame_;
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
