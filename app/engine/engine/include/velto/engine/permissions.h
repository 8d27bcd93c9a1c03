// Microphone access and the desktop's settings pages.
#pragma once

#include "velto/platform/audio/audio_engine.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::engine {

using MicrophoneStatusProvider = std::function<platform::audio::MicrophoneStatus()>;
// Asks the user; answers through the callback. Linux has no such prompt.
using MicrophonePrompt = std::function<void(std::function<void(bool)>)>;

// Authorised → true, denied → false, both at once; not determined → the
// prompt's answer. `done` runs on the caller's thread.
void requestMicrophoneAccess(std::function<void(bool)> done,
                             MicrophoneStatusProvider status = platform::audio::microphoneStatus,
                             MicrophonePrompt prompt = {});

// What opening a link amounts to on this desktop.
struct LinkAction {
    enum class Kind { nothing, launch, openUrl };
    Kind kind = Kind::nothing;
    std::string program;  // launch
    std::vector<std::string> arguments;
    std::string url;  // openUrl

    bool operator==(const LinkAction&) const = default;
};

// Pure: the settings deep links map to a program of the desktop named by
// `currentDesktop` (XDG_CURRENT_DESKTOP, colon-separated); http(s) opens in
// the browser; anything else does nothing. `installed` tells whether a
// program is on the PATH.
LinkAction linkAction(std::string_view text, std::string_view currentDesktop,
                      const std::function<bool(const std::string&)>& installed);

// Carries out linkAction for this session, without a shell. Main thread.
void openURLString(std::string_view text);

}  // namespace velto::engine
