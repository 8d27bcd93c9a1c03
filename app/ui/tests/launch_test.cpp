// Starts the real executable on a private X server: it keeps running with no
// window but its first-start welcome, a second start in the same session says
// so and exits at once, and quitting ends it promptly while a model download
// hangs on a loopback server that never answers. The installed tree and the
// README's run command start it too.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include "private_folders.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <functional>

#include <signal.h>
#include <unistd.h>

namespace {

QProcessEnvironment isolated(const QTemporaryDir& dir, quint16 port) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    velto::test::usePrivateFolders(env, QDir(dir.path()));
    env.insert("HF_ENDPOINT", QStringLiteral("http://127.0.0.1:%1").arg(port));
    // As some Wayland sessions set it: Velto runs on X11 whatever it says.
    env.insert("QT_QPA_PLATFORM", "wayland");
    // No tray of the developer's session either.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

int argc = 1;
char name[] = "ui_launch_tests";
char* argv[] = {name, nullptr};

// Private folders, a private X server (DISPLAY points at it), and a model
// hub on a loopback port that accepts and never answers: downloads hang and
// nothing leaves the machine.
class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(xvfb.error(), "");
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    }
    QProcessEnvironment environment() const { return isolated(dir, silent.serverPort()); }

    QCoreApplication app{argc, argv};
    velto::test::Xvfb xvfb;
    QTemporaryDir dir;
    QTcpServer silent;
};

// What a process wrote so far.
struct Output {
    QString out;
    QString err;
    // Reads until `done` holds, the process ends or 30 s pass (a loaded
    // machine starts it slowly).
    bool readUntil(QProcess& p, const std::function<bool(const Output&)>& done) {
        QElapsedTimer t;
        t.start();
        while (!done(*this) && p.state() == QProcess::Running && t.elapsed() < 30000) {
            p.waitForReadyRead(200);
            out += QString::fromUtf8(p.readAllStandardOutput());
            err += QString::fromUtf8(p.readAllStandardError());
        }
        return done(*this);
    }
};

// Velto prints it once it runs, its signal handlers in place.
const QString runningLine = "Velto is running without a system tray: hold Right Super to dictate; quit with Ctrl+C.\n";
const QString alreadyRunningLine = "Velto is already running.\n";

// Starts `program` with `env` and waits until it ends; its standard output and error.
Output runToEnd(const QString& program, const QProcessEnvironment& env, int& exitCode) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, {});
    Output output;
    exitCode = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (exitCode == -1) p.kill();
    output.out = QString::fromUtf8(p.readAllStandardOutput());
    output.err = QString::fromUtf8(p.readAllStandardError());
    return output;
}

// The first start opens its welcome window on a later turn of its event loop,
// after everything at launch: true once it is on the screen, false when the
// process ended first or 30 s passed.
bool showsWelcome(QProcess& p) {
    QElapsedTimer t;
    t.start();
    while (p.state() == QProcess::Running && t.elapsed() < 30000) {
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--name", "^Welcome to Velto$"});
        if (search.waitForFinished(10000) && search.exitStatus() == QProcess::NormalExit && search.exitCode() == 0)
            return p.state() == QProcess::Running;
        p.waitForFinished(100);
    }
    return false;
}

// SIGTERM, as the session's end sends it; true when the process then ended with 0 within 5 s.
bool endsOnSigterm(QProcess& p) {
    p.terminate();
    const bool ended = p.waitForFinished(5000);
    if (!ended) p.kill();
    return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

TEST_F(Launch, OneInstanceAndAPromptQuitDuringADownload) {
    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(QStringLiteral(VELTO_APP_BINARY), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    // The private X server has no tray: the log says so, and the one line
    // on standard output names the hotkey and the way out.
    Output output;
    EXPECT_TRUE(output.readUntil(
        first,
        [](const Output& o) {
            return o.out.contains(runningLine) &&
                   o.err.contains("tray: no system tray found; the panel cannot be shown until one appears");
        }))
        << output.out.toStdString() << output.err.toStdString();
    EXPECT_EQ(output.out, runningLine);
    EXPECT_TRUE(showsWelcome(first)) << first.readAllStandardError().toStdString();

    QElapsedTimer t;
    t.start();
    int code = -1;
    const Output second = runToEnd(QStringLiteral(VELTO_APP_BINARY), first.processEnvironment(), code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(second.out, alreadyRunningLine);
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(first.state(), QProcess::Running);

    // The speech model's download is under way against the silent server;
    // quitting must not wait for it.
    EXPECT_TRUE(silent.hasPendingConnections() || silent.waitForNewConnection(5000));
    t.restart();
    first.terminate();
    const bool ended = first.waitForFinished(5000);
    const qint64 took = t.elapsed();
    if (!ended) first.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_LT(took, 1000);
}

// `cmake --install` gives a working app in any prefix: the core library comes
// along and the executable finds it relative to itself, the menu entry names
// the executable, and without an X server or beside a running Velto it says so.
TEST_F(Launch, TheInstalledTreeWorksFromAnyPrefix) {
    const QString prefix = dir.filePath("prefix");

    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(VELTO_CMAKE), {"--install", QStringLiteral(VELTO_BUILD_DIR), "--prefix", prefix});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    const QString binary = prefix + "/bin/velto";
    ASSERT_TRUE(QFile::exists(binary));

    QProcess ldd;
    ldd.start("ldd", {binary});
    ASSERT_TRUE(ldd.waitForFinished(10000));
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    EXPECT_EQ(ldd.exitCode(), 0);
    EXPECT_FALSE(libraries.contains("not found")) << libraries.toStdString();
    const QRegularExpression core(QStringLiteral("libvelto_core\\.so => (\\S+)"));
    const QRegularExpressionMatch found = core.match(libraries);
    ASSERT_TRUE(found.hasMatch()) << libraries.toStdString();
    EXPECT_TRUE(QFileInfo(found.captured(1)).canonicalFilePath().startsWith(QFileInfo(prefix).canonicalFilePath()))
        << found.captured(1).toStdString();

    // The menu entry starts it by its absolute path: ~/.local/bin is not on a session's PATH.
    QFile entry(prefix + "/share/applications/app.velto.Velto.desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QStringList execLines =
        QString::fromUtf8(entry.readAll()).split('\n').filter(QRegularExpression(QStringLiteral("^Exec=")));
    EXPECT_EQ(execLines, QStringList{"Exec=\"" + binary + "\""});

    // Without an X server it says why and exits, instead of aborting inside Qt,
    // also when the environment asks Qt for Wayland (the test kit's servers
    // take numbers below 30200).
    int unused = 31000;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unused)) ||
           QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(unused)))
        ++unused;
    const QString closed = QStringLiteral(":%1").arg(unused);
    const QString notSet =
        "Velto needs an X11 desktop session: DISPLAY is not set. Run this from a terminal on your desktop.\n";
    const QString cannotOpen = "Velto needs an X11 desktop session: the display " + closed +
                               " cannot be opened. Run this from a terminal on your desktop.\n";
    struct NoDisplay {
        QString platform;  // QT_QPA_PLATFORM; empty: unset
        QString display;
        QString text;
    } noDisplays[] = {
        {{}, {}, notSet},
        {{}, closed, cannotOpen},
        {"wayland", {}, notSet},
        {"wayland", closed, cannotOpen},
        {"offscreen", closed, cannotOpen},
    };
    for (const NoDisplay& c : noDisplays) {
        SCOPED_TRACE(c.platform.toStdString() + " " + c.display.toStdString());
        QProcessEnvironment env = environment();
        if (c.platform.isEmpty()) env.remove("QT_QPA_PLATFORM");
        else env.insert("QT_QPA_PLATFORM", c.platform);
        if (c.display.isEmpty()) env.remove("DISPLAY");
        else env.insert("DISPLAY", c.display);
        int code = -1;
        const Output o = runToEnd(binary, env, code);
        EXPECT_EQ(code, 1) << o.err.toStdString();
        EXPECT_EQ(o.err, c.text);
        EXPECT_EQ(o.out, "");
    }

    QProcess velto;
    velto.setProcessEnvironment(environment());
    velto.start(binary, {});
    ASSERT_TRUE(velto.waitForStarted(5000));
    Output output;
    EXPECT_TRUE(output.readUntil(velto, [](const Output& o) { return o.out.contains(runningLine); }))
        << output.err.toStdString();
    EXPECT_TRUE(showsWelcome(velto)) << velto.readAllStandardError().toStdString();
    int code = -1;
    EXPECT_EQ(runToEnd(binary, environment(), code).out, alreadyRunningLine);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(endsOnSigterm(velto));
}

// The README's run command starts what the build made: scripts/run.sh, pointed
// at this build so that it builds nothing, on a private X server with a fresh home.
TEST_F(Launch, TheRunScriptStartsTheBuiltAppUnderX11) {
    QProcessEnvironment env = environment();
    env.insert("DISPLAY", QString::fromStdString(xvfb.display()));
    // No StatusNotifierItem host, and no bus started for one.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    env.insert("VELTO_BUILD_DIR", QStringLiteral(VELTO_BUILD_DIR));
    QProcess run;
    run.setProcessEnvironment(env);
    // Its own process group: whatever a broken script starts ends with the test.
    run.setChildProcessModifier([] { ::setsid(); });
    run.start(QStringLiteral(VELTO_SOURCE_DIR "/scripts/run.sh"), {});
    ASSERT_TRUE(run.waitForStarted(5000));
    const auto group = pid_t(run.processId());
    Output output;
    EXPECT_TRUE(output.readUntil(run, [](const Output& o) { return o.out.contains(runningLine); }))
        << output.out.toStdString() << output.err.toStdString();
    EXPECT_EQ(output.out, runningLine);
    EXPECT_TRUE(endsOnSigterm(run)) << output.err.toStdString();
    ::kill(-group, SIGKILL);
}
