// The push-to-talk keys. The stored form is the case name; the labels name
// the Linux keys.
#pragma once

#include <array>
#include <optional>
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

inline constexpr std::array<HotkeyKey, 8> kAllHotkeyKeys = {
    HotkeyKey::rightCommand, HotkeyKey::leftCommand, HotkeyKey::rightOption, HotkeyKey::leftOption,
    HotkeyKey::rightControl, HotkeyKey::controlSpace, HotkeyKey::optionSpace, HotkeyKey::controlOptionD,
};

struct HotkeyKeyInfo {
    std::string_view name;   // stored case name
    std::string_view label;  // display text
};

inline constexpr std::array<HotkeyKeyInfo, 8> kHotkeyKeyInfo = {{
    {"rightCommand", "Right Super"},
    {"leftCommand", "Left Super"},
    {"rightOption", "Right Alt"},
    {"leftOption", "Left Alt"},
    {"rightControl", "Right Ctrl"},
    {"controlSpace", "Ctrl Space"},
    {"optionSpace", "Alt Space"},
    {"controlOptionD", "Ctrl Alt D"},
}};

constexpr std::string_view hotkeyName(HotkeyKey key) { return kHotkeyKeyInfo[static_cast<size_t>(key)].name; }
constexpr std::string_view hotkeyLabel(HotkeyKey key) { return kHotkeyKeyInfo[static_cast<size_t>(key)].label; }

// Modifier-only keys are watched through raw key events; the others are grabbed key combinations.
constexpr bool hotkeyIsModifierOnly(HotkeyKey key) { return key <= HotkeyKey::rightControl; }

// Exact case names only: "RightCommand" is not a key.
constexpr std::optional<HotkeyKey> hotkeyFromName(std::string_view name) {
    for (HotkeyKey key : kAllHotkeyKeys)
        if (hotkeyName(key) == name) return key;
    return std::nullopt;
}

}  // namespace velto::engine
