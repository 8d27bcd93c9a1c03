#include "velto/platform/x11/paste.h"

#include "connection.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <set>

namespace velto::platform::x11 {

namespace {

bool hasXTest(Display* d) {
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(d, &event, &error, &major, &minor);
}

}  // namespace

bool postAccess() {
    ScopedDisplay d;
    return d.display && hasXTest(d.display);
}

bool secureInputActive() {
    ScopedDisplay d;
    if (!d.display) return false;
    const int status =
        XGrabKeyboard(d.display, DefaultRootWindow(d.display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(d.display, CurrentTime);
    XSync(d.display, False);
    return status == AlreadyGrabbed;
}

bool postPaste(unsigned fallbackV, bool withShift) {
    ScopedDisplay d;
    if (!d.display || !hasXTest(d.display)) return false;
    Display* dpy = d.display;

    // Held modifiers would merge with ours (Ctrl+Alt+V is not a paste).
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    std::set<KeyCode> held;
    if (XModifierKeymap* map = XGetModifierMapping(dpy)) {
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[i];
            if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) held.insert(code);
        }
        XFreeModifiermap(map);
    }
    for (KeyCode code : held) XTestFakeKeyEvent(dpy, code, False, CurrentTime);

    const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    KeyCode v = XKeysymToKeycode(dpy, XK_v);
    if (v == 0) v = static_cast<KeyCode>(fallbackV);
    const KeyCode shift = withShift ? XKeysymToKeycode(dpy, XK_Shift_L) : 0;
    if (control == 0 || (withShift && shift == 0)) return false;
    XTestFakeKeyEvent(dpy, control, True, CurrentTime);
    if (shift) XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, v, True, CurrentTime);
    XTestFakeKeyEvent(dpy, v, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    XTestFakeKeyEvent(dpy, control, False, CurrentTime);
    XSync(dpy, False);
    return true;
}

}  // namespace velto::platform::x11
