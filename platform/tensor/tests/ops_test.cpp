#include "velto/tensor/ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace vt = velto::tensor;

TEST(Ops, NormsAndActivations) {
    std::vector<float> x{1, -2, 3, -4}, w{1, 2, 0.5f, 1}, out(4);
    vt::rms_norm(out.data(), x.data(), w.data(), 4, 1e-6f);
    const float inv = 1.0f / std::sqrt(30.0f / 4.0f + 1e-6f);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], w[i] * x[i] * inv);

    std::vector<float> s{1000.0f, 1001.0f, 999.0f};  // large values must not overflow
    vt::softmax(s.data(), 3);
    const double e = std::exp(1.0), z = 1 + e + 1 / e;
    EXPECT_NEAR(s[0], 1 / z, 1e-6);
    EXPECT_NEAR(s[1], e / z, 1e-6);

    std::vector<float> g{0.0f, 2.0f, -3.0f}, u{5.0f, 1.0f, 2.0f};
    vt::silu_mul(g.data(), u.data(), 3);
    EXPECT_FLOAT_EQ(g[0], 0.0f);
    EXPECT_NEAR(g[1], 2.0 / (1 + std::exp(-2.0)), 1e-6);
    EXPECT_NEAR(g[2], 2 * -3.0 / (1 + std::exp(3.0)), 1e-6);
}

TEST(Ops, RopeRotatesHalvesByPositionAngles) {
    const std::size_t d = 8;
    std::vector<float> c(d / 2), s(d / 2), x(d);
    for (std::size_t i = 0; i < d; ++i) x[i] = float(i + 1);
    vt::rope_angles(3, d, 10000.0f, c.data(), s.data());
    auto y = x;
    vt::apply_rope(y.data(), d, c.data(), s.data());
    for (std::size_t i = 0; i < d / 2; ++i) {
        const double th = 3.0 * std::pow(10000.0, -double(i) / (d / 2));
        EXPECT_NEAR(y[i], x[i] * std::cos(th) - x[i + d / 2] * std::sin(th), 1e-4);
        EXPECT_NEAR(y[i + d / 2], x[i] * std::sin(th) + x[i + d / 2] * std::cos(th), 1e-4);
    }
    vt::rope_angles(0, d, 10000.0f, c.data(), s.data());  // position 0 is the identity
    y = x;
    vt::apply_rope(y.data(), d, c.data(), s.data());
    EXPECT_EQ(y, x);
}

TEST(Ops, CausalGroupedAttentionMatchesNaive) {
    const vt::AttentionShape sh{4, 2, 16};
    // A short batch, and one token over a cache long enough to be split.
    for (const auto& [pos0, len] : {std::pair<std::size_t, std::size_t>{3, 5}, {700, 1}}) {
        SCOPED_TRACE(pos0);
        const std::size_t total = pos0 + len, row = sh.kv_heads * sh.head_dim;
        std::mt19937 rng(1);
        std::normal_distribution<float> nd;
        std::vector<float> q(len * sh.heads * sh.head_dim), k(total * row), v(total * row);
        for (auto* a : {&q, &k, &v})
            for (auto& e : *a) e = nd(rng);
        std::vector<float> out(q.size());
        vt::ThreadPool pool(3);
        vt::attention(q.data(), len, pos0, k.data(), v.data(), sh, out.data(), pool, len == 1);
        for (std::size_t t = 0; t < len; ++t) {
            for (std::size_t h = 0; h < sh.heads; ++h) {
                const std::size_t j = h / 2, n = pos0 + t + 1;
                std::vector<double> p(n);
                double mx = -1e300, z = 0;
                for (std::size_t u = 0; u < n; ++u) {
                    double d = 0;
                    for (std::size_t i = 0; i < sh.head_dim; ++i)
                        d += double(q[(t * sh.heads + h) * sh.head_dim + i]) * k[u * row + j * sh.head_dim + i];
                    p[u] = d / 4.0;
                    mx = std::max(mx, p[u]);
                }
                for (auto& e : p) z += (e = std::exp(e - mx));
                for (std::size_t i = 0; i < sh.head_dim; ++i) {
                    double o = 0;
                    for (std::size_t u = 0; u < n; ++u) o += p[u] / z * v[u * row + j * sh.head_dim + i];
                    ASSERT_NEAR(out[(t * sh.heads + h) * sh.head_dim + i], o, 1e-5) << t << " " << h;
                }
            }
        }

        // A head-major cache with room for more positions gives the same bits.
        const std::size_t cap = total + 3, d = sh.head_dim;
        std::vector<float> kh(sh.kv_heads * cap * d, NAN), vh(kh.size(), NAN);
        for (std::size_t u = 0; u < total; ++u) {
            for (std::size_t j = 0; j < sh.kv_heads; ++j) {
                std::copy_n(k.begin() + long(u * row + j * d), d, kh.begin() + long((j * cap + u) * d));
                std::copy_n(v.begin() + long(u * row + j * d), d, vh.begin() + long((j * cap + u) * d));
            }
        }
        const vt::AttentionShape head_major{sh.heads, sh.kv_heads, d, cap * d, d};
        std::vector<float> out_hm(q.size());
        vt::attention(q.data(), len, pos0, kh.data(), vh.data(), head_major, out_hm.data(), pool, len == 1);
        EXPECT_EQ(0, std::memcmp(out.data(), out_hm.data(), out.size() * sizeof(float)));
    }
}
