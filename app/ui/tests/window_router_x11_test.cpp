// The window router on a private X server: a window the user minimised is
// brought back by the next opening, on top and with the keyboard focus.
#include "shell/window_router.h"
#include "xvfb.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace velto::ui {
namespace {

// The X server's focus window: no window manager runs here to name an active one.
WId focusedWindow() {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    if (!xdotool.waitForFinished(5000)) return 0;
    return WId(xdotool.readAllStandardOutput().trimmed().toULongLong());
}

TEST(WindowRouterX11, OpeningAMinimisedWindowRestoresAndActivatesIt) {
    test::Xvfb xvfb;
    ASSERT_EQ(xvfb.error(), "");
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "window_router_x11_test";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);  // never deleted: the X server goes first

    WindowRouter router;
    router.setFactory(Window::settings, [] {
        auto* w = new QWidget;
        w->resize(320, 200);
        return w;
    });
    QWidget* window = router.open(Window::settings);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    window->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMinimized(); }));
    EXPECT_EQ(router.open(Window::settings), window) << "the same window, not a second one";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isMinimized(); }));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return focusedWindow() == window->winId(); }));
    (void)app;
}

}  // namespace
}  // namespace velto::ui
