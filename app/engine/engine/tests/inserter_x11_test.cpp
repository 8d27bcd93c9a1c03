// The inserter against a real X server, pasting into another process; the
// frontmost-application lookup and the tone table against real terminals.
#include "velto/engine/app_context.h"
#include "velto/engine/text_inserter.h"

#include "xvfb.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace velto::engine {
namespace {

class Helper {
public:
    explicit Helper(QStringList args = {}) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { output += QString::fromUtf8(process.readAllStandardOutput()); });
        process.start(VELTO_PASTE_HELPER, args);
    }
    ~Helper() {
        process.kill();
        process.waitForFinished(2000);
    }
    bool waitFor(const QString& text, int ms = 5000) {
        return QTest::qWaitFor([&] { return output.contains(text); }, ms);
    }
    QProcess process;
    QString output;
};

class InserterX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new test::Xvfb;
        if (!server->error().empty()) return;
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "inserter-tests";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_EQ(server->error(), "") << "no X server for the test"; }

    // insert() waits for the main thread, so it runs on a thread of its own
    // while this one serves the event loop (and the clipboard).
    std::optional<std::string> insertFromWorker(TextInserter& inserter, const std::string& text) {
        std::atomic<bool> done = false;
        std::optional<std::string> error;
        std::thread worker([&] {
            try {
                inserter.insert(text);
            } catch (const EngineError& e) {
                error = e.message();
            }
            done = true;
        });
        const bool finished = QTest::qWaitFor([&] { return done.load(); }, 10000);
        worker.join();
        EXPECT_TRUE(finished);
        return error;
    }

    static test::Xvfb* server;
    static QGuiApplication* app;
};

test::Xvfb* InserterX11::server = nullptr;
QGuiApplication* InserterX11::app = nullptr;

TEST_F(InserterX11, PastesIntoTheAppInFrontThenRestoresTheText) {
    QGuiApplication::clipboard()->setText("previous");
    Helper helper;
    ASSERT_TRUE(helper.waitFor("READY")) << "the helper window never got the focus";
    TextInserter inserter;
    EXPECT_EQ(insertFromWorker(inserter, "hello from velto"), std::nullopt);
    EXPECT_TRUE(helper.waitFor("TEXT:hello from velto")) << helper.output.toStdString();
    // The restore runs a moment after the paste; a loaded machine takes longer.
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == "previous"; }, 5000))
        << QGuiApplication::clipboard()->text().toStdString();
}

TEST_F(InserterX11, ABusyApplicationStillPastesTheDictation) {
    QGuiApplication::clipboard()->setText("previous");
    Helper helper;
    ASSERT_TRUE(helper.waitFor("READY")) << "the helper window never got the focus";
    // Frozen well past the 0.15 s restore: it reads the Ctrl+V, and asks for
    // the clipboard, only after it wakes.
    ::kill(static_cast<pid_t>(helper.process.processId()), SIGSTOP);
    TextInserter inserter;
    EXPECT_EQ(insertFromWorker(inserter, "hello from velto"), std::nullopt);
    QTest::qWait(600);
    ::kill(static_cast<pid_t>(helper.process.processId()), SIGCONT);
    EXPECT_TRUE(helper.waitFor("TEXT:hello from velto")) << helper.output.toStdString();
    EXPECT_FALSE(helper.output.contains("TEXT:previous")) << helper.output.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == "previous"; }, 5000))
        << QGuiApplication::clipboard()->text().toStdString();
}

TEST_F(InserterX11, RestoresAnImageAnotherClientCopied) {
    Helper helper({"--copy-image"});
    ASSERT_TRUE(helper.waitFor("READY"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !QGuiApplication::clipboard()->image().isNull(); }, 3000));
    TextInserter inserter;
    EXPECT_EQ(insertFromWorker(inserter, "caption"), std::nullopt);
    EXPECT_TRUE(helper.waitFor("TEXT:caption")) << helper.output.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->image().size() == QSize(32, 16); }, 5000))
        << "the copied image is back";
    const QImage image = QGuiApplication::clipboard()->image();
    EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::red));
}

TEST_F(InserterX11, HeldModifiersDoNotChangeThePaste) {
    QGuiApplication::clipboard()->setText("before");
    Helper helper;
    ASSERT_TRUE(helper.waitFor("READY"));
    // Ctrl+Alt still down, as in hold mode with the Ctrl Alt D hotkey.
    ASSERT_EQ(test::run({"xdotool", "keydown", "ctrl+alt"}), 0);
    TextInserter inserter;
    EXPECT_EQ(insertFromWorker(inserter, "still pasted"), std::nullopt);
    EXPECT_TRUE(helper.waitFor("TEXT:still pasted")) << helper.output.toStdString();
    test::run({"xdotool", "keyup", "ctrl+alt"});
    // Back before the next test looks at the clipboard.
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == "before"; }, 5000));
}

TEST_F(InserterX11, ActiveKeyboardGrabMeansSecureInput) {
    QGuiApplication::clipboard()->setText("keep me");
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(other, False);
    TextInserter inserter;
    EXPECT_EQ(insertFromWorker(inserter, "password123"), "A secure input field is active — Velto can't paste here.");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "keep me");
    XCloseDisplay(other);
}

// A real terminal of Debian's on the test's X server, made the active window
// the way a window manager would.
class Terminal {
public:
    Terminal(const QString& program, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        process.setProcessEnvironment(env);
        process.start(program, args);
    }
    ~Terminal() {
        process.kill();
        process.waitForFinished(2000);
    }
    // Waits for its window; 0 when none shows.
    unsigned long window() {
        QString id;
        (void)QTest::qWaitFor(
            [&] {
                QProcess search;
                search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(process.processId())});
                search.waitForFinished(5000);
                id = QString::fromUtf8(search.readAllStandardOutput()).section('\n', 0, 0).trimmed();
                return !id.isEmpty();
            },
            15000);
        return id.toULong();
    }
    // Focuses the window and names it in _NET_ACTIVE_WINDOW.
    static void activate(unsigned long window) {
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        const long value = static_cast<long>(window);
        XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
        XCloseDisplay(d);
    }
    QTemporaryDir home;
    QProcess process;
};

// What the frontmost-application lookup reports for each, and what the
// built-in table makes of it.
TEST_F(InserterX11, RealTerminalsAreTechnicalAndPasteWithCtrlShiftV) {
    struct Case {
        QString program;
        QStringList args;
        std::string id;
    };
    const Case cases[] = {
        {"xfce4-terminal", {"--disable-server", "-x", "sleep", "60"}, "Xfce4-terminal"},
        {"xterm", {"-e", "sleep", "60"}, "XTerm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        Terminal terminal(c.program, c.args);
        const unsigned long window = terminal.window();
        ASSERT_NE(window, 0u) << "no window";
        Terminal::activate(window);
        const FrontmostApp app = AppContext().frontmostApp();
        EXPECT_EQ(app.bundleId, c.id);
        EXPECT_FALSE(app.name.empty());
        EXPECT_TRUE(velto_core::isTerminal(app.bundleId));
        EXPECT_EQ(velto_core::resolveMode(app.bundleId, std::nullopt, {}, {}).tone,
                  velto_core::ToneCategory::technical);
    }
}

// Ctrl+V would reach the shell as a control character; the terminal's own
// paste key puts the text on its input.
TEST_F(InserterX11, PastesIntoATerminal) {
    QTemporaryDir dir;
    const QString received = dir.filePath("received");
    Terminal terminal("xfce4-terminal",
                      {"--disable-server", "-x", "sh", "-c", "stty -icanon -echo; exec cat > " + received});
    const unsigned long window = terminal.window();
    ASSERT_NE(window, 0u) << "no terminal window";
    Terminal::activate(window);
    TextInserter inserter;
    const std::string target = AppContext().frontmostBundleId();
    inserter.targetApplication = [target] { return target; };
    EXPECT_EQ(insertFromWorker(inserter, "git status --short"), std::nullopt);
    QString arrived;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile f(received);
            arrived = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
            return arrived == "git status --short";
        },
        10000))
        << arrived.toStdString();
}

}  // namespace
}  // namespace velto::engine
