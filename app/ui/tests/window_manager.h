// A window manager (openbox, with settings of its own) on the test's X
// server for as long as the object lives, framing windows once start()
// has returned.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMargins>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace velto::ui::testing {

// Waits for `done`, handling events meanwhile.
inline bool waitUntil(const std::function<bool()>& done, int ms = 10'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// What the window manager says it draws around `window`, in device pixels:
// none until it has said so.
inline std::optional<QMargins> frameExtents(const QWidget& window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("_NET_FRAME_EXTENTS")});
    if (!xprop.waitForFinished(5000)) return std::nullopt;
    const auto match = QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"))
                           .match(QString::fromLocal8Bit(xprop.readAllStandardOutput()));
    if (!match.hasMatch()) return std::nullopt;
    // left, right, top, bottom
    return QMargins(match.captured(1).toInt(), match.captured(3).toInt(), match.captured(2).toInt(),
                    match.captured(4).toInt());
}

class WindowManager {
public:
    WindowManager() = default;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    ~WindowManager() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(1000);
    }

    // Empty once it frames new windows, else why not.
    std::string start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            env.insert(QString::fromLatin1(name), home_.path());
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!process_.waitForStarted(5000)) return "openbox could not be started (is the openbox package installed?)";
        // It announces itself before it has finished starting, and a window
        // mapped while it starts stays unmapped: ready once it frames a probe
        // window, mapped anew until it does.
        QWidget probe;
        probe.resize(40, 40);
        QElapsedTimer clock;
        clock.start();
        while (!frameExtents(probe)) {
            if (clock.elapsed() > 10'000)
                return "openbox framed no window within 10 s (are openbox and xprop installed?)";
            probe.hide();
            probe.show();
            waitUntil([&] { return frameExtents(probe).has_value(); }, 300);
        }
        return {};
    }

private:
    QTemporaryDir home_;
    QProcess process_;
};

}  // namespace velto::ui::testing
