// Starts the real executable: it keeps running with no window, a second start
// in the same session exits at once, and quitting ends it promptly while a
// model download hangs on a loopback server that never answers.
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

#include <gtest/gtest.h>

#include <functional>

namespace {

QProcessEnvironment isolated(const QTemporaryDir& dir, quint16 port) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    velto::test::usePrivateFolders(env, QDir(dir.path()));
    env.insert("HF_ENDPOINT", QStringLiteral("http://127.0.0.1:%1").arg(port));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // No tray of the developer's session either.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

int argc = 1;
char name[] = "ui_launch_tests";
char* argv[] = {name, nullptr};

// Private folders, and a model hub on a loopback port that accepts and never
// answers: downloads hang and nothing leaves the machine.
class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    }
    QProcessEnvironment environment() const { return isolated(dir, silent.serverPort()); }

    QCoreApplication app{argc, argv};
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

}  // namespace

TEST_F(Launch, OneInstanceAndAPromptQuitDuringADownload) {
    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(QStringLiteral(VELTO_APP_BINARY), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    // The offscreen platform has no tray: the log says so, and the one line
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
    EXPECT_FALSE(first.waitForFinished(1500)) << first.readAllStandardError().toStdString();

    QProcess second;
    second.setProcessEnvironment(first.processEnvironment());
    QElapsedTimer t;
    t.start();
    second.start(QStringLiteral(VELTO_APP_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 0);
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

// `cmake --install` gives a working app: the core library comes along and the
// executable finds it relative to itself, in any prefix.
TEST_F(Launch, TheInstalledAppFindsItsLibrariesAndEndsOnSigterm) {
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

    QProcess velto;
    velto.setProcessEnvironment(environment());
    velto.start(binary, {});
    ASSERT_TRUE(velto.waitForStarted(5000));
    Output output;
    EXPECT_TRUE(output.readUntil(velto, [](const Output& o) { return o.out.contains(runningLine); }))
        << output.err.toStdString();
    EXPECT_FALSE(velto.waitForFinished(1500)) << velto.readAllStandardError().toStdString();
    velto.terminate();
    const bool ended = velto.waitForFinished(5000);
    if (!ended) velto.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(velto.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(velto.exitCode(), 0);
}
