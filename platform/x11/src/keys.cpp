#include "velto/platform/x11/keys.h"

#include <QMetaObject>
#include <QPointer>

#include "connection.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

#include <vector>

namespace velto::platform::x11 {

KeyStep tapStep(unsigned keycode, bool pressed, bool isDown, unsigned hotkeyCode, unsigned escapeCode) {
    if (keycode == hotkeyCode) {
        if (pressed && !isDown) return {KeyReport::press, true};
        if (!pressed && isDown) return {KeyReport::release, false};
        return {KeyReport::none, isDown};
    }
    if (pressed && keycode == escapeCode) return {KeyReport::escape, isDown};
    return {KeyReport::none, isDown};
}

KeyStep grabStep(int grabId, bool pressed, bool isDown) {
    if (grabId == escapeGrabId) return {pressed ? KeyReport::escape : KeyReport::none, isDown};
    if (grabId != hotkeyGrabId) return {KeyReport::none, isDown};
    if (pressed && !isDown) return {KeyReport::press, true};
    if (!pressed && isDown) return {KeyReport::release, false};
    return {KeyReport::none, isDown};
}

namespace {

// Queues the callback on the main thread; a report for an object destroyed
// in between is dropped.
void report(QObject* owner, const KeyCallbacks* callbacks, KeyReport what) {
    if (what == KeyReport::none) return;
    QPointer<QObject> guard(owner);
    QMetaObject::invokeMethod(
        owner,
        [guard, callbacks, what] {
            if (!guard) return;
            const auto& cb = what == KeyReport::press     ? callbacks->onPress
                             : what == KeyReport::release ? callbacks->onRelease
                                                          : callbacks->onEscape;
            if (cb) cb();
        },
        Qt::QueuedConnection);
}

unsigned keycodeOf(Display* d, const char* keysymName) {
    const KeySym sym = XStringToKeysym(keysymName);
    if (sym == NoSymbol) return 0;
    return XKeysymToKeycode(d, sym);
}

// The modifier bit that a keysym's key sets (Alt_L → usually Mod1Mask).
unsigned modifierMaskOf(Display* d, KeySym sym, unsigned fallback) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) return fallback;
    XModifierKeymap* map = XGetModifierMapping(d);
    unsigned mask = 0;
    for (int mod = 0; mod < 8 && map; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == code) mask = 1u << mod;
    if (map) XFreeModifiermap(map);
    return mask ? mask : fallback;
}

}  // namespace

// ---- raw key watcher ----

struct RawKeyWatcher::Impl : QObject {
    std::unique_ptr<Connection> conn;
    int xiOpcode = 0;
    unsigned hotkey = 0;
    unsigned escape = 0;
    bool isDown = false;
    bool running = false;
    const KeyCallbacks* callbacks = nullptr;

    bool connect() {
        if (conn) return true;
        conn = Connection::open();
        if (!conn) return false;
        int event = 0, error = 0;
        // From 2.1 on the server sends raw events while another client holds
        // a grab; under 2.0 a release inside a menu's grab is never heard.
        int major = 2, minor = 2;
        if (!XQueryExtension(conn->display(), "XInputExtension", &xiOpcode, &event, &error) ||
            XIQueryVersion(conn->display(), &major, &minor) != Success) {
            conn.reset();
            return false;
        }
        conn->onEvent = [this](XEvent& e) { handle(e); };
        return true;
    }

    bool select(bool on) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (on) {
            XISetMask(bits, XI_RawKeyPress);
            XISetMask(bits, XI_RawKeyRelease);
        }
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
        conn->beginTrap();
        XISelectEvents(conn->display(), conn->root(), &mask, 1);
        const int error = conn->endTrap();
        conn->drain();
        return error == 0;
    }

    void handle(XEvent& e) {
        if (!running || e.xcookie.type != GenericEvent || e.xcookie.extension != xiOpcode) return;
        if (!XGetEventData(conn->display(), &e.xcookie)) return;
        const int type = e.xcookie.evtype;
        if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
            const KeyStep step =
                tapStep(static_cast<unsigned>(raw->detail), type == XI_RawKeyPress, isDown, hotkey, escape);
            isDown = step.isDown;
            report(this, callbacks, step.report);
        }
        XFreeEventData(conn->display(), &e.xcookie);
    }
};

RawKeyWatcher::RawKeyWatcher() : impl_(std::make_unique<Impl>()) { impl_->callbacks = &callbacks; }
RawKeyWatcher::~RawKeyWatcher() { stop(); }

bool RawKeyWatcher::start(const std::string& keysym) {
    stop();
    impl_->isDown = false;
    if (!impl_->connect()) return false;
    impl_->hotkey = keycodeOf(impl_->conn->display(), keysym.c_str());
    impl_->escape = keycodeOf(impl_->conn->display(), "Escape");
    if (impl_->hotkey == 0 || !impl_->select(true)) return false;
    impl_->running = true;
    return true;
}

void RawKeyWatcher::stop() {
    if (!impl_->running) return;
    impl_->running = false;
    impl_->select(false);
}

bool RawKeyWatcher::isRunning() const { return impl_->running; }

bool RawKeyWatcher::listenAccess() {
    ScopedDisplay d;
    if (!d.display) return false;
    int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
    return XQueryExtension(d.display, "XInputExtension", &opcode, &event, &error) &&
           XIQueryVersion(d.display, &major, &minor) == Success;
}

// ---- key grabber ----

struct KeyGrabber::Impl : QObject {
    struct Grab {
        unsigned keycode = 0;
        unsigned modifiers = 0;
    };

    std::unique_ptr<Connection> conn;
    std::optional<Grab> hotkey;
    std::optional<Grab> escape;
    bool isDown = false;
    const KeyCallbacks* callbacks = nullptr;

    bool connect() {
        if (conn) return true;
        conn = Connection::open();
        if (!conn) return false;
        Bool supported = False;
        // Held keys then repeat as presses only, never as release+press pairs.
        XkbSetDetectableAutoRepeat(conn->display(), True, &supported);
        conn->onEvent = [this](XEvent& e) { handle(e); };
        return true;
    }

    std::vector<unsigned> variants(unsigned modifiers) const {
        const unsigned numLock = modifierMaskOf(conn->display(), XK_Num_Lock, Mod2Mask);
        return {modifiers, modifiers | LockMask, modifiers | numLock, modifiers | LockMask | numLock};
    }

    // Grabs every variant; on any failure releases them all.
    bool grabAll(const Grab& g) {
        conn->beginTrap();
        for (unsigned m : variants(g.modifiers))
            XGrabKey(conn->display(), static_cast<int>(g.keycode), m, conn->root(), False, GrabModeAsync,
                     GrabModeAsync);
        const int error = conn->endTrap();
        if (error != 0) ungrabAll(g);
        conn->drain();
        return error == 0;
    }

    void ungrabAll(const Grab& g) {
        conn->beginTrap();
        for (unsigned m : variants(g.modifiers))
            XUngrabKey(conn->display(), static_cast<int>(g.keycode), m, conn->root());
        conn->endTrap();
        conn->drain();
    }

    void handle(XEvent& e) {
        if (e.type != KeyPress && e.type != KeyRelease) return;
        const unsigned code = e.xkey.keycode;
        int id = 0;
        if (hotkey && code == hotkey->keycode) id = hotkeyGrabId;
        else if (escape && code == escape->keycode) id = escapeGrabId;
        if (id == 0) return;
        const KeyStep step = grabStep(id, e.type == KeyPress, isDown);
        if (id == hotkeyGrabId) isDown = step.isDown;
        report(this, callbacks, step.report);
    }
};

KeyGrabber::KeyGrabber() : impl_(std::make_unique<Impl>()) { impl_->callbacks = &callbacks; }

KeyGrabber::~KeyGrabber() {
    ungrabEscape();
    ungrab();
}

bool KeyGrabber::grab(const KeyChord& chord) {
    ungrabEscape();
    ungrab();
    if (!impl_->connect()) return false;
    Display* d = impl_->conn->display();
    Impl::Grab g;
    g.keycode = keycodeOf(d, chord.keysym.c_str());
    if (g.keycode == 0) return false;
    if (chord.control) g.modifiers |= ControlMask;
    if (chord.alt) g.modifiers |= modifierMaskOf(d, XK_Alt_L, Mod1Mask);
    if (!impl_->grabAll(g)) return false;
    impl_->hotkey = g;
    impl_->isDown = false;
    return true;
}

void KeyGrabber::ungrab() {
    if (!impl_->hotkey) return;
    impl_->ungrabAll(*impl_->hotkey);
    impl_->hotkey.reset();
    impl_->isDown = false;
}

void KeyGrabber::grabEscape() {
    if (impl_->escape || !impl_->connect()) return;
    Impl::Grab g;
    g.keycode = keycodeOf(impl_->conn->display(), "Escape");
    if (g.keycode != 0 && impl_->grabAll(g)) impl_->escape = g;
}

void KeyGrabber::ungrabEscape() {
    if (!impl_->escape) return;
    impl_->ungrabAll(*impl_->escape);
    impl_->escape.reset();
}

bool KeyGrabber::hasGrab() const { return impl_->hotkey.has_value(); }
bool KeyGrabber::hasEscape() const { return impl_->escape.has_value(); }

}  // namespace velto::platform::x11
