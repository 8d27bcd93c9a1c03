// Streaming conversion of interleaved float audio at any rate and channel
// count to mono at one output rate. Channels are averaged, then a windowed-sinc
// polyphase filter resamples. Filter history and the fractional position carry
// over from one chunk to the next, so chunk edges leave no seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velto::platform::audio {

class Resampler {
public:
    // Requires inputRate > 0, outputRate > 0 and channels >= 1.
    Resampler(int inputRate, int channels, int outputRate = 16000);

    // Converts `frames` interleaved frames and appends the output to `out`.
    // Output lags the input by half the filter length (about a millisecond).
    void process(std::span<const float> interleaved, std::vector<float>& out);

    int inputRate() const { return inRate_; }
    int channels() const { return channels_; }
    int outputRate() const { return outRate_; }
    bool isPassThrough() const { return passThrough_; }
    std::size_t taps() const { return taps_; }

private:
    int inRate_;
    int channels_;
    int outRate_;
    bool passThrough_;
    std::int64_t up_ = 1;  // output step, in 1/up_ input samples...
    std::int64_t down_ = 1;  // ...is down_/up_ input samples
    std::size_t taps_ = 0;
    std::vector<float> filters_;  // up_ phases of taps_ coefficients each
    std::vector<float> history_;  // mono input not yet fully used
    std::int64_t historyStart_ = 0;  // absolute input index of history_[0]
    std::int64_t nextOutput_ = 0;  // absolute index of the next output sample
};

}  // namespace velto::platform::audio
