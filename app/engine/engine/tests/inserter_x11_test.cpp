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

// Frozen past the 0.15 s restore, the target reads the Ctrl+V, and asks for
// the clipboard, only after it wakes: it gets the dictation either way. One
// that stays silent past the limit leaves the dictation on the clipboard.
TEST_F(InserterX11, ABusyApplicationStillPastesTheDictation) {
    const std::pair<int, QString> cases[] = {
        {600, "previous"},
        {static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(TextInserter::restoreLimit).count()) +
             500,
         "hello from velto"},
    };
    for (const auto& [frozenMs, after] : cases) {
        SCOPED_TRACE(frozenMs);
        const QString& clipboardAfter = after;  // a lambda may not capture a structured binding in clang 14
        QGuiApplication::clipboard()->setText("previous");
        Helper helper;
        ASSERT_TRUE(helper.waitFor("READY")) << "the helper window never got the focus";
        ::kill(static_cast<pid_t>(helper.process.processId()), SIGSTOP);
        TextInserter inserter;
        EXPECT_EQ(insertFromWorker(inserter, "hello from velto"), std::nullopt);
        QTest::qWait(frozenMs);
        ::kill(static_cast<pid_t>(helper.process.processId()), SIGCONT);
        EXPECT_TRUE(helper.waitFor("TEXT:hello from velto")) << helper.output.toStdString();
        EXPECT_FALSE(helper.output.contains("TEXT:previous")) << helper.output.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == clipboardAfter; }, 5000))
            << QGuiApplication::clipboard()->text().toStdString();
    }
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

// A window in front that takes the paste keystroke and never asks for the
// text: no paste happened, so the user is told it was copied, with the key
// that pastes there, and the dictation stays on the clipboard.
TEST_F(InserterX11, ATargetThatNeverFetchesTheTextGetsTheCopyOnlyNotice) {
    const std::pair<std::string, PasteKey> cases[] = {
        {"", PasteKey::ctrlV}, {"Zutty", PasteKey::ctrlShiftV}, {"XTerm", PasteKey::shiftInsert}};
    for (const auto& [target, key] : cases) {
        SCOPED_TRACE(target);
        QGuiApplication::clipboard()->setText("previous");
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 100, 0, 0, 0);
        XSelectInput(d, window, KeyPressMask | ExposureMask);
        XMapWindow(d, window);
        XEvent event;
        XWindowEvent(d, window, ExposureMask, &event);  // mapped
        const long value = static_cast<long>(window);
        XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
        XSync(d, False);

        std::vector<PasteKey> notices;
        TextInserter inserter;
        inserter.targetApplication = [target = target] { return target; };
        inserter.onCopyOnly = [&](PasteKey key) { notices.push_back(key); };
        EXPECT_EQ(insertFromWorker(inserter, "never fetched"), std::nullopt);
        XWindowEvent(d, window, KeyPressMask, &event);  // the keystroke reached it
        EXPECT_TRUE(QTest::qWaitFor([&] { return !notices.empty(); }, 10000)) << "no copy-only notice";
        EXPECT_EQ(notices, std::vector<PasteKey>{key});
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "never fetched") << "the dictation stays for the user";
        if (key == PasteKey::shiftInsert) {
            EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), "never fetched")
                << "where Shift+Insert pastes";
        }
        XDestroyWindow(d, window);
        XCloseDisplay(d);
    }
}

// A real terminal of Debian's on the test's X server, made the active window
// the way a window manager would. No session bus: each runs as its own
// process, without a factory or server to hand the window to.
class Terminal {
public:
    Terminal(const QString& program, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        env.insert("NO_AT_BRIDGE", "1");
        env.insert("GSETTINGS_BACKEND", "memory");
        env.insert("LC_ALL", "C.UTF-8");  // the shell reads the pasted bytes as UTF-8
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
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
                if (process.state() == QProcess::NotRunning) return true;
                QProcess search;
                search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(process.processId())});
                search.waitForFinished(5000);
                id = QString::fromUtf8(search.readAllStandardOutput()).section('\n', 0, 0).trimmed();
                return !id.isEmpty();
            },
            20000);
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

// The command that copies the terminal's input, byte for byte, to `file`.
QStringList rawInput(const QString& file) { return {"sh", "-c", "stty -icanon -echo; exec cat > '" + file + "'"}; }

QString fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The X11 keys, counting the paste keystrokes that went out.
class CountingKeys final : public PasteKeys {
public:
    explicit CountingKeys(int& pastes) : pastes_(pastes) {}
    bool secureInputActive() override { return keys_->secureInputActive(); }
    bool preflightPostAccess() override { return keys_->preflightPostAccess(); }
    bool requestPostAccess() override { return keys_->requestPostAccess(); }
    bool postPaste(PasteKey key, unsigned vKeyCode) override {
        ++pastes_;
        return keys_->postPaste(key, vKeyCode);
    }
    std::string activeWindowClass() override { return keys_->activeWindowClass(); }

private:
    std::unique_ptr<PasteKeys> keys_ = makeX11PasteKeys();
    int& pastes_;
};

// Every terminal the project installs gets three dictations in a row on its
// input, each once and in order, read back raw by the program inside, with
// the keystroke it pastes with (Ctrl+V would give ^V): xterm and rxvt-unicode
// only paste PRIMARY, with Shift+Insert; lxterminal reports nothing but its
// window class; zutty is known by its class alone. One paste keystroke per
// dictation and no second try, so a paste that is lost now and then fails
// here. Both selections hold what they held before after each.
TEST_F(InserterX11, PastesIntoEveryRealTerminal) {
    struct Case {
        QString program;
        QStringList args;  // the command to run follows
        std::string id;  // what the frontmost-application lookup reports
    };
    const Case cases[] = {
        {"xterm", {"-e"}, "XTerm"},
        {"urxvt", {"-e"}, "URxvt"},
        {"lxterminal", {"--no-remote", "-e"}, "Lxterminal"},
        {"xfce4-terminal", {"--disable-server", "-x"}, "Xfce4-terminal"},
        {"mate-terminal", {"--disable-factory", "-x"}, "Mate-terminal"},
        {"zutty", {"-font", "DejaVuSansMono", "-e"}, "Zutty"},
    };
    const std::string dictations[] = {"git commit -m \"café\"", " && ls -la | grep 'naïve'", " # done: 3 €"};
    const auto setPrevious = [] {
        QGuiApplication::clipboard()->setText("previous clipboard");
        QGuiApplication::clipboard()->setText("previous selection", QClipboard::Selection);
    };
    const auto previousBack = [] {
        return QTest::qWaitFor(
            [] {
                return QGuiApplication::clipboard()->text() == "previous clipboard" &&
                       QGuiApplication::clipboard()->text(QClipboard::Selection) == "previous selection";
            },
            5000);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        QTemporaryDir dir;
        const QString received = dir.filePath("received");
        Terminal terminal(c.program, c.args + rawInput(received));
        const unsigned long window = terminal.window();
        ASSERT_NE(window, 0u) << "the terminal did not start: is its package installed?";
        // The shell has set the terminal raw once cat has opened the file.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(received); }, 10000));
        Terminal::activate(window);

        const FrontmostApp app = AppContext().frontmostApp();
        EXPECT_EQ(app.bundleId, c.id);
        EXPECT_EQ(velto_core::resolveMode(app.bundleId, std::nullopt, {}, {}).tone,
                  velto_core::ToneCategory::technical);

        int pastes = 0;
        std::vector<PasteKey> copyOnly;
        TextInserter inserter(makeSystemClipboard(), makeSystemClipboard(QClipboard::Selection),
                              std::make_unique<CountingKeys>(pastes), Scheduler::main(),
                              TextInserter::blockingMainThreadHop);
        inserter.targetApplication = [id = app.bundleId] { return id; };
        inserter.onCopyOnly = [&](PasteKey key) { copyOnly.push_back(key); };
        std::string expected;
        for (const std::string& dictated : dictations) {
            SCOPED_TRACE(dictated);
            setPrevious();
            EXPECT_EQ(insertFromWorker(inserter, dictated), std::nullopt);
            EXPECT_TRUE(inserter.lastPasteUsedTerminalKey());
            expected += dictated;
            QString arrived;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    arrived = fileText(received);
                    return arrived.toStdString() == expected;
                },
                5000))
                << arrived.toUtf8().toHex(' ').toStdString();
            EXPECT_TRUE(previousBack()) << QGuiApplication::clipboard()->text().toStdString() << " / "
                                        << QGuiApplication::clipboard()->text(QClipboard::Selection).toStdString();
        }
        EXPECT_EQ(pastes, 3) << "one paste keystroke per dictation";
        EXPECT_TRUE(copyOnly.empty()) << "every paste was fetched";
        EXPECT_EQ(fileText(received).toStdString(), expected) << "nothing arrived twice";
    }
}

// The main thread's scheduler, telling whether anything it was given waits.
class FollowedScheduler final : public Scheduler {
public:
    const Clock& clock() const override { return Scheduler::main().clock(); }
    TaskId after(Duration delay, std::function<void()> task) override {
        ++pending_;
        return Scheduler::main().after(delay, [this, task = std::move(task)] {
            --pending_;
            task();
        });
    }
    void cancel(TaskId id) override { Scheduler::main().cancel(id); }
    bool idle() const { return pending_ == 0; }

private:
    int pending_ = 0;
};

// A terminal that asks before a multi-line paste fetches the text for its
// question, then again once the user answers, seconds later; urxvt keeps
// what it fetched. The answer is given once, as a user would: yes pastes the
// text once; no pastes nothing and the dictation stays on the clipboard.
TEST_F(InserterX11, ATerminalThatAsksBeforePastingStillGetsTheDictation) {
    struct Case {
        QString program;
        QStringList args;
        std::string id;
        QString dialogName;  // empty: the question is asked inside the terminal
        std::string answer;  // the key pressed
        int afterMs;
        bool pastes;
    };
    const QStringList xfce = {"--disable-server", "-x"};
    const Case cases[] = {
        {"xfce4-terminal", xfce, "Xfce4-terminal", "Potentially Unsafe Paste", "Return", 1000, true},
        {"xfce4-terminal", xfce, "Xfce4-terminal", "Potentially Unsafe Paste", "Return", 5000, true},
        {"xfce4-terminal", xfce, "Xfce4-terminal", "Potentially Unsafe Paste", "Escape", 1000, false},
        {"urxvt", {"-e"}, "URxvt", "", "y", 1000, true},
        {"urxvt", {"-e"}, "URxvt", "", "n", 1000, false},
    };
    const std::string dictation = "echo first line\necho second line";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString() + " " + c.answer + " after " + std::to_string(c.afterMs) + " ms");
        QTemporaryDir dir;
        const QString received = dir.filePath("received");
        Terminal terminal(c.program, c.args + rawInput(received));
        const unsigned long window = terminal.window();
        ASSERT_NE(window, 0u) << "the terminal did not start: is its package installed?";
        // The shell has set the terminal raw once cat has opened the file.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(received); }, 10000));
        Terminal::activate(window);
        QGuiApplication::clipboard()->setText("previous clipboard");
        QGuiApplication::clipboard()->setText("previous selection", QClipboard::Selection);

        FollowedScheduler scheduler;
        TextInserter inserter(makeSystemClipboard(), makeSystemClipboard(QClipboard::Selection), makeX11PasteKeys(),
                              scheduler, TextInserter::blockingMainThreadHop);
        inserter.targetApplication = [id = c.id] { return id; };
        std::vector<PasteKey> copyOnly;
        inserter.onCopyOnly = [&](PasteKey key) { copyOnly.push_back(key); };
        EXPECT_EQ(insertFromWorker(inserter, dictation), std::nullopt);
        unsigned long dialog = 0;
        if (!c.dialogName.isEmpty()) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    QProcess search;
                    search.start("xdotool", {"search", "--onlyvisible", "--name", c.dialogName});
                    search.waitForFinished(5000);
                    dialog = QString::fromUtf8(search.readAllStandardOutput()).section('\n', 0, 0).trimmed().toULong();
                    return dialog != 0;
                },
                10000))
                << "the terminal asked nothing";
        }
        QTest::qWait(c.afterMs);  // the user reads the question
        if (dialog != 0) Terminal::activate(dialog);  // as a window manager focuses a dialog
        ASSERT_EQ(test::run({"xdotool", "key", c.answer}), 0);
        // Our own look at the clipboard would count as a fetch: only once the
        // inserter has stopped following the paste.
        EXPECT_TRUE(QTest::qWaitFor([&] { return scheduler.idle(); }, 10000));
        if (c.pastes) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return fileText(received).toStdString() == dictation; }, 5000))
                << fileText(received).toUtf8().toHex(' ').toStdString();
        }
        // urxvt keeps what it fetched for its question: nothing to hold there.
        const bool keptForTheUser = !c.pastes && !c.dialogName.isEmpty();
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
                  keptForTheUser ? dictation : std::string("previous clipboard"));
        EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection).toStdString(),
                  keptForTheUser && c.program == "urxvt" ? dictation : std::string("previous selection"));
        EXPECT_EQ(fileText(received).toStdString(), c.pastes ? dictation : std::string()) << "once, or not at all";
        EXPECT_TRUE(copyOnly.empty());
    }
}

// The check for a secure input field must not move the focus: a program
// that asked its terminal to report focus changes (vim, tmux) would see
// ESC[O ESC[I before every dictation. Only the text arrives.
TEST_F(InserterX11, TheSecureInputCheckSendsNoFocusChange) {
    QTemporaryDir dir;
    const QString received = dir.filePath("received");
    Terminal terminal("xterm",
                      {"-e", "sh", "-c", "stty raw -echo; printf '\\033[?1004h'; exec cat > '" + received + "'"});
    const unsigned long window = terminal.window();
    ASSERT_NE(window, 0u) << "xterm did not start: is its package installed?";
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(received); }, 10000));
    Terminal::activate(window);
    QTest::qWait(200);  // the focus report of the activation itself is not the inserter's
    const QByteArray before = fileText(received).toUtf8();
    TextInserter inserter;
    inserter.targetApplication = [] { return std::string("XTerm"); };
    EXPECT_EQ(insertFromWorker(inserter, "only this"), std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileText(received).contains("only this"); }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(fileText(received).toUtf8().mid(before.size()).toHex(' ').toStdString(),
              QByteArray("only this").toHex(' ').toStdString());
}

}  // namespace
}  // namespace velto::engine
