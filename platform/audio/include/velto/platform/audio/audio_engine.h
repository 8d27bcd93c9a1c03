// The microphone behind a small interface: the default input device's format,
// and chunks of float frames delivered on a capture thread of its own. Nothing
// here exposes a Qt Multimedia type.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace velto::platform::audio {

struct AudioFormat {
    int sampleRate = 0;  // 0: no device
    int channels = 0;
    // False when the device's sample encoding cannot be read as float.
    bool sampleFormatSupported = false;

    bool usable() const { return sampleRate > 0 && channels > 0 && sampleFormatSupported; }
};

// One chunk of interleaved float frames in the input's own format.
struct AudioChunk {
    std::span<const float> interleaved;
    std::size_t frames = 0;
    int channels = 0;
    int sampleRate = 0;
};

class AudioEngine {
public:
    using Tap = std::function<void(const AudioChunk&)>;
    virtual ~AudioEngine() = default;

    // The default input's format (bus 0), read without opening the device.
    virtual AudioFormat inputFormat() = 0;
    // Delivers chunks of `frames` frames to `tap` on the capture thread.
    virtual void installTap(std::size_t frames, Tap tap) = 0;
    virtual void removeTap() = 0;
    // Opens the device and starts delivery. Throws velto::platform::PlatformException
    // with a readable description when the device cannot be opened.
    virtual void start() = 0;
    // Stops delivery, first handing the tap what the device still holds (the
    // last chunk may be shorter); no tap call runs once it returns. Safe to
    // call when stopped.
    virtual void stop() = 0;
};

// The default microphone through the sound server (PulseAudio's protocol),
// on a thread of its own. Each engine connects afresh at its start, so the
// server may have started or restarted since the last one.
std::unique_ptr<AudioEngine> makeSystemAudioEngine();

enum class MicrophoneStatus { notDetermined, denied, authorized };

// No sound server or no default input → notDetermined; the last open of this
// input on this server failed → denied; otherwise authorized. Asks the server
// afresh each time (at most half a second when it does not answer); never
// opens the device.
MicrophoneStatus microphoneStatus();

}  // namespace velto::platform::audio
