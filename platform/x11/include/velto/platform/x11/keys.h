// Global hotkeys on X11, behind an Xlib-free interface: a listen-only watcher
// of raw key events for single keys, and passive key grabs for combinations
// and Escape. Reports arrive on the main thread through a queued call.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace velto::platform::x11 {

// Call first thing in main(), before any other X client library runs.
void initThreads();

struct KeyCallbacks {
    std::function<void()> onPress;
    std::function<void()> onRelease;
    std::function<void()> onEscape;
};

enum class KeyReport { none, press, release, escape };

// What one key event reports, and whether the hotkey is down afterwards.
struct KeyStep {
    KeyReport report = KeyReport::none;
    bool isDown = false;
    bool operator==(const KeyStep&) const = default;
};

// One raw key event through the watcher's state machine: the hotkey reports
// a press only while up and a release only while down; Escape presses report
// Escape; everything else is ignored.
KeyStep tapStep(unsigned keycode, bool pressed, bool isDown, unsigned hotkeyCode, unsigned escapeCode);

// One event of a grab (1: the hotkey, 2: Escape). Repeated presses of a held
// hotkey (autorepeat) report nothing; Escape reports on press only.
inline constexpr int hotkeyGrabId = 1;
inline constexpr int escapeGrabId = 2;
KeyStep grabStep(int grabId, bool pressed, bool isDown);

// Watches one key (named by its keysym, e.g. "Super_R") and Escape through
// XInput2 raw events on the root window, heard also while another client
// holds a keyboard grab; never consumes anything.
class RawKeyWatcher {
public:
    RawKeyWatcher();
    ~RawKeyWatcher();
    RawKeyWatcher(const RawKeyWatcher&) = delete;
    RawKeyWatcher& operator=(const RawKeyWatcher&) = delete;

    // False when there is no X display, no XInput2 or the keysym has no key.
    bool start(const std::string& keysym);
    void stop();
    bool isRunning() const;

    KeyCallbacks callbacks;

    // True when raw key events can be selected on the root window.
    static bool listenAccess();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct KeyChord {
    std::string keysym;  // "space", "d"
    bool control = false;
    bool alt = false;
};

// Passive grabs on the root window, with the Caps Lock and Num Lock variants.
class KeyGrabber {
public:
    KeyGrabber();
    ~KeyGrabber();
    KeyGrabber(const KeyGrabber&) = delete;
    KeyGrabber& operator=(const KeyGrabber&) = delete;

    // Replaces the hotkey grab. False when another client holds the
    // combination (nothing is left grabbed then) or there is no display.
    bool grab(const KeyChord& chord);
    void ungrab();
    // Escape without modifiers; a failure is ignored.
    void grabEscape();
    void ungrabEscape();
    bool hasGrab() const;
    bool hasEscape() const;

    KeyCallbacks callbacks;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velto::platform::x11
