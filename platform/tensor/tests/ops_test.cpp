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
    // A short batch, and one token over a long cache.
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
        vt::attention(q.data(), len, pos0, k.data(), v.data(), sh, out.data(), pool);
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
        vt::attention(q.data(), len, pos0, kh.data(), vh.data(), head_major, out_hm.data(), pool);
        EXPECT_EQ(0, std::memcmp(out.data(), out_hm.data(), out.size() * sizeof(float)));
    }
}

TEST(Ops, AttentionStepsNormRotateCacheAndAttendAsOneAtATime) {
    const std::size_t d = 16, heads = 4, kv = 2, cap = 720, half = d / 2;
    const vt::AttentionShape sh{heads, kv, d, cap * d, d};  // head-major, as the runtime keeps it
    std::mt19937 rng(3);
    std::normal_distribution<float> nd;
    const auto normal = [&](std::size_t n) {
        std::vector<float> a(n);
        for (auto& e : a) e = nd(rng);
        return a;
    };
    const auto qw = normal(d), kw = normal(d);
    // Short caches in one span, long ones split into spans, steps across a span's end.
    const struct { std::size_t pos0, len; } cases[] = {{0, 1}, {3, 4}, {300, 1}, {254, 5}, {700, 3}};
    vt::ThreadPool pool(3);
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.pos0);
        const std::size_t len = tc.len, pos0 = tc.pos0;
        const auto kc0 = normal(kv * cap * d), vc0 = normal(kv * cap * d);
        const auto q = normal(len * heads * d), k = normal(len * kv * d), v = normal(len * kv * d);
        std::vector<float> cs(len * half), sn(len * half);
        for (std::size_t t = 0; t < len; ++t) vt::rope_angles(pos0 + t, d, 10000.0f, &cs[t * half], &sn[t * half]);
        const vt::HeadNorms norms{qw.data(), kw.data(), 1e-6f, cs.data(), sn.data()};
        auto kc = kc0, vc = vc0;
        std::vector<float> out(q.size());
        vt::attention_step(q.data(), k.data(), v.data(), len, pos0, kc.data(), vc.data(), sh, norms, out.data(), pool);

        // The new keys are normed and rotated into the cache, the values copied.
        for (std::size_t t = 0; t < len; ++t) {
            for (std::size_t j = 0; j < kv; ++j) {
                std::vector<float> want(k.begin() + long((t * kv + j) * d), k.begin() + long((t * kv + j + 1) * d));
                vt::rms_norm(want.data(), want.data(), kw.data(), d, 1e-6f);
                vt::apply_rope(want.data(), d, &cs[t * half], &sn[t * half]);
                const std::size_t at = (j * cap + pos0 + t) * d;
                EXPECT_EQ(0, std::memcmp(want.data(), &kc[at], d * sizeof(float)));
                EXPECT_EQ(0, std::memcmp(&v[(t * kv + j) * d], &vc[at], d * sizeof(float)));
            }
        }
        // Against a plain softmax over the cache as written.
        for (std::size_t t = 0; t < len; ++t) {
            for (std::size_t hd = 0; hd < heads; ++hd) {
                std::vector<float> qh(q.begin() + long((t * heads + hd) * d),
                                      q.begin() + long((t * heads + hd + 1) * d));
                vt::rms_norm(qh.data(), qh.data(), qw.data(), d, 1e-6f);
                vt::apply_rope(qh.data(), d, &cs[t * half], &sn[t * half]);
                const std::size_t j = hd / (heads / kv), n = pos0 + t + 1;
                std::vector<double> p(n);
                double mx = -1e300, z = 0;
                for (std::size_t u = 0; u < n; ++u) {
                    double s = 0;
                    for (std::size_t i = 0; i < d; ++i) s += double(qh[i]) * kc[(j * cap + u) * d + i];
                    mx = std::max(mx, p[u] = s / 4.0);
                }
                for (auto& e : p) z += (e = std::exp(e - mx));
                for (std::size_t i = 0; i < d; ++i) {
                    double o = 0;
                    for (std::size_t u = 0; u < n; ++u) o += p[u] / z * vc[(j * cap + u) * d + i];
                    ASSERT_NEAR(out[(t * heads + hd) * d + i], o, 1e-5) << t << " " << hd;
                }
            }
        }
        // One token at a time gives every row and the cache to the bit.
        auto kc1 = kc0, vc1 = vc0;
        std::vector<float> one(q.size());
        for (std::size_t t = 0; t < len; ++t) {
            const vt::HeadNorms at_t{qw.data(), kw.data(), 1e-6f, &cs[t * half], &sn[t * half]};
            vt::attention_step(&q[t * heads * d], &k[t * kv * d], &v[t * kv * d], 1, pos0 + t, kc1.data(), vc1.data(),
                               sh, at_t, &one[t * heads * d], pool);
        }
        EXPECT_EQ(0, std::memcmp(one.data(), out.data(), out.size() * sizeof(float)));
        EXPECT_EQ(kc1, kc);
        EXPECT_EQ(vc1, vc);
    }
}
