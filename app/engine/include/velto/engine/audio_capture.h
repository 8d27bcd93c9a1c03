// Records the default microphone as 16 kHz mono float samples and reports a
// level per converted chunk.
#pragma once

#include "velto/platform/audio/audio_engine.h"
#include "velto/platform/audio/resampler.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace velto::engine {

class AudioCaptureError : public std::runtime_error {
public:
    enum class Kind { invalidInputFormat };
    explicit AudioCaptureError(Kind kind = Kind::invalidInputFormat)
        : std::runtime_error(
              "No usable microphone input (invalid audio format). Check the input device and try again."),
          kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class AudioCapture {
public:
    using EngineFactory = std::function<std::unique_ptr<platform::audio::AudioEngine>()>;
    static constexpr int targetSampleRate = 16000;
    static constexpr std::size_t tapFrames = 4096;

    explicit AudioCapture(EngineFactory makeEngine = platform::audio::makeSystemAudioEngine);
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Main thread. Throws AudioCaptureError, or the engine's PlatformException
    // when the device will not open (then nothing is left running).
    void start();
    // Main thread. Ends capture and hands over the samples since the last start.
    std::vector<float> stop();
    // Any thread: a copy of the samples so far.
    std::vector<float> snapshot() const;

    // Called on the capture thread for each converted chunk; set before start.
    std::function<void(float)> onLevel;

    // One chunk from the engine's tap, on the capture thread.
    void process(const platform::audio::AudioChunk& chunk);

    static std::size_t outputCapacity(int inputRate, std::size_t frames);
    static float level(const float* samples, std::size_t n);

private:
    EngineFactory makeEngine_;
    std::unique_ptr<platform::audio::AudioEngine> engine_;
    std::unique_ptr<platform::audio::Resampler> converter_;
    std::vector<float> samples_;
    mutable std::mutex lock_;
    std::vector<float> converted_;  // capture thread only
};

}  // namespace velto::engine
