// The log-mel frontend the model was trained with: pre-emphasis, a centred
// 512-point STFT with a symmetric Hann window of 400 samples, power, a Slaney
// mel filterbank, log, and per-feature normalisation over the valid frames.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "velto/tensor/thread_pool.h"

namespace velto::platform::speech {

struct MelSettings {
    int sampleRate = 16000;
    int windowLength = 400;
    int hop = 160;
    int nFft = 512;
    int features = 128;
    double preemphasis = 0.97;
    double magPower = 2.0;
    double logGuard = 1.0 / (1 << 24);
};

class MelFrontend {
public:
    explicit MelFrontend(const MelSettings& s);
    // Valid frames of n samples.
    int frames(std::size_t samples) const { return static_cast<int>(samples / s_.hop); }
    // Features time-major: [frames(n)][features]; the frames spread over the
    // pool when one is given, with the same result.
    std::vector<float> compute(std::span<const float> samples, tensor::ThreadPool* pool = nullptr) const;
    // The same into buffers a caller keeps between calls; returns buffers.features.
    struct Buffers {
        std::vector<double> logMel;
        std::vector<float> features;
    };
    const std::vector<float>& compute(std::span<const float> samples, tensor::ThreadPool* pool, Buffers& buffers) const;

private:
    MelSettings s_;
    std::vector<double> window_;  // nFft values, zero outside the centred window
    std::vector<double> fb_;
    std::vector<std::pair<int, int>> fbRange_;
    std::vector<double> cosT_, sinT_;
    std::vector<int> bitrev_;
};

}  // namespace velto::platform::speech
