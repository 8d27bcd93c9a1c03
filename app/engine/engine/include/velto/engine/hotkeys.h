// The dictation hotkey: the eight offered keys, the two backends that watch
// them, and the monitor that picks one and reports to its owner on the main
// thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velto::engine {

enum class HotkeyKey {
    rightCommand,
    leftCommand,
    rightOption,
    leftOption,
    rightControl,
    controlSpace,
    optionSpace,
    controlOptionD,
};

inline constexpr std::array<HotkeyKey, 8> allHotkeyKeys = {
    HotkeyKey::rightCommand, HotkeyKey::leftCommand,  HotkeyKey::rightOption, HotkeyKey::leftOption,
    HotkeyKey::rightControl, HotkeyKey::controlSpace, HotkeyKey::optionSpace, HotkeyKey::controlOptionD,
};
inline constexpr HotkeyKey defaultHotkeyKey = HotkeyKey::rightCommand;

// "Right Super", "Ctrl Space", ...
std::string_view label(HotkeyKey key);
bool isModifierOnly(HotkeyKey key);
// The stored form is the case name; decoding any other text fails.
std::string_view id(HotkeyKey key);
std::optional<HotkeyKey> decodeHotkeyKey(std::string_view stored);

// Press, release and Escape reports; each may be unset.
struct HotkeyCallbacks {
    std::function<void()> onPress;
    std::function<void()> onRelease;
    std::function<void()> onEscape;
};

// Watches a modifier-only key and Escape, listen only.
class EventTapHotkeyBackend : public HotkeyCallbacks {
public:
    virtual ~EventTapHotkeyBackend() = default;
    virtual bool start(HotkeyKey key) = 0;
    virtual void stop() = 0;
};

// Grabs a key combination, and Escape during a recording.
class CarbonHotkeyBackend : public HotkeyCallbacks {
public:
    virtual ~CarbonHotkeyBackend() = default;
    // Releases Escape and the previous combination, then grabs this one.
    virtual bool registerKey(HotkeyKey key) = 0;
    virtual void unregisterKey() = 0;
    virtual void registerEscape() = 0;
    virtual void unregisterEscape() = 0;
};

// The X11 backends (XInput2 raw events; passive key grabs).
std::unique_ptr<EventTapHotkeyBackend> makeX11TapBackend();
std::unique_ptr<CarbonHotkeyBackend> makeX11GrabBackend();

class HotkeyMonitor : public HotkeyCallbacks {
public:
    HotkeyMonitor();
    HotkeyMonitor(std::unique_ptr<EventTapHotkeyBackend> tap, std::unique_ptr<CarbonHotkeyBackend> carbon);

    // True when the backend for `key` took it.
    bool start();
    // Moves the registration to the key's backend when started; else only
    // stores. False when the backend refused the key.
    bool setKey(HotkeyKey key);
    // Points both backends at this monitor's current callbacks.
    void wireBackends();

    std::unique_ptr<EventTapHotkeyBackend> tapBackend;
    std::unique_ptr<CarbonHotkeyBackend> carbonBackend;
    HotkeyKey key = defaultHotkeyKey;
    bool started = false;

private:
    bool registerCurrent();
};

}  // namespace velto::engine
