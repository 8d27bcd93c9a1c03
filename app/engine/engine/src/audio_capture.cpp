#include "velto/engine/audio_capture.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <new>

namespace velto::engine {

namespace pa = velto::platform::audio;

AudioCapture::AudioCapture(EngineFactory makeEngine, LogSink* log, const Clock& clock)
    : makeEngine_(std::move(makeEngine)), log_(log), clock_(clock) {}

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
        inputFrames_ = firstFrames_ = 0;
        firstAt_.reset();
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
    if (!firstAt_) {
        firstAt_ = clock_.monotonicNow();
        firstFrames_ = chunk.frames;
        inputRate_ = chunk.sampleRate;
    }
    inputFrames_ += chunk.frames;
}

std::vector<float> AudioCapture::stop() {
    if (engine_) {
        // The recording ends at the release, however long the engine then
        // takes to hand over the tail.
        const MonoTime releasedAt = clock_.monotonicNow();
        // Stopping hands over the device's tail through the tap: remove it after.
        engine_->stop();
        engine_->removeTap();
        reportLoss(releasedAt);
    }
    converter_.reset();
    std::vector<float> taken;
    std::lock_guard g(lock_);
    taken.swap(samples_);
    firstAt_.reset();
    return taken;
}

void AudioCapture::reportLoss(MonoTime stoppedAt) {
    std::uint64_t expected = 0;
    std::uint64_t kept = 0;
    int rate = 0;
    {
        std::lock_guard g(lock_);
        if (!firstAt_ || stoppedAt < *firstAt_) return;
        rate = inputRate_;
        const double seconds = std::chrono::duration<double>(stoppedAt - *firstAt_).count();
        expected = firstFrames_ + static_cast<std::uint64_t>(seconds * rate);
        kept = inputFrames_;
    }
    const double tolerance = std::chrono::duration<double>(lossTolerance).count() * rate;
    if (!log_ || static_cast<double>(expected) <= static_cast<double>(kept) + tolerance) return;
    const auto ms = [rate](std::uint64_t frames) { return QString::number(frames * 1000 / std::uint64_t(rate)); };
    log_->write(LogSink::Level::error, logCategory,
                QStringLiteral("capture overran: %1 ms of a %2 ms recording missing")
                    .arg(ms(expected - kept), ms(expected))
                    .toStdString());
}

std::vector<float> AudioCapture::snapshot() const {
    std::lock_guard g(lock_);
    return samples_;
}

}  // namespace velto::engine
