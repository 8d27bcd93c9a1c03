#include "velto/platform/x11/paste.h"

#include "connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlibint.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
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

bool hasWmState(Display* d, Window w) {
    const Atom wmState = XInternAtom(d, "WM_STATE", True);
    if (wmState == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                                          &data) == Success &&
                       type != None;
    if (data) XFree(data);
    return found;
}

std::vector<Window> children(Display* d, Window w) {
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(d, w, &root, &parent, &list, &count) && list) result.assign(list, list + count);
    if (list) XFree(list);
    return result;
}

Window parentOf(Display* d, Window w) {
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &list, &count)) return 0;
    if (list) XFree(list);
    return parent;
}

bool isViewable(Display* d, Window w) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

bool postAccess() {
    ScopedDisplay d;
    return d.display && hasXTest(d.display);
}

bool secureInputActive() {
    ScopedDisplay d;
    if (!d.display) return false;
    Display* dpy = d.display;
    // A grab on a window that is never mapped: the server answers
    // AlreadyGrabbed when another client holds the keyboard, else
    // GrabNotViewable, and no grab begins, so no window sees the focus move.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window probe = XCreateWindow(dpy, DefaultRootWindow(dpy), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                       CWOverrideRedirect, &attributes);
    const int status = XGrabKeyboard(dpy, probe, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(dpy, CurrentTime);  // a server that grabs unmapped windows
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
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

unsigned long focusedWindow() {
    ScopedDisplay d;
    if (!d.display) return 0;
    Display* dpy = d.display;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    const Window root = DefaultRootWindow(dpy);
    if (focus == None || focus == PointerRoot || focus == root) return 0;
    // Up to the client window (WM_STATE), else to the root's child.
    for (Window w = focus; w != 0;) {
        if (hasWmState(dpy, w)) return w;
        const Window parent = parentOf(dpy, w);
        if (parent == root) return w;
        w = parent;
    }
    return 0;
}

std::vector<unsigned long> transientWindows(unsigned long window) {
    std::vector<unsigned long> found;
    if (window == 0) return found;
    ScopedDisplay d;
    if (!d.display) return found;
    Display* dpy = d.display;
    // Top-level windows, and one level down for the frames of a window manager.
    std::vector<Window> candidates;
    for (Window top : children(dpy, DefaultRootWindow(dpy))) {
        candidates.push_back(top);
        if (!hasWmState(dpy, top))
            for (Window inner : children(dpy, top)) candidates.push_back(inner);
    }
    for (Window w : candidates) {
        Window owner = 0;
        if (w != window && XGetTransientForHint(dpy, w, &owner) && owner == window && isViewable(dpy, w))
            found.push_back(w);
    }
    XSync(dpy, False);
    return found;
}

bool selectionOwnedByClientOf(unsigned long window, bool primary) {
    if (window == 0) return false;
    ScopedDisplay d;
    if (!d.display) return false;
    const Atom selection = primary ? XA_PRIMARY : XInternAtom(d.display, "CLIPBOARD", False);
    const Window owner = XGetSelectionOwner(d.display, selection);
    // Every resource id of a client shares the bits outside the id mask.
    const XID mask = reinterpret_cast<_XDisplay*>(d.display)->resource_mask;
    return owner != None && (owner & ~mask) == (window & ~mask);
}

}  // namespace velto::platform::x11
