// A window manager (openbox) on the test's X server for as long as the
// object lives, managing windows once the constructor returns.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <functional>

namespace velto::ui::testing {

inline bool waitUntil(const std::function<bool()>& done, int ms = 10'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class WindowManager {
public:
    WindowManager() {
        process_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!process_.waitForStarted()) return;
        // Managing once it has named itself on the root window.
        running_ = waitUntil([] {
            QProcess probe;
            probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            return probe.waitForFinished(2000) && probe.readAllStandardOutput().contains("window id");
        });
    }
    ~WindowManager() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // False when openbox or xprop is missing (scripts/deps.d/settings-test.txt).
    bool running() const { return running_; }

private:
    QProcess process_;
    bool running_ = false;
};

}  // namespace velto::ui::testing
