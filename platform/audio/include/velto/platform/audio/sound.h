// A short sound decoded once into memory (any format libsndfile reads, CAF
// included) and played through the default output. Main thread only.
#pragma once

#include <memory>
#include <string>

namespace velto::platform::audio {

class Sound {
public:
    virtual ~Sound() = default;
    virtual void setVolume(float volume) = 0;
    virtual float volume() const = 0;
    // Stop rewinds: the next play starts from the beginning.
    virtual void stop() = 0;
    virtual void play() = 0;
    virtual bool isPlaying() const = 0;
};

// Decodes a file or Qt resource path (":/…"); null when it cannot be read.
std::unique_ptr<Sound> loadSound(const std::string& path);

}  // namespace velto::platform::audio
