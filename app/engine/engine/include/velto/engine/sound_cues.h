// The start and stop cues, loaded from the resources on first use and held
// for the process. Main thread only.
#pragma once

#include "velto/platform/audio/sound.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velto::engine {

class SoundCues {
public:
    using Exists = std::function<bool(const std::string& path)>;
    using Loader = std::function<std::unique_ptr<platform::audio::Sound>(const std::string& path)>;
    static constexpr float volume = 0.35f;

    // The one instance, over the Qt resource system.
    static SoundCues& shared();

    SoundCues(Exists exists, Loader load);

    // The loaded cue, or null when it cannot be found or read (not retried).
    platform::audio::Sound* start();
    platform::audio::Sound* stop();

    // Stop, then play: a cue still sounding starts again from its beginning.
    static void play(platform::audio::Sound* cue);

    // ":/Sounds/<name>.caf", else ":/<name>.caf"; empty when neither exists.
    std::string locate(const std::string& name) const;

private:
    platform::audio::Sound* cue(std::optional<std::unique_ptr<platform::audio::Sound>>& slot, const char* name);

    Exists exists_;
    Loader load_;
    std::optional<std::unique_ptr<platform::audio::Sound>> start_;
    std::optional<std::unique_ptr<platform::audio::Sound>> stop_;
};

}  // namespace velto::engine
