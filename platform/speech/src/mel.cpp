#include "mel.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

namespace velto::platform::speech {

namespace {

double hzToMel(double f) {
    const double logStep = std::log(6.4) / 27.0;
    return f < 1000.0 ? f / (200.0 / 3.0) : 15.0 + std::log(f / 1000.0) / logStep;
}

double melToHz(double m) {
    const double logStep = std::log(6.4) / 27.0;
    return m < 15.0 ? m * 200.0 / 3.0 : 1000.0 * std::exp(logStep * (m - 15.0));
}

}  // namespace

MelFrontend::MelFrontend(const MelSettings& s) : s_(s) {
    const int n = s.nFft, bins = n / 2 + 1;
    window_.assign(n, 0.0);
    const int offset = (n - s.windowLength) / 2;
    for (int i = 0; i < s.windowLength; ++i)
        window_[offset + i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (s.windowLength - 1));

    // Slaney filterbank from 0 Hz to Nyquist.
    const double maxMel = hzToMel(s.sampleRate / 2.0);
    std::vector<double> edges(s.features + 2);
    for (int j = 0; j < s.features + 2; ++j) edges[j] = melToHz(j * maxMel / (s.features + 1));
    fb_.assign(static_cast<std::size_t>(s.features) * bins, 0.0);
    for (int m = 0; m < s.features; ++m) {
        const double lo = edges[m], mid = edges[m + 1], hi = edges[m + 2];
        const double norm = 2.0 / (hi - lo);
        for (int k = 0; k < bins; ++k) {
            const double f = static_cast<double>(k) * s.sampleRate / n;
            const double v = std::max(0.0, std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid)));
            fb_[static_cast<std::size_t>(m) * bins + k] = v * norm;
        }
    }
    // Each filter is non-zero over a short run of bins only.
    fbRange_.assign(s.features, {0, 0});
    for (int m = 0; m < s.features; ++m) {
        const double* row = fb_.data() + static_cast<std::size_t>(m) * bins;
        int b = 0, e = bins;
        while (b < bins && row[b] == 0.0) ++b;
        while (e > b && row[e - 1] == 0.0) --e;
        fbRange_[m] = {b, e};
    }

    cosT_.resize(n / 2);
    sinT_.resize(n / 2);
    for (int i = 0; i < n / 2; ++i) {
        cosT_[i] = std::cos(2.0 * std::numbers::pi * i / n);
        sinT_[i] = -std::sin(2.0 * std::numbers::pi * i / n);
    }
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    bitrev_.resize(n);
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        bitrev_[i] = r;
    }
}

std::vector<float> MelFrontend::compute(std::span<const float> x, tensor::ThreadPool* pool) const {
    Buffers buffers;
    compute(x, pool, buffers);
    return std::move(buffers.features);
}

const std::vector<float>& MelFrontend::compute(std::span<const float> x, tensor::ThreadPool* pool,
                                               Buffers& buffers) const {
    const int L = frames(x.size());
    const int n = s_.nFft, bins = n / 2 + 1, F = s_.features;
    const long N = static_cast<long>(x.size());
    std::vector<double>& logMel = buffers.logMel;
    logMel.resize(static_cast<std::size_t>(L) * F);  // every element written by its frame

    // Pre-emphasised sample i of the signal, zero outside it (centre padding).
    auto sample = [&](long i) -> double {
        if (i < 0 || i >= N) return 0.0;
        return i == 0 ? x[0] : static_cast<double>(x[i]) - s_.preemphasis * x[i - 1];
    };
    // Frames [t0, t1), each on its own.
    auto frameRange = [&](std::size_t t0, std::size_t t1) {
        std::vector<std::complex<double>> buf(n);
        std::vector<double> power(bins);
        for (int t = static_cast<int>(t0); t < static_cast<int>(t1); ++t) {
            const long start = static_cast<long>(t) * s_.hop - n / 2;
            for (int i = 0; i < n; ++i) buf[bitrev_[i]] = {sample(start + i) * window_[i], 0.0};
            for (int len = 2; len <= n; len <<= 1) {
                const int half = len / 2, step = n / len;
                for (int i = 0; i < n; i += len)
                    for (int j = 0; j < half; ++j) {
                        const std::complex<double> w(cosT_[j * step], sinT_[j * step]);
                        const auto u = buf[i + j], v = buf[i + j + half] * w;
                        buf[i + j] = u + v;
                        buf[i + j + half] = u - v;
                    }
            }
            for (int k = 0; k < bins; ++k) {
                const double mag2 = std::norm(buf[k]);
                power[k] = s_.magPower == 2.0 ? mag2 : std::pow(std::sqrt(mag2), s_.magPower);
            }
            for (int m = 0; m < F; ++m) {
                const double* row = fb_.data() + static_cast<std::size_t>(m) * bins;
                double acc = 0;
                for (int k = fbRange_[m].first; k < fbRange_[m].second; ++k) acc += row[k] * power[k];
                logMel[static_cast<std::size_t>(t) * F + m] = std::log(acc + s_.logGuard);
            }
        }
    };
    if (pool) pool->parallel_for(static_cast<std::size_t>(L), 32, frameRange);
    else frameRange(0, static_cast<std::size_t>(L));

    // Per-feature statistics, accumulated frame by frame (in frame order for
    // each feature) so the passes read the array as it is stored.
    std::vector<double> mean(F, 0.0), var(F, 0.0), den(F);
    for (int t = 0; t < L; ++t) {
        const double* row = logMel.data() + static_cast<std::size_t>(t) * F;
        for (int m = 0; m < F; ++m) mean[m] += row[m];
    }
    for (int m = 0; m < F; ++m) mean[m] = L > 0 ? mean[m] / L : 0.0;
    for (int t = 0; t < L; ++t) {
        const double* row = logMel.data() + static_cast<std::size_t>(t) * F;
        for (int m = 0; m < F; ++m) var[m] += (row[m] - mean[m]) * (row[m] - mean[m]);
    }
    for (int m = 0; m < F; ++m) den[m] = (L > 1 ? std::sqrt(var[m] / (L - 1)) : 0.0) + 1e-5;
    std::vector<float>& out = buffers.features;
    out.resize(logMel.size());
    for (int t = 0; t < L; ++t) {
        const double* row = logMel.data() + static_cast<std::size_t>(t) * F;
        for (int m = 0; m < F; ++m)
            out[static_cast<std::size_t>(t) * F + m] = static_cast<float>((row[m] - mean[m]) / den[m]);
    }
    return out;
}

}  // namespace velto::platform::speech
