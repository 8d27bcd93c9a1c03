#include "velto/platform/x11/paste.h"

#include "connection.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <set>
#include <vector>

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

bool postPaste(PasteKey key, unsigned fallbackV) {
    ScopedDisplay d;
    if (!d.display || !hasXTest(d.display)) return false;
    Display* dpy = d.display;

    std::vector<KeyCode> modifiers;
    KeyCode main = 0;
    if (key == PasteKey::shiftInsert) {
        modifiers = {XKeysymToKeycode(dpy, XK_Shift_L)};
        main = XKeysymToKeycode(dpy, XK_Insert);
    } else {
        modifiers = {XKeysymToKeycode(dpy, XK_Control_L)};
        if (key == PasteKey::ctrlShiftV) modifiers.push_back(XKeysymToKeycode(dpy, XK_Shift_L));
        main = XKeysymToKeycode(dpy, XK_v);
        if (main == 0) main = static_cast<KeyCode>(fallbackV);
    }
    if (main == 0 || std::find(modifiers.begin(), modifiers.end(), 0) != modifiers.end()) return false;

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

    for (KeyCode code : modifiers) XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, main, True, CurrentTime);
    XTestFakeKeyEvent(dpy, main, False, CurrentTime);
    for (auto code = modifiers.rbegin(); code != modifiers.rend(); ++code)
        XTestFakeKeyEvent(dpy, *code, False, CurrentTime);
    XSync(dpy, False);
    return true;
}

}  // namespace velto::platform::x11
