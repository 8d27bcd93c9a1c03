// The inserter against a real X server, pasting into another process.
#include "velto/engine/text_inserter.h"

#include "xvfb.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QTest>

#include <X11/Xlib.h>

#include <atomic>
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
    Helper helper;
    ASSERT_TRUE(helper.waitFor("READY"));
    // Ctrl+Alt still down, as in hold mode with the Ctrl Alt D hotkey.
    ASSERT_EQ(test::run({"xdotool", "keydown", "ctrl+alt"}), 0);
    TextInserter inserter;
    EXPECT_EQ(insertFromWorker(inserter, "still pasted"), std::nullopt);
    EXPECT_TRUE(helper.waitFor("TEXT:still pasted")) << helper.output.toStdString();
    test::run({"xdotool", "keyup", "ctrl+alt"});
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

}  // namespace
}  // namespace velto::engine
