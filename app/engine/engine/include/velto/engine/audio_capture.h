// Records the default microphone as 16 kHz mono float samples and reports a
// level per converted chunk.
#pragma once

#include "velto/engine/clock.h"
#include "velto/engine/log_sink.h"
#include "velto/platform/audio/audio_engine.h"
#include "velto/platform/audio/resampler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

    static constexpr const char* logCategory = "audio";
    // Audio still on its way at a stop (a device fragment, the device's own
    // latency) is not counted as lost.
    static constexpr Duration lossTolerance = std::chrono::milliseconds(250);

    // With a log, a stop that finds fewer frames than the time since the first
    // ones arrived calls for logs the shortfall: audio lost upstream.
    explicit AudioCapture(EngineFactory makeEngine = platform::audio::makeSystemAudioEngine, LogSink* log = nullptr,
                          const Clock& clock = Clock::system());
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Main thread. Throws AudioCaptureError, or the engine's PlatformException
    // when the device will not open (then nothing is left running).
    void start();
    // Main thread. Ends capture and hands over the samples since the last
    // start, the device's tail included.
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
    void reportLoss(MonoTime stoppedAt);

    EngineFactory makeEngine_;
    LogSink* log_;
    const Clock& clock_;
    std::unique_ptr<platform::audio::AudioEngine> engine_;
    std::unique_ptr<platform::audio::Resampler> converter_;
    std::vector<float> samples_;
    // Input frames kept since the first chunk, and when that chunk came.
    std::uint64_t inputFrames_ = 0;
    std::uint64_t firstFrames_ = 0;
    int inputRate_ = 0;
    std::optional<MonoTime> firstAt_;
    mutable std::mutex lock_;
    std::vector<float> converted_;  // capture thread only
};

}  // namespace velto::engine
