#include <QSocketNotifier>

#include "connection.h"

#include "velto/platform/x11/keys.h"

#include <map>
#include <mutex>

namespace velto::platform::x11 {

namespace {

std::mutex g_trapLock;
std::map<Display*, int> g_traps;  // display → first error code while trapping

// Xlib's default handler ends the process; ours records and carries on.
int onXError(Display* display, XErrorEvent* error) {
    std::lock_guard g(g_trapLock);
    auto it = g_traps.find(display);
    if (it != g_traps.end() && it->second == 0) it->second = error->error_code;
    return 0;
}

}  // namespace

void initThreads() {
    static const bool done = [] {
        XInitThreads();
        return true;
    }();
    (void)done;
}

void ensureErrorHandler() {
    static const bool done = [] {
        XSetErrorHandler(onXError);
        return true;
    }();
    (void)done;
}

std::unique_ptr<Connection> Connection::open() {
    initThreads();
    ensureErrorHandler();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display) : display_(display) {
    notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
}

Connection::~Connection() {
    delete notifier_;
    {
        std::lock_guard g(g_trapLock);
        g_traps.erase(display_);
    }
    XCloseDisplay(display_);
}

void Connection::drain() {
    // XPending reads what the socket holds; events Xlib already queued would
    // never wake the notifier, so loop until the queue is empty.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (onEvent) onEvent(event);
    }
}

void Connection::beginTrap() {
    XSync(display_, False);
    std::lock_guard g(g_trapLock);
    g_traps[display_] = 0;
}

int Connection::endTrap() {
    XSync(display_, False);
    std::lock_guard g(g_trapLock);
    const int code = g_traps[display_];
    g_traps.erase(display_);
    return code;
}

ScopedDisplay::ScopedDisplay() {
    initThreads();
    ensureErrorHandler();
    display = XOpenDisplay(nullptr);
}

ScopedDisplay::~ScopedDisplay() {
    if (display) XCloseDisplay(display);
}

}  // namespace velto::platform::x11
