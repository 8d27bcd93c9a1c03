#include "velto/engine/audio_capture.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace velto::engine {

namespace pa = velto::platform::audio;

AudioCapture::AudioCapture(EngineFactory makeEngine) : makeEngine_(std::move(makeEngine)) {}

AudioCapture::~AudioCapture() { stop(); }

std::size_t AudioCapture::outputCapacity(int inputRate, std::size_t frames) {
    const double ratio = static_cast<double>(targetSampleRate) / static_cast<double>(inputRate);
    return static_cast<std::size_t>(static_cast<std::uint32_t>(ratio * static_cast<double>(frames))) + 1024;
}

float AudioCapture::level(const float* samples, std::size_t n) {
    if (n == 0) return 0;
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += samples[i] * samples[i];
    return std::min(std::sqrt(sum / static_cast<float>(n)) * 8.0f, 1.0f);
}

void AudioCapture::start() {
    {
        std::lock_guard g(lock_);
        samples_.clear();
    }
    if (engine_) {
        engine_->removeTap();
        engine_->stop();
    }
    converter_.reset();
    engine_ = makeEngine_();
    const pa::AudioFormat format = engine_->inputFormat();
    if (!format.usable()) throw AudioCaptureError();
    converter_ = std::make_unique<pa::Resampler>(format.sampleRate, format.channels, targetSampleRate);
    // The tap runs only between start and stop of this engine, which the
    // capture outlives (its destructor stops the engine), so `this` is safe.
    engine_->installTap(tapFrames, [this](const pa::AudioChunk& chunk) { process(chunk); });
    try {
        engine_->start();
    } catch (...) {
        engine_->removeTap();
        engine_->stop();
        converter_.reset();
        throw;
    }
}

void AudioCapture::process(const pa::AudioChunk& chunk) {
    if (!converter_ || chunk.sampleRate <= 0 || chunk.frames == 0) return;
    if (chunk.channels != converter_->channels() || chunk.sampleRate != converter_->inputRate()) return;
    converted_.clear();
    try {
        converted_.reserve(outputCapacity(chunk.sampleRate, chunk.frames));
    } catch (const std::bad_alloc&) {
        return;
    }
    converter_->process(chunk.interleaved.first(chunk.frames * static_cast<std::size_t>(chunk.channels)), converted_);
    if (onLevel && !converted_.empty()) onLevel(level(converted_.data(), converted_.size()));
    std::lock_guard g(lock_);
    samples_.insert(samples_.end(), converted_.begin(), converted_.end());
}

std::vector<float> AudioCapture::stop() {
    if (engine_) {
        engine_->removeTap();
        engine_->stop();
    }
    converter_.reset();
    std::vector<float> taken;
    std::lock_guard g(lock_);
    taken.swap(samples_);
    return taken;
}

std::vector<float> AudioCapture::snapshot() const {
    std::lock_guard g(lock_);
    return samples_;
}

}  // namespace velto::engine
