#include "velto/engine/hotkeys.h"

#include "velto/platform/x11/keys.h"

namespace velto::engine {

namespace x11 = velto::platform::x11;

namespace {

struct KeyInfo {
    std::string_view id;
    std::string_view label;
    bool modifierOnly;
    std::string_view keysym;  // the key itself
    bool control;
    bool alt;
};

constexpr std::array<KeyInfo, 8> kKeys = {{
    {"rightCommand", "Right Super", true, "Super_R", false, false},
    {"leftCommand", "Left Super", true, "Super_L", false, false},
    {"rightOption", "Right Alt", true, "Alt_R", false, false},
    {"leftOption", "Left Alt", true, "Alt_L", false, false},
    {"rightControl", "Right Ctrl", true, "Control_R", false, false},
    {"controlSpace", "Ctrl Space", false, "space", true, false},
    {"optionSpace", "Alt Space", false, "space", false, true},
    {"controlOptionD", "Ctrl Alt D", false, "d", true, true},
}};

const KeyInfo& info(HotkeyKey key) { return kKeys[static_cast<std::size_t>(key)]; }

void forward(x11::KeyCallbacks& to, const HotkeyCallbacks* from) {
    to.onPress = [from] {
        if (from->onPress) from->onPress();
    };
    to.onRelease = [from] {
        if (from->onRelease) from->onRelease();
    };
    to.onEscape = [from] {
        if (from->onEscape) from->onEscape();
    };
}

class X11TapBackend final : public EventTapHotkeyBackend {
public:
    X11TapBackend() { forward(watcher_.callbacks, this); }
    bool start(HotkeyKey key) override { return watcher_.start(std::string(info(key).keysym)); }
    void stop() override { watcher_.stop(); }

private:
    x11::RawKeyWatcher watcher_;
};

class X11GrabBackend final : public CarbonHotkeyBackend {
public:
    X11GrabBackend() { forward(grabber_.callbacks, this); }
    bool registerKey(HotkeyKey key) override {
        const KeyInfo& k = info(key);
        return grabber_.grab({std::string(k.keysym), k.control, k.alt});
    }
    void unregisterKey() override {
        grabber_.ungrabEscape();
        grabber_.ungrab();
    }
    void registerEscape() override { grabber_.grabEscape(); }
    void unregisterEscape() override { grabber_.ungrabEscape(); }

private:
    x11::KeyGrabber grabber_;
};

}  // namespace

std::string_view label(HotkeyKey key) { return info(key).label; }
bool isModifierOnly(HotkeyKey key) { return info(key).modifierOnly; }
std::string_view id(HotkeyKey key) { return info(key).id; }

std::optional<HotkeyKey> decodeHotkeyKey(std::string_view stored) {
    for (HotkeyKey k : allHotkeyKeys)
        if (info(k).id == stored) return k;
    return std::nullopt;
}

std::unique_ptr<EventTapHotkeyBackend> makeX11TapBackend() { return std::make_unique<X11TapBackend>(); }
std::unique_ptr<CarbonHotkeyBackend> makeX11GrabBackend() { return std::make_unique<X11GrabBackend>(); }

HotkeyMonitor::HotkeyMonitor() : HotkeyMonitor(makeX11TapBackend(), makeX11GrabBackend()) {}

HotkeyMonitor::HotkeyMonitor(std::unique_ptr<EventTapHotkeyBackend> tap, std::unique_ptr<CarbonHotkeyBackend> carbon)
    : tapBackend(std::move(tap)), carbonBackend(std::move(carbon)) {}

void HotkeyMonitor::wireBackends() {
    // The backends live inside the monitor, so `this` outlives their reports.
    for (HotkeyCallbacks* cb :
         {static_cast<HotkeyCallbacks*>(tapBackend.get()), static_cast<HotkeyCallbacks*>(carbonBackend.get())}) {
        cb->onPress = [this] {
            if (onPress) onPress();
        };
        cb->onRelease = [this] {
            if (onRelease) onRelease();
        };
        cb->onEscape = [this] {
            if (onEscape) onEscape();
        };
    }
}

bool HotkeyMonitor::registerCurrent() {
    if (isModifierOnly(key)) return tapBackend->start(key);
    return carbonBackend->registerKey(key);
}

bool HotkeyMonitor::start() {
    started = true;
    wireBackends();
    return registerCurrent();
}

bool HotkeyMonitor::setKey(HotkeyKey newKey) {
    key = newKey;
    if (!started) return true;
    tapBackend->stop();
    carbonBackend->unregisterKey();
    return registerCurrent();
}

}  // namespace velto::engine
