// An audio engine that the test feeds by hand, standing in for the microphone.
#pragma once

#include "velto/platform/audio/audio_engine.h"
#include "velto/platform/error.h"

#include <cmath>
#include <memory>
#include <vector>

namespace velto::test {

struct FakeEngineLog {
    int created = 0;
    int taps = 0;
    int tapsRemoved = 0;
    int starts = 0;
    int stops = 0;
};

class FakeAudioEngine final : public platform::audio::AudioEngine {
public:
    FakeAudioEngine(platform::audio::AudioFormat format, FakeEngineLog& log, bool failStart = false)
        : format_(format), log_(log), failStart_(failStart) {
        ++log_.created;
    }

    platform::audio::AudioFormat inputFormat() override { return format_; }
    void installTap(std::size_t frames, Tap tap) override {
        ++log_.taps;
        frames_ = frames;
        tap_ = std::move(tap);
    }
    void removeTap() override {
        if (tap_) ++log_.tapsRemoved;
        tap_ = nullptr;
    }
    void start() override {
        ++log_.starts;
        if (failStart_) platform::raise(platform::make_error(platform::domain::runtime, 2, "device busy"));
        running_ = true;
    }
    void stop() override {
        ++log_.stops;
        running_ = false;
    }

    bool hasTap() const { return static_cast<bool>(tap_); }
    std::size_t tapFrames() const { return frames_; }

    // Delivers interleaved frames in tap-sized chunks, as the capture thread would.
    void feed(const std::vector<float>& interleaved) {
        const std::size_t ch = static_cast<std::size_t>(format_.channels);
        for (std::size_t i = 0; i < interleaved.size(); i += frames_ * ch) {
            const std::size_t n = std::min(frames_ * ch, interleaved.size() - i);
            if (!running_ || !tap_) return;
            tap_({std::span<const float>(interleaved).subspan(i, n), n / ch, format_.channels, format_.sampleRate});
        }
    }

private:
    platform::audio::AudioFormat format_;
    FakeEngineLog& log_;
    bool failStart_;
    bool running_ = false;
    std::size_t frames_ = 0;
    Tap tap_;
};

inline std::vector<float> sineFrames(int rate, int channels, double hz, double amplitude, std::size_t frames) {
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = static_cast<float>(
                amplitude * std::sin(2 * 3.14159265358979323846 * hz * static_cast<double>(f) / rate));
    return out;
}

// Counts upward zero crossings: a frequency estimate that ignores phase.
inline double crossingsPerSecond(const std::vector<float>& x, int rate) {
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0 && x[i] >= 0) ++crossings;
    return crossings * static_cast<double>(rate) / static_cast<double>(x.size());
}

inline double rms(const std::vector<float>& x, std::size_t from = 0) {
    double sum = 0;
    for (std::size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return x.size() > from ? std::sqrt(sum / static_cast<double>(x.size() - from)) : 0;
}

}  // namespace velto::test
