#include "velto/platform/audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace velto::platform::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> sine(int rate, int channels, double hz, double amplitude, std::size_t frames) {
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(amplitude * std::sin(2 * kPi * hz * static_cast<double>(f) / rate));
    return out;
}

std::vector<float> inChunks(Resampler& r, const std::vector<float>& in, std::size_t chunkFrames) {
    std::vector<float> out;
    const std::size_t step = chunkFrames * static_cast<std::size_t>(r.channels());
    for (std::size_t i = 0; i < in.size(); i += step)
        r.process(std::span<const float>(in).subspan(i, std::min(step, in.size() - i)), out);
    return out;
}

struct Fit {
    double amplitude;
    double residualRms;
};

// Least-squares fit of a sinusoid at `hz` over the steady middle of `x`.
Fit fitSine(const std::vector<float>& x, int rate, double hz) {
    const std::size_t from = x.size() / 10, to = x.size() - x.size() / 10;
    std::complex<double> acc = 0;
    for (std::size_t n = from; n < to; ++n)
        acc += static_cast<double>(x[n]) * std::polar(1.0, -2 * kPi * hz * static_cast<double>(n) / rate);
    const double count = static_cast<double>(to - from);
    const std::complex<double> c = acc * (2.0 / count);
    double residual = 0;
    for (std::size_t n = from; n < to; ++n) {
        const double model = std::real(c * std::polar(1.0, 2 * kPi * hz * static_cast<double>(n) / rate));
        residual += (x[n] - model) * (x[n] - model);
    }
    return {std::abs(c), std::sqrt(residual / count)};
}

TEST(Resampler, KeepsFrequencyAndAmplitude) {
    struct Case {
        int rate;
        int channels;
        double hz;
    };
    for (const Case c : {Case{48000, 2, 440}, Case{44100, 1, 1000}, Case{44100, 2, 3000}, Case{8000, 1, 700},
                         Case{22050, 1, 5000}, Case{96000, 4, 6000}}) {
        Resampler r(c.rate, c.channels);
        const std::size_t frames = static_cast<std::size_t>(c.rate);  // one second
        const auto out = inChunks(r, sine(c.rate, c.channels, c.hz, 0.5, frames), 4096);
        const double expected = 16000.0 * static_cast<double>(frames) / c.rate;
        EXPECT_NEAR(static_cast<double>(out.size()), expected, static_cast<double>(r.taps())) << c.rate;
        const Fit fit = fitSine(out, 16000, c.hz);
        EXPECT_NEAR(fit.amplitude, 0.5, 0.005) << c.rate << " " << c.hz;
        EXPECT_LT(fit.residualRms, 1e-3) << c.rate << " " << c.hz;
    }
}

TEST(Resampler, ChunkEdgesLeaveNoSeam) {
    // Any chunking must give the same samples as one long buffer.
    const auto in = sine(48000, 2, 997, 0.8, 48000);
    Resampler whole(48000, 2);
    std::vector<float> reference;
    whole.process(in, reference);
    for (std::size_t chunk : {4096u, 1000u, 1u, 333u}) {
        Resampler r(48000, 2);
        const auto out = inChunks(r, in, chunk);
        ASSERT_EQ(out.size(), reference.size()) << chunk;
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], reference[i], 1e-6) << chunk << " @" << i;
    }
}

TEST(Resampler, AveragesChannelsAndRemovesAliases) {
    // Left +0.5, right -0.5 cancels; a 12 kHz tone cannot exist at 16 kHz.
    std::vector<float> opposite(2 * 48000);
    for (std::size_t i = 0; i < opposite.size(); ++i) opposite[i] = (i % 2 == 0) ? 0.5f : -0.5f;
    Resampler a(48000, 2);
    std::vector<float> out;
    a.process(opposite, out);
    for (float v : out) ASSERT_NEAR(v, 0.0f, 1e-6);

    Resampler b(48000, 1);
    out.clear();
    b.process(sine(48000, 1, 12000, 0.9, 48000), out);
    double energy = 0;
    for (std::size_t i = out.size() / 10; i < out.size(); ++i) energy += out[i] * out[i];
    EXPECT_LT(std::sqrt(energy / static_cast<double>(out.size() * 9 / 10)), 0.005);
}

TEST(Resampler, PassesThroughSixteenKilohertzMono) {
    Resampler r(16000, 1);
    EXPECT_TRUE(r.isPassThrough());
    const std::vector<float> in = {0.1f, -0.2f, 0.3f};
    std::vector<float> out;
    r.process(in, out);
    EXPECT_EQ(out, in);
    EXPECT_THROW(Resampler(0, 1), std::invalid_argument);
    EXPECT_THROW(Resampler(48000, 0), std::invalid_argument);
}

}  // namespace
}  // namespace velto::platform::audio
