#include "velto/platform/x11/keys.h"

#include "xvfb.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace velto::platform::x11 {
namespace {

TEST(KeyStep, HotkeyAndEscape) {
    constexpr unsigned hot = 134, other = 133, esc = 9, shift = 50;
    struct Case {
        unsigned code;
        bool pressed;
        bool isDown;
        KeyStep expected;
    };
    const Case cases[] = {
        {hot, true, false, {KeyReport::press, true}},
        {hot, true, true, {KeyReport::none, true}},  // a repeat or a second press
        {hot, false, true, {KeyReport::release, false}},
        {hot, false, false, {KeyReport::none, false}},
        {other, true, false, {KeyReport::none, false}},
        {other, false, true, {KeyReport::none, true}},  // the other side never releases ours
        {shift, true, true, {KeyReport::none, true}},
        {esc, true, false, {KeyReport::escape, false}},
        {esc, true, true, {KeyReport::escape, true}},
        {esc, false, false, {KeyReport::none, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(tapStep(c.code, c.pressed, c.isDown, hot, esc), c.expected) << c.code;
}

TEST(KeyStep, DropsRepeatedPresses) {
    struct Case {
        int id;
        bool pressed;
        bool isDown;
        KeyStep expected;
    };
    const Case cases[] = {
        {hotkeyGrabId, true, false, {KeyReport::press, true}},
        {hotkeyGrabId, true, true, {KeyReport::none, true}},
        {hotkeyGrabId, false, true, {KeyReport::release, false}},
        {hotkeyGrabId, false, false, {KeyReport::none, false}},
        {escapeGrabId, true, false, {KeyReport::escape, false}},
        {escapeGrabId, true, true, {KeyReport::escape, true}},
        {escapeGrabId, false, true, {KeyReport::none, true}},
        {3, true, false, {KeyReport::none, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(grabStep(c.id, c.pressed, c.isDown), c.expected) << c.id;
}

struct Counts {
    int press = 0, release = 0, escape = 0;
    void wire(KeyCallbacks& cb) {
        cb.onPress = [this] { ++press; };
        cb.onRelease = [this] { ++release; };
        cb.onEscape = [this] { ++escape; };
    }
};

class X11Keys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new test::Xvfb;
        static int argc = 1;
        static char name[] = "x11-tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_EQ(server->error(), "") << "no X server for the test"; }

    static void xdotool(std::initializer_list<std::string> args) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args);
        ASSERT_EQ(test::run(argv), 0) << "xdotool failed";
    }
    // Presses a marker key and waits for its report: the server delivers key
    // events in order and the reports run in order, so whatever the keys
    // before it were to report has been reported once `count` goes up.
    static void settle(const std::string& marker, const int& count) {
        const int before = count;
        xdotool({"key", marker});
        ASSERT_TRUE(QTest::qWaitFor([&] { return count > before; }, 5000)) << "the marker " << marker << " never came";
    }

    static test::Xvfb* server;
};

test::Xvfb* X11Keys::server = nullptr;

TEST_F(X11Keys, RawWatcherReportsOnlyTheChosenSide) {
    EXPECT_TRUE(RawKeyWatcher::listenAccess());
    RawKeyWatcher watcher;
    Counts n;
    n.wire(watcher.callbacks);
    ASSERT_TRUE(watcher.start("Super_R"));
    // The watcher reports Escape too (listen only): the marker.
    const auto settled = [&] { settle("Escape", n.escape); };

    xdotool({"key", "Super_L"});
    settled();
    EXPECT_EQ(n.press + n.release, 0) << "the left key is another key";

    xdotool({"keydown", "Super_L"});
    xdotool({"keydown", "Super_R"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return n.press == 1; }, 5000)) << "right while left is held";
    xdotool({"key", "Alt_L"});
    xdotool({"key", "shift"});
    xdotool({"keyup", "Super_L"});
    settled();
    EXPECT_EQ(n.press, 1);
    EXPECT_EQ(n.release, 0) << "other modifiers while held report nothing";
    xdotool({"keyup", "Super_R"});
    settled();
    EXPECT_EQ(n.press, 1);
    EXPECT_EQ(n.release, 1);
    EXPECT_EQ(n.escape, 3) << "each Escape once";

    watcher.stop();
    xdotool({"key", "Super_R"});
    // Started again on the same connection, its Escape comes after anything
    // the stopped watcher would still have reported.
    ASSERT_TRUE(watcher.start("Super_R"));
    settled();
    EXPECT_EQ(n.press, 1) << "nothing after stop";
    EXPECT_FALSE(watcher.start("NoSuchKeysym"));
}

// Another client's keyboard grab (an open menu, a panel, a password prompt)
// begins or ends while the hotkey is held: the press and the release are
// still heard, so the recording starts and stops with the key.
TEST_F(X11Keys, RawWatcherHearsTheHotkeyUnderAnotherClientsGrab) {
    RawKeyWatcher watcher;
    Counts n;
    n.wire(watcher.callbacks);
    ASSERT_TRUE(watcher.start("Super_R"));
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const auto grab = [&](bool on) {
        if (on)
            ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
                      GrabSuccess);
        else XUngrabKeyboard(other, CurrentTime);
        XSync(other, False);
    };

    xdotool({"keydown", "Super_R"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return n.press == 1; }, 5000));
    grab(true);
    xdotool({"keyup", "Super_R"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return n.release == 1; }, 5000)) << "the release inside the grab";

    xdotool({"keydown", "Super_R"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return n.press == 2; }, 5000)) << "the press inside the grab";
    grab(false);
    xdotool({"keyup", "Super_R"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return n.release == 2; }, 5000));
    XCloseDisplay(other);
}

TEST_F(X11Keys, GrabReportsPressAndReleaseOnceWhileRepeating) {
    KeyGrabber grabber;
    Counts n;
    n.wire(grabber.callbacks);
    ASSERT_TRUE(grabber.grab({"space", true, false}));
    grabber.grabEscape();  // the marker, on the grab's own connection
    ASSERT_TRUE(grabber.hasEscape());
    const auto settled = [&] { settle("Escape", n.escape); };

    xdotool({"keydown", "ctrl+space"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return n.press == 1; }, 2000));
    // Held past the server's repeat delay, and a repeated press sent outright.
    QTest::qWait(900);
    xdotool({"keydown", "space"});
    xdotool({"keyup", "ctrl+space"});
    settled();
    EXPECT_EQ(n.press, 1) << "repeats of a held combination are dropped";
    EXPECT_EQ(n.release, 1) << "detectable autorepeat: no fake releases";

    xdotool({"key", "space"});
    settled();
    EXPECT_EQ(n.press, 1) << "space without Control is not the hotkey";

    // Caps Lock on: the variant grab still matches.
    xdotool({"key", "Caps_Lock"});
    xdotool({"key", "ctrl+space"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return n.release == 2; }, 5000));
    EXPECT_EQ(n.press, 2);
    xdotool({"key", "Caps_Lock"});

    grabber.ungrab();
    xdotool({"key", "ctrl+space"});
    settled();
    EXPECT_EQ(n.press, 2);
}

TEST_F(X11Keys, EscapeOnlyWhileRegistered) {
    KeyGrabber grabber;
    Counts n;
    n.wire(grabber.callbacks);
    ASSERT_TRUE(grabber.grab({"d", true, true}));
    // The hotkey is the marker here: its release comes after the Escape.
    const auto settled = [&] { settle("ctrl+alt+d", n.release); };
    xdotool({"key", "Escape"});
    settled();
    EXPECT_EQ(n.escape, 0);
    grabber.grabEscape();
    EXPECT_TRUE(grabber.hasEscape());
    xdotool({"key", "Escape"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return n.escape == 1; }, 5000));
    grabber.ungrabEscape();
    xdotool({"key", "Escape"});
    settled();
    EXPECT_EQ(n.escape, 1);
    EXPECT_EQ(n.press, 2);
    EXPECT_EQ(n.release, 2);
}

TEST_F(X11Keys, GrabHeldByAnotherClientFailsWithoutEndingTheProcess) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode d = XKeysymToKeycode(other, XK_d);
    XGrabKey(other, d, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    KeyGrabber grabber;
    EXPECT_FALSE(grabber.grab({"d", true, true}));
    EXPECT_FALSE(grabber.hasGrab());
    // Still alive, and a free combination still works.
    EXPECT_TRUE(grabber.grab({"space", false, true}));
    XCloseDisplay(other);
    EXPECT_TRUE(grabber.grab({"d", true, true})) << "free again once the other client left";
}

}  // namespace
}  // namespace velto::platform::x11
