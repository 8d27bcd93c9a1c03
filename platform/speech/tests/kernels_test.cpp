// The int8 product: every instruction set computes the same integers (the
// float epilogue may round differently by an ulp), and the result tracks the
// float product within the quantisation error.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "kernels.h"

namespace velto::platform::speech {
namespace {

struct Problem {
    int m, n, k;
    std::vector<float> x, w, bias;
    std::vector<std::int8_t> packed;
    std::vector<float> scale, rowSum;

    Problem(int m_, int n_, int k_) : m(m_), n(n_), k(k_) {
        std::mt19937 rng(m * 131 + n * 7 + k);
        std::normal_distribution<float> g(0, 1);
        x.resize(static_cast<std::size_t>(m) * k);
        w.resize(static_cast<std::size_t>(n) * k);
        bias.resize(n);
        for (auto& v : x) v = g(rng);
        for (auto& v : w) v = g(rng) * 0.1f;
        for (auto& v : bias) v = g(rng);
        for (int i = 0; i < k; ++i) x[i] = 0.0f;  // an all-zero row gives the bias alone
        packed.assign(packedBytes(n, k), 0);
        scale.resize(n);
        rowSum.resize(n);
        quantizeWeightRows(w.data(), n, k, 0, n, packed.data(), scale.data(), rowSum.data());
    }

    QuantWeight weight() const {
        return {n, k, (k + 3) / 4 * 4, (n + 15) / 16, packed.data(), scale.data(), rowSum.data()};
    }

    std::vector<float> run(Isa isa) const {
        setIsa(isa);
        QuantRows rows;
        quantizeRows(x.data(), m, k, k, rows);
        std::vector<float> c(static_cast<std::size_t>(m) * n, -1.0f);
        const auto qw = weight();
        // Two calls over halves of the panels, as the thread pool splits them.
        gemmQ8(rows, qw, bias.data(), 0, qw.panels / 2, c.data(), n);
        gemmQ8(rows, qw, bias.data(), qw.panels / 2, qw.panels, c.data(), n);
        setIsa(detectedIsa());
        return c;
    }
};

TEST(Int8Product, EveryInstructionSetGivesTheSameResult) {
    for (const auto& shape :
         {std::array{11, 37, 70}, std::array{8, 32, 64}, std::array{1, 16, 4}, std::array{17, 50, 257}}) {
        const Problem p(shape[0], shape[1], shape[2]);
        const auto portable = p.run(Isa::Portable);
        for (Isa isa : {Isa::Avx2, Isa::Avx512}) {
            if (isa > detectedIsa()) continue;
            const auto got = p.run(isa);
            ASSERT_EQ(got.size(), portable.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], portable[i], 1e-6f * (1.0f + std::fabs(portable[i])))
                    << "isa " << static_cast<int>(isa) << " m " << p.m << " n " << p.n << " at " << i;
        }
    }
}

TEST(Int8Product, TracksTheFloatProduct) {
    const Problem p(11, 37, 70);
    const auto c = p.run(detectedIsa());
    double err = 0, norm = 0;
    for (int r = 0; r < p.m; ++r)
        for (int j = 0; j < p.n; ++j) {
            double ref = p.bias[j];
            for (int i = 0; i < p.k; ++i) ref += static_cast<double>(p.x[r * p.k + i]) * p.w[j * p.k + i];
            const double got = c[r * p.n + j];
            if (r == 0) {
                EXPECT_FLOAT_EQ(got, p.bias[j]);
            }
            err += (got - ref) * (got - ref);
            norm += ref * ref;
        }
    EXPECT_LT(std::sqrt(err / norm), 0.01);
}

}  // namespace
}  // namespace velto::platform::speech
