// The heads-up display on a desktop of two monitors side by side: one Xvfb
// screen split into two RandR monitors, which Qt takes as two screens. The
// card goes where the user works: the active window's monitor, else the
// pointer's, else the primary.
#include "hud/hud_controller.h"
#include "hud/hud_window.h"
#include "testing/ui_test_kit.h"
#include "xvfb.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <X11/extensions/randr.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace velto {
namespace {

constexpr int monitorWidth = 1280;
constexpr int monitorHeight = 800;

// RandR 1.5 monitor requests, sent raw (no xcb-randr headers here).
xcb_extension_t randrExtension = {"RANDR", 0};

struct MonitorRequest {
    uint8_t major, minor;
    uint16_t length;
    uint32_t window, name;
    uint8_t primary, automatic;
    uint16_t outputCount;
    int16_t x, y;
    uint16_t width, height;
    uint32_t widthMm, heightMm;
    uint32_t output;
};

// The output of the server's one automatic monitor, 0 when none.
uint32_t screenOutput(xcb_connection_t* c, xcb_window_t root) {
    struct {
        uint8_t major, minor;
        uint16_t length;
        uint32_t window;
        uint8_t active, pad;
        uint16_t pad2;
    } request{0, 0, 0, root, 0, 0, 0};
    iovec parts[2] = {{nullptr, 0}, {&request, sizeof request}};
    xcb_protocol_request_t protocol{1, &randrExtension, X_RRGetMonitors, 0};
    const unsigned sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 1, &protocol);
    xcb_generic_error_t* error = nullptr;
    auto* reply = static_cast<uint8_t*>(xcb_wait_for_reply(c, sequence, &error));
    std::free(error);
    uint32_t output = 0;
    // Reply header 32 bytes; then each monitor: 24 bytes, its outputs after.
    uint32_t monitors = 0, outputs = 0;
    if (reply) {
        std::memcpy(&monitors, reply + 12, 4);
        uint16_t n = 0;
        if (monitors > 0) std::memcpy(&n, reply + 32 + 6, 2);
        outputs = n;
        if (outputs > 0) std::memcpy(&output, reply + 32 + 24, 4);
    }
    std::free(reply);
    return output;
}

bool setMonitor(xcb_connection_t* c, xcb_window_t root, const char* name, int x, bool primary, uint32_t output) {
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!atom) return false;
    MonitorRequest request{};
    request.window = root;
    request.name = atom->atom;
    std::free(atom);
    request.primary = primary;
    request.outputCount = output ? 1 : 0;
    request.x = int16_t(x);
    request.width = monitorWidth;
    request.height = monitorHeight;
    request.widthMm = monitorWidth / 4;
    request.heightMm = monitorHeight / 4;
    request.output = output;
    iovec parts[2] = {{nullptr, 0}, {&request, output ? sizeof request : sizeof request - sizeof request.output}};
    xcb_protocol_request_t protocol{1, &randrExtension, X_RRSetMonitor, 1};
    const unsigned sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 1, &protocol);
    xcb_generic_error_t* error = xcb_request_check(c, xcb_void_cookie_t{sequence});
    const bool done = error == nullptr;
    std::free(error);
    return done;
}

// Left monitor primary, holding the server's output (so no third, automatic
// monitor spans both); right monitor beside it. The server keeps them
// (-noreset) after this connection closes.
bool splitIntoTwoMonitors() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t output = screenOutput(c, root);
    const bool done = output != 0 && setMonitor(c, root, "LEFT", 0, true, output) &&
                      setMonitor(c, root, "RIGHT", monitorWidth, false, 0);
    xcb_disconnect(c);
    return done;
}

test::Xvfb* server = nullptr;
bool split = false;

class HUDScreensX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new test::Xvfb(std::to_string(2 * monitorWidth) + "x" + std::to_string(monitorHeight) + "x24");
        if (!server->error().empty()) return;
        split = splitIntoTwoMonitors();
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(server->error(), "");
        ASSERT_TRUE(split) << "the server did not take the two monitors";
        ui::testing::app();
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    void TearDown() override {
        for (xcb_window_t w : windows) xcb_destroy_window(connection, w);
        setActive(XCB_NONE);
    }

    QScreen* screenNamed(const char* name) {
        for (QScreen* s : QGuiApplication::screens())
            if (s->name() == QLatin1String(name)) return s;
        return nullptr;
    }

    xcb_window_t makeWindow(QRect at) {
        const xcb_window_t w = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, w, root, int16_t(at.x()), int16_t(at.y()),
                          uint16_t(at.width()), uint16_t(at.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(connection, w);
        windows.push_back(w);
        return w;
    }

    // What a window manager does when the user focuses a window.
    void setActive(xcb_window_t w) {
        const char name[] = "_NET_ACTIVE_WINDOW";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        ASSERT_NE(atom, nullptr);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_WINDOW, 32, 1, &w);
        std::free(atom);
        roundTrip();
    }

    void movePointer(QPoint to) {
        xcb_warp_pointer(connection, XCB_NONE, root, 0, 0, 0, 0, int16_t(to.x()), int16_t(to.y()));
        roundTrip();
    }

    // Waits for the server's answer to a request sent after everything before.
    void roundTrip() {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        QCoreApplication::processEvents();
    }

    // The card's window as the server has it, in root coordinates.
    QRect placedOnServer(const HUDWindow& window) {
        roundTrip();
        const auto id = xcb_window_t(window.view()->winId());
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
        QRect r;
        if (g && t) r = QRect(t->dst_x, t->dst_y, g->width, g->height);
        std::free(g);
        std::free(t);
        return r;
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::vector<xcb_window_t> windows;
};

// Each monitor on the server, in device pixels.
const QRect leftMonitor(0, 0, monitorWidth, monitorHeight);
const QRect rightMonitor(monitorWidth, 0, monitorWidth, monitorHeight);

// Centred on the monitor and 18 px (scaled) above its bottom, as the server
// has the window; one device pixel of rounding allowed when scaled.
void expectPlacedOn(const QRect& placed, const QRect& monitor, qreal scale) {
    EXPECT_TRUE(monitor.contains(placed)) << "on its monitor";
    EXPECT_NEAR(placed.x() + placed.width() / 2.0, monitor.x() + monitor.width() / 2.0, 1.0) << "centred";
    EXPECT_NEAR(placed.y() + placed.height(), monitor.y() + monitor.height() - 18 * scale, 1.0) << "near the bottom";
}

TEST_F(HUDScreensX11Test, TheCardGoesWhereTheUserWorks) {
    QScreen* left = screenNamed("LEFT");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(screenNamed("RIGHT"), nullptr);
    ASSERT_EQ(QGuiApplication::primaryScreen(), left);
    const qreal scale = left->devicePixelRatio();  // 2 under QT_SCALE_FACTOR=2

    const QPoint onLeft(300, 300), onRight(monitorWidth + 300, 300);
    const QRect leftWindow(100, 100, 600, 400), rightWindow(monitorWidth + 100, 100, 600, 400);
    // Across the seam, most of it on the right.
    const QRect straddling(monitorWidth - 200, 100, 800, 400);
    // Beyond what the right screen's scaled-down size would cover from its origin.
    const QRect farCorner(2 * monitorWidth - 500, monitorHeight - 250, 400, 200);
    enum class Active { none, window, gone };
    const struct {
        const char* name;
        Active active;
        QRect window;
        QPoint pointer;
        QRect expected;
    } cases[] = {
        {"active window on the right, pointer on the left", Active::window, rightWindow, onLeft, rightMonitor},
        {"active window on the left, pointer on the right", Active::window, leftWindow, onRight, leftMonitor},
        {"active window mostly on the right", Active::window, straddling, onLeft, rightMonitor},
        {"active window in the right monitor's far corner", Active::window, farCorner, onLeft, rightMonitor},
        {"no active window: the pointer's screen", Active::none, {}, onRight, rightMonitor},
        {"no active window, pointer on the primary", Active::none, {}, onLeft, leftMonitor},
        {"the active window has gone: the pointer's screen", Active::gone, rightWindow, onRight, rightMonitor},
    };

    engine::ManualScheduler scheduler;
    HUDModel model;
    HUDController controller(model, scheduler, HUDWindow::factory(scheduler));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.active) {
        case Active::none: setActive(XCB_NONE); break;
        case Active::window: setActive(makeWindow(c.window)); break;
        case Active::gone: {
            const xcb_window_t w = makeWindow(c.window);
            setActive(w);
            xcb_destroy_window(connection, w);
            windows.pop_back();
            break;
        }
        }
        movePointer(c.pointer);
        controller.update(velto_core::SessionState::recording());
        auto* window = static_cast<HUDWindow*>(controller.panel());
        ASSERT_NE(window, nullptr);
        expectPlacedOn(placedOnServer(*window), c.expected, scale);
        controller.update(velto_core::SessionState::idle());
        scheduler.advance(HUDController::idleHideDelay);
    }
}

// The screen is chosen as the card comes up: a dictation's card does not
// jump when the user turns to the other monitor, the next one follows.
TEST_F(HUDScreensX11Test, TheCardStaysOnItsScreenWhileItIsUp) {
    engine::ManualScheduler scheduler;
    HUDModel model;
    HUDController controller(model, scheduler, HUDWindow::factory(scheduler));
    setActive(makeWindow(QRect(monitorWidth + 100, 100, 600, 400)));
    movePointer(QPoint(monitorWidth + 300, 300));
    controller.update(velto_core::SessionState::recording());
    auto* window = static_cast<HUDWindow*>(controller.panel());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(rightMonitor.contains(placedOnServer(*window)));

    setActive(makeWindow(QRect(100, 100, 600, 400)));
    movePointer(QPoint(300, 300));
    model.setPartialTranscript(QStringLiteral("while the user looks at the other monitor"));
    controller.layoutPanel();  // as after each live text
    controller.update(velto_core::SessionState::transcribing());
    scheduler.advance(HUDController::transcribingDelay);
    ASSERT_EQ(model.display(), HUDDisplay::transcribing());
    EXPECT_TRUE(rightMonitor.contains(placedOnServer(*window))) << "the same dictation";

    controller.update(velto_core::SessionState::idle());
    scheduler.advance(HUDController::idleHideDelay);
    controller.update(velto_core::SessionState::recording());
    EXPECT_TRUE(leftMonitor.contains(placedOnServer(*window))) << "the next dictation";
}

}  // namespace
}  // namespace velto
