// The real executable's first start on a private Xvfb: the onboarding window
// appears at its fixed size; its close button records onboarding as complete;
// quitting while it is open does not. Model downloads hang on a loopback
// server that never answers.
#include "xvfb.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

// Last: Xlib defines macros (None, Bool) that break the headers above.
#include <X11/Xlib.h>

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "ui_onboarding_x11_tests";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

QString xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

template <typename Pred>
bool waitFor(Pred pred, int ms = 15000) {
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    return true;
}

// What a window manager sends for the close button.
void sendDeleteWindow(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
}

struct FirstStart : ::testing::Test {
    velto::test::Xvfb xvfb;
    QTemporaryDir dir;
    QTcpServer silent;
    QProcess velto;

    void SetUp() override {
        app();
        ASSERT_EQ(xvfb.error(), "");
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString path = dir.filePath(QString::fromLatin1(var));
            QDir().mkpath(path);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            env.insert(QString::fromLatin1(var), path);
        }
        env.insert("HF_ENDPOINT", QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", QString::fromStdString(xvfb.display()));
        velto.setProcessEnvironment(env);
        velto.start(QStringLiteral(VELTO_APP_BINARY), {});
        ASSERT_TRUE(velto.waitForStarted(5000));
    }
    void TearDown() override {
        if (velto.state() != QProcess::NotRunning) {
            velto.kill();
            velto.waitForFinished(5000);
        }
    }

    // Waits up to `ms` for it to show; 0 when it does not.
    unsigned long onboardingWindow(int ms = 15000) {
        QString id;
        waitFor(
            [&] {
                id = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                              QStringLiteral("^Welcome to Velto$")})
                         .section(QLatin1Char('\n'), 0, 0);
                return !id.isEmpty();
            },
            ms);
        return id.toULong();
    }

    // The stored settings document's flag; none while nothing was stored.
    std::optional<bool> onboardingComplete() {
        QSettings stored(dir.filePath(QStringLiteral("XDG_CONFIG_HOME/Velto/Velto.conf")), QSettings::IniFormat);
        const QString json = stored.value(QStringLiteral("velto.settings.v1")).toString();
        if (json.isEmpty()) return std::nullopt;
        const QJsonObject doc = QJsonDocument::fromJson(json.toUtf8()).object();
        if (!doc.contains(QLatin1String("onboardingComplete"))) return std::nullopt;
        return doc.value(QLatin1String("onboardingComplete")).toBool();
    }
};

TEST_F(FirstStart, TheCloseButtonCompletesOnboarding) {
    const unsigned long window = onboardingWindow();
    ASSERT_NE(window, 0u) << velto.readAllStandardError().toStdString();
    const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), QString::number(window)});
    EXPECT_TRUE(geometry.contains(QStringLiteral("Geometry: 680x760"))) << geometry.toStdString();

    sendDeleteWindow(xvfb.display(), window);
    EXPECT_TRUE(waitFor([&] { return onboardingComplete() == true; }));
    EXPECT_TRUE(waitFor([&] { return onboardingWindow(0) == 0; }, 3000)) << "the window goes";
    EXPECT_EQ(velto.state(), QProcess::Running) << "Velto stays in the tray";
}

TEST_F(FirstStart, QuittingWhileItIsOpenLeavesOnboardingIncomplete) {
    ASSERT_NE(onboardingWindow(), 0u) << velto.readAllStandardError().toStdString();
    // SIGTERM takes the app's quit path, the one the panel's Quit takes.
    velto.terminate();
    ASSERT_TRUE(velto.waitForFinished(5000));
    EXPECT_EQ(velto.exitCode(), 0);
    EXPECT_NE(onboardingComplete(), true);
}

}  // namespace
