#include "velto/platform/audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace velto::platform::audio {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Zero crossings of the sinc on each side, at the lower of the two rates.
constexpr double kZeroCrossings = 16;
// Pass band edge as a share of the lower Nyquist frequency.
constexpr double kRolloff = 0.92;
constexpr double kKaiserBeta = 8.6;

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

}  // namespace

Resampler::Resampler(int inputRate, int channels, int outputRate)
    : inRate_(inputRate),
      channels_(channels),
      outRate_(outputRate),
      passThrough_(inputRate == outputRate && channels == 1) {
    if (inputRate <= 0 || outputRate <= 0 || channels < 1) throw std::invalid_argument("bad resampler format");
    if (passThrough_) return;

    const std::int64_t g = std::gcd<std::int64_t, std::int64_t>(inputRate, outputRate);
    up_ = outputRate / g;
    down_ = inputRate / g;

    // Cut-off in cycles per input sample, below both Nyquist frequencies.
    const double cutoff = 0.5 * kRolloff * std::min(1.0, static_cast<double>(outputRate) / inputRate);
    const auto half = static_cast<std::size_t>(std::ceil(kZeroCrossings / (2 * cutoff)));
    taps_ = 2 * half;
    filters_.assign(static_cast<std::size_t>(up_) * taps_, 0.0f);
    const double i0Beta = besselI0(kKaiserBeta);
    std::vector<double> h(taps_);
    for (std::int64_t phase = 0; phase < up_; ++phase) {
        // Output sits `frac` input samples after the tap at index half - 1.
        const double frac = static_cast<double>(phase) / static_cast<double>(up_);
        double sum = 0;
        for (std::size_t j = 0; j < taps_; ++j) {
            const double t = (static_cast<double>(half) - 1 + frac) - static_cast<double>(j);
            const double x = 2 * cutoff * t;
            const double sinc = x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            const double w = t / static_cast<double>(half);
            const double window = std::abs(w) >= 1 ? 0.0 : besselI0(kKaiserBeta * std::sqrt(1 - w * w)) / i0Beta;
            h[j] = sinc * window;
            sum += h[j];
        }
        // Unity gain at DC for every phase keeps the amplitude exact.
        for (std::size_t j = 0; j < taps_; ++j)
            filters_[static_cast<std::size_t>(phase) * taps_ + j] = static_cast<float>(h[j] / sum);
    }
    // Silence before the stream starts, so the first output has full history.
    history_.assign(half - 1, 0.0f);
    historyStart_ = -static_cast<std::int64_t>(half - 1);
}

void Resampler::process(std::span<const float> interleaved, std::vector<float>& out) {
    const std::size_t ch = static_cast<std::size_t>(channels_);
    const std::size_t frames = interleaved.size() / ch;
    if (passThrough_) {
        out.insert(out.end(), interleaved.begin(), interleaved.begin() + static_cast<std::ptrdiff_t>(frames));
        return;
    }
    const float scale = 1.0f / static_cast<float>(ch);
    history_.reserve(history_.size() + frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (std::size_t c = 0; c < ch; ++c) sum += interleaved[f * ch + c];
        history_.push_back(sum * scale);
    }

    const auto half = static_cast<std::int64_t>(taps_ / 2);
    const std::int64_t available = historyStart_ + static_cast<std::int64_t>(history_.size());
    for (;;) {
        const std::int64_t pos = nextOutput_ * down_;
        const std::int64_t base = pos / up_;  // input index just at or before the output
        const std::int64_t phase = pos % up_;
        const std::int64_t first = base - (half - 1);
        if (first + static_cast<std::int64_t>(taps_) > available) break;
        const float* x = history_.data() + (first - historyStart_);
        const float* h = filters_.data() + static_cast<std::size_t>(phase) * taps_;
        float acc = 0;
        for (std::size_t j = 0; j < taps_; ++j) acc += x[j] * h[j];
        out.push_back(acc);
        ++nextOutput_;
    }
    // Keep only what the next output still needs.
    const std::int64_t keepFrom = (nextOutput_ * down_) / up_ - (half - 1);
    const std::int64_t drop =
        std::clamp<std::int64_t>(keepFrom - historyStart_, 0, static_cast<std::int64_t>(history_.size()));
    history_.erase(history_.begin(), history_.begin() + drop);
    historyStart_ += drop;
}

}  // namespace velto::platform::audio
