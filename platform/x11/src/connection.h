// One Xlib connection read on the main thread. Errors are trapped instead of
// ending the process, and the event queue is drained after every call.
#pragma once

// Qt first: Xlib defines macros (Bool, Status, None) that break Qt's headers.
#include <QObject>

#include <X11/Xlib.h>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace velto::platform::x11 {

class Connection : public QObject {
public:
    // Null when no X display can be opened.
    static std::unique_ptr<Connection> open();
    ~Connection() override;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // Called for each event, on the main thread.
    std::function<void(XEvent&)> onEvent;

    // Handles every event already read or waiting on the socket. Call after
    // each Xlib call that can read events (XSync does).
    void drain();

    // Errors between begin and end are recorded, not fatal; end syncs and
    // returns the first error code (0 for none).
    void beginTrap();
    int endTrap();

private:
    explicit Connection(Display* display);
    Display* display_;
    QSocketNotifier* notifier_ = nullptr;
};

// A connection for one synchronous job (no event handling), closed on scope exit.
struct ScopedDisplay {
    ScopedDisplay();
    ~ScopedDisplay();
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;
    Display* display = nullptr;
};

void ensureErrorHandler();

}  // namespace velto::platform::x11
