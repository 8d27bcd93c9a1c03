#include "velto/tensor/ops.h"

#include "kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vt = velto::tensor;
namespace vd = velto::tensor::detail;

namespace {

// The tables VELTO_KERNELS names, as this CPU gives them (a set it lacks
// comes out as its best one; the trace says which ran).
constexpr const char* kSetNames[] = {"scalar", "avx2", "avx512", "avx512-novnni"};

struct KernelsInUse {
    explicit KernelsInUse(const char* want) { vd::set_kernels(&vd::kernels_for(want)); }
    ~KernelsInUse() { vd::set_kernels(nullptr); }
    KernelsInUse(const KernelsInUse&) = delete;
    KernelsInUse& operator=(const KernelsInUse&) = delete;
};

}  // namespace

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

TEST(Ops, SoftmaxAndSiluMulMatchDoublePrecisionOnEveryKernelSet) {
    for (const char* want : kSetNames) {
        const KernelsInUse use(want);
        SCOPED_TRACE(std::string(want) + " ran as " + vd::kernels().name);
        std::mt19937 rng(5);
        // Every tail length of the vector widths, around a large offset and
        // with spreads that drive some weights below the smallest normal.
        for (std::size_t n = 1; n <= 70; ++n) {
            for (const float spread : {1.0f, 30.0f, 120.0f}) {
                std::uniform_real_distribution<float> ud(1000.0f - spread, 1000.0f + spread);
                std::vector<float> x(n);
                for (auto& e : x) e = ud(rng);
                std::vector<double> want_p(n);
                const double mx = *std::max_element(x.begin(), x.end());
                double z = 0;
                for (std::size_t i = 0; i < n; ++i) z += (want_p[i] = std::exp(double(x[i]) - mx));
                vt::softmax(x.data(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    const double p = want_p[i] / z;
                    ASSERT_NEAR(x[i], p, double(4 + n) * FLT_EPSILON * p + 2 * FLT_MIN) << "n " << n << " i " << i;
                }
            }
        }
        // silu(g) · u over the whole range of g, past where exp(−g) overflows.
        const std::size_t n = 20001;
        std::vector<float> g(n), u(n);
        std::uniform_real_distribution<float> uu(-4.0f, 4.0f);
        for (std::size_t i = 0; i < n; ++i) {
            g[i] = -110.0f + 210.0f * float(i) / float(n - 1);
            u[i] = uu(rng);
        }
        const std::vector<float> g0 = g;
        vt::silu_mul(g.data(), u.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const double want_y = double(g0[i]) / (1.0 + std::exp(-double(g0[i]))) * u[i];
            if (g0[i] < -88.72f && g[i] == 0.0f) continue;  // σ is 0 where exp(−g) overflows
            ASSERT_NEAR(g[i], want_y, 1e-6 * std::fabs(want_y) + FLT_MIN * std::fabs(u[i])) << "g " << g0[i];
        }
    }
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

TEST(Ops, CacheCodesAreTheNearestStepsOfTheLargestOver32767) {
    std::vector<float> head(128);
    std::mt19937 rng(9);
    std::normal_distribution<float> nd;
    for (auto& e : head) e = nd(rng);
    enum Scale { step, zero, not_a_number };  // max|x| / 32767, 0, NaN
    const struct {
        const char* what;
        std::vector<float> x;
        Scale scale;
    } cases[] = {
        {"zeros", {0, 0, 0, -0.0f}, zero},
        {"equal values", {0.25f, 0.25f, 0.25f}, step},
        {"a spike", {1e-3f, -2e-3f, 1000, 0, 3e-2f}, step},
        {"negatives", {-3, 1.5f, -0.75f, -3}, step},
        {"a head of normals", head, step},
        {"too small for a scale", {1e-42f, -1e-43f}, zero},
        {"an infinity", {1, INFINITY, 2}, not_a_number},
        {"a NaN", {NAN, 1}, not_a_number},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t n = c.x.size();
        std::vector<std::int16_t> codes(n + 1, 7);
        const float s = vt::quantize_kv(c.x.data(), n, codes.data());
        EXPECT_EQ(codes[n], 7);  // nothing written past the values
        if (c.scale != step) {
            EXPECT_TRUE(c.scale == zero ? s == 0 : std::isnan(s)) << s;
            for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(codes[i], 0) << i;
            continue;
        }
        float largest = 0;
        for (float v : c.x) largest = std::max(largest, std::fabs(v));
        EXPECT_EQ(s, largest / 32767);
        for (std::size_t i = 0; i < n; ++i) {
            // The nearest step (ties to even): within half a step, beyond the
            // quotient's own rounding; the largest magnitude maps to ±32767.
            EXPECT_EQ(codes[i], std::nearbyint(c.x[i] / s)) << i;
            EXPECT_LE(std::fabs(double(c.x[i]) - double(codes[i]) * s), s * (0.5 + 0x1p-9)) << i;
            if (std::fabs(c.x[i]) == largest) {
                EXPECT_EQ(std::abs(int(codes[i])), 32767) << i;
            }
        }
    }
    // Ties go to even (s = 1 here).
    const float ties[] = {32767, 0.5f, 1.5f, 2.5f, -2.5f, 32766.5f};
    std::int16_t tie_codes[6];
    ASSERT_EQ(vt::quantize_kv(ties, 6, tie_codes), 1.0f);
    EXPECT_EQ(std::vector<std::int16_t>(tie_codes, tie_codes + 6),
              (std::vector<std::int16_t>{32767, 0, 2, 2, -2, 32766}));
}

// The codes four or eight at a time must be the one-at-a-time steps' to the
// bit: every length around the vector widths, with an edge value at each
// place in turn (the lanes and the tail), against those steps written out.
TEST(Ops, CacheCodesOfEveryLengthAndPlaceAreTheOneAtATimeSteps) {
    const auto one_at_a_time = [](const std::vector<float>& x, std::vector<std::int16_t>& codes) {
        float largest = 0.0f;
        bool finite = true;
        for (const float v : x) {
            finite &= std::fabs(v) <= FLT_MAX;
            largest = std::max(largest, std::fabs(v));
        }
        const float s = largest / 32767.0f;
        codes.assign(x.size(), 0);
        if (!finite) return std::nanf("");
        if (s == 0.0f) return 0.0f;
        for (std::size_t i = 0; i < x.size(); ++i)
            codes[i] = std::int16_t(std::clamp((x[i] / s + 12582912.0f) - 12582912.0f, -32767.0f, 32767.0f));
        return s;
    };
    const struct {
        const char* what;
        float value;
    } edges[] = {
        {"the largest", 3.0f},
        {"a negative largest", -3.0f},
        {"a tie after scaling", 2.5f * 3.0f / 32767},
        {"negative zero", -0.0f},
        {"a subnormal spike", 1e-39f},
        {"the largest float", FLT_MAX},
        {"NaN", NAN},
        {"an infinity", -INFINITY},
    };
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> ud(-1.0f, 1.0f);
    for (const std::size_t n : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 31u, 64u, 128u, 131u}) {
        std::vector<float> base(n);
        for (auto& v : base) v = ud(rng);
        // All subnormal too: a subnormal scale, whose quotients the clamp holds.
        std::vector<float> tiny(n);
        for (auto& v : tiny) v = ud(rng) * 1e-40f;
        for (const auto* from : {&base, &tiny}) {
            for (const auto& e : edges) {
                for (std::size_t at = 0; at < n; ++at) {
                    SCOPED_TRACE(std::string(e.what) + ", length " + std::to_string(n) + ", at " + std::to_string(at) +
                                 (from == &tiny ? ", subnormal" : ""));
                    std::vector<float> x = *from;
                    x[at] = e.value;
                    std::vector<std::int16_t> want, got(n + 1, 7);
                    const float s = vt::quantize_kv(x.data(), n, got.data());
                    const float want_s = one_at_a_time(x, want);
                    ASSERT_EQ(std::memcmp(&s, &want_s, sizeof s), 0) << s << " vs " << want_s;
                    ASSERT_EQ(got[n], 7);  // nothing written past the values
                    got.pop_back();
                    ASSERT_EQ(got, want);
                }
            }
        }
    }
}

namespace {

// One query's attention over rows 0 … n − 1 of keys and values (row u of
// both at offset at(u)), in double.
template <class At>
std::vector<double> plain_attention(const float* q, std::size_t d, std::size_t n, const float* k, const float* v,
                                    At at) {
    std::vector<double> p(n), o(d, 0.0);
    double mx = -1e300, z = 0;
    for (std::size_t u = 0; u < n; ++u) {
        double s = 0;
        for (std::size_t i = 0; i < d; ++i) s += double(q[i]) * k[at(u) + i];
        mx = std::max(mx, p[u] = s / std::sqrt(double(d)));
    }
    for (auto& e : p) z += (e = std::exp(e - mx));
    for (std::size_t u = 0; u < n; ++u)
        for (std::size_t i = 0; i < d; ++i) o[i] += p[u] / z * v[at(u) + i];
    return o;
}

// How far attention over codes may come from attention over the values they
// round: each score moves by at most e = |q|₁ · key scale / 2 / √d, which
// moves the weights by factors within e^(±2e), and each value by at most half
// its scale.
double rounding_bound(const float* q, std::size_t d, double key_scale, double value_scale, double largest_value) {
    double q1 = 0;
    for (std::size_t i = 0; i < d; ++i) q1 += std::fabs(q[i]);
    const double e = q1 * key_scale / 2 / std::sqrt(double(d));
    return std::expm1(2 * e) * largest_value + value_scale / 2;
}

// capacity × heads rows of d normal values (in whichever layout the caller
// reads them): the values, their codes and scales, and the codes widened back.
struct CodedCache {
    std::vector<float> k, v, k_back, v_back, k_scale, v_scale;
    std::vector<std::int16_t> k_codes, v_codes;

    CodedCache(std::size_t capacity, std::size_t heads, std::size_t d, std::mt19937& rng)
        : k(capacity * heads * d),
          v(k.size()),
          k_back(k.size()),
          v_back(k.size()),
          k_scale(capacity * heads),
          v_scale(k_scale.size()),
          k_codes(k.size()),
          v_codes(k.size()) {
        std::normal_distribution<float> nd;
        for (auto* a : {&k, &v})
            for (auto& e : *a) e = nd(rng);
        for (std::size_t r = 0; r < capacity * heads; ++r) code(r, d);
    }
    // Row r (d values at r · d) of both sides coded again from the floats.
    void code(std::size_t r, std::size_t d) {
        k_scale[r] = vt::quantize_kv(&k[r * d], d, &k_codes[r * d]);
        v_scale[r] = vt::quantize_kv(&v[r * d], d, &v_codes[r * d]);
        for (std::size_t i = r * d; i < (r + 1) * d; ++i) {
            k_back[i] = float(k_codes[i]) * k_scale[r];
            v_back[i] = float(v_codes[i]) * v_scale[r];
        }
    }
    vt::KvCodes keys() { return {k_codes.data(), k_scale.data()}; }
    vt::KvCodes values() { return {v_codes.data(), v_scale.data()}; }
    // rounding_bound for query q over this cache.
    double bound(const float* q, std::size_t d) const {
        const auto largest = [](const std::vector<float>& a) {
            double m = 0;
            for (float e : a) m = std::max(m, double(std::fabs(e)));
            return m;
        };
        return rounding_bound(q, d, largest(k_scale), largest(v_scale), largest(v));
    }
};

}  // namespace

TEST(Ops, CausalGroupedAttentionOverTheCodesMatchesNaive) {
    const vt::AttentionShape sh{4, 2, 16};
    const std::size_t d = sh.head_dim, row = sh.kv_heads * d;
    // A short batch, and one token over a long cache.
    for (const auto& [pos0, len] : {std::pair<std::size_t, std::size_t>{3, 5}, {700, 1}}) {
        SCOPED_TRACE(pos0);
        const std::size_t total = pos0 + len;
        std::mt19937 rng(1);
        std::normal_distribution<float> nd;
        std::vector<float> q(len * sh.heads * d);
        for (auto& e : q) e = nd(rng);
        CodedCache cache(total, sh.kv_heads, d, rng);
        std::vector<float> out(q.size());
        vt::ThreadPool pool(3);
        vt::attention(q.data(), len, pos0, cache.keys(), cache.values(), sh, out.data(), pool);
        for (std::size_t t = 0; t < len; ++t) {
            for (std::size_t h = 0; h < sh.heads; ++h) {
                const std::size_t j = h / 2, n = pos0 + t + 1;
                const float* qh = &q[(t * sh.heads + h) * d];
                const auto at = [&](std::size_t u) { return u * row + j * d; };
                // The softmax over the values as stored, and over the values the codes round.
                const auto stored = plain_attention(qh, d, n, cache.k_back.data(), cache.v_back.data(), at);
                const auto exact = plain_attention(qh, d, n, cache.k.data(), cache.v.data(), at);
                const double bound = cache.bound(qh, d);
                for (std::size_t i = 0; i < d; ++i) {
                    ASSERT_NEAR(out[(t * sh.heads + h) * d + i], stored[i], 1e-5) << t << " " << h;
                    ASSERT_NEAR(out[(t * sh.heads + h) * d + i], exact[i], bound + 1e-5) << t << " " << h;
                }
            }
        }

        // A head-major cache with room for more positions gives the same bits.
        const std::size_t cap = total + 3;
        std::vector<std::int16_t> kh(sh.kv_heads * cap * d, 99), vh(kh.size(), 99);
        std::vector<float> khs(sh.kv_heads * cap, NAN), vhs(khs.size(), NAN);
        for (std::size_t u = 0; u < total; ++u) {
            for (std::size_t j = 0; j < sh.kv_heads; ++j) {
                std::copy_n(&cache.k_codes[u * row + j * d], d, &kh[(j * cap + u) * d]);
                std::copy_n(&cache.v_codes[u * row + j * d], d, &vh[(j * cap + u) * d]);
                khs[j * cap + u] = cache.k_scale[u * sh.kv_heads + j];
                vhs[j * cap + u] = cache.v_scale[u * sh.kv_heads + j];
            }
        }
        const vt::AttentionShape head_major{sh.heads, sh.kv_heads, d, cap * d, d};
        std::vector<float> out_hm(q.size());
        vt::attention(q.data(), len, pos0, {kh.data(), khs.data()}, {vh.data(), vhs.data()}, head_major, out_hm.data(),
                      pool);
        EXPECT_EQ(0, std::memcmp(out.data(), out_hm.data(), out.size() * sizeof(float)));
    }
}

TEST(Ops, PromptAttentionRowsAreTheSameWhateverTheBatchOnEveryKernelSet) {
    // A head width that is no multiple of the wider tiles, and a prompt long
    // enough for several runs of queries and blocks of positions, and for
    // shorter runs over the whole cache than over its first rows.
    const vt::AttentionShape sh{6, 2, 24};
    const std::size_t d = sh.head_dim, row = sh.kv_heads * d, total = 1400, cut = 37;
    std::mt19937 rng(3);
    std::normal_distribution<float> nd;
    std::vector<float> q(total * sh.heads * d);
    for (auto& e : q) e = nd(rng);
    CodedCache cache(total, sh.kv_heads, d, rng);
    vt::ThreadPool pool(3);
    for (const char* want : kSetNames) {
        const KernelsInUse use(want);
        SCOPED_TRACE(std::string(want) + " ran as " + vd::kernels().name);
        std::vector<float> whole(q.size()), split(q.size());
        vt::attention(q.data(), total, 0, cache.keys(), cache.values(), sh, whole.data(), pool);
        vt::attention(q.data(), cut, 0, cache.keys(), cache.values(), sh, split.data(), pool);
        const std::size_t at = cut * sh.heads * d;
        vt::attention(q.data() + at, total - cut, cut, cache.keys(), cache.values(), sh, split.data() + at, pool);
        EXPECT_EQ(0, std::memcmp(whole.data(), split.data(), whole.size() * sizeof(float)));
        for (const std::size_t t : {std::size_t(0), cut - 1, cut, std::size_t(300), total - 1}) {
            for (std::size_t h = 0; h < sh.heads; ++h) {
                const std::size_t j = h / (sh.heads / sh.kv_heads);
                const float* qh = &q[(t * sh.heads + h) * d];
                const auto stored = plain_attention(qh, d, t + 1, cache.k_back.data(), cache.v_back.data(),
                                                    [&](std::size_t u) { return u * row + j * d; });
                for (std::size_t i = 0; i < d; ++i)
                    ASSERT_NEAR(whole[(t * sh.heads + h) * d + i], stored[i], 1e-5) << t << " " << h;
            }
        }
    }
}

TEST(Ops, AttentionStepsNormRotateCodeAndAttendAsOneAtATime) {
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
        const CodedCache before(cap, kv, d, rng);
        const auto q = normal(len * heads * d), k = normal(len * kv * d), v = normal(len * kv * d);
        std::vector<float> cs(len * half), sn(len * half);
        for (std::size_t t = 0; t < len; ++t) vt::rope_angles(pos0 + t, d, 10000.0f, &cs[t * half], &sn[t * half]);
        const vt::HeadNorms norms{qw.data(), kw.data(), 1e-6f, cs.data(), sn.data()};
        CodedCache cache = before;
        std::vector<float> out(q.size());
        vt::attention_step(q.data(), k.data(), v.data(), len, pos0, cache.keys(), cache.values(), sh, norms, out.data(),
                           pool);

        // The new keys are normed, rotated and coded into the cache, the values coded.
        CodedCache want = before;
        for (std::size_t t = 0; t < len; ++t) {
            for (std::size_t j = 0; j < kv; ++j) {
                const std::size_t r = j * cap + pos0 + t;
                float* key = &want.k[r * d];
                std::copy_n(&k[(t * kv + j) * d], d, key);
                vt::rms_norm(key, key, kw.data(), d, 1e-6f);
                vt::apply_rope(key, d, &cs[t * half], &sn[t * half]);
                std::copy_n(&v[(t * kv + j) * d], d, &want.v[r * d]);
                want.code(r, d);
            }
        }
        EXPECT_EQ(cache.k_codes, want.k_codes);
        EXPECT_EQ(cache.v_codes, want.v_codes);
        EXPECT_EQ(cache.k_scale, want.k_scale);
        EXPECT_EQ(cache.v_scale, want.v_scale);
        // Against a plain softmax over the cache as written, and over the values its codes round.
        for (std::size_t t = 0; t < len; ++t) {
            for (std::size_t hd = 0; hd < heads; ++hd) {
                std::vector<float> qh(q.begin() + long((t * heads + hd) * d),
                                      q.begin() + long((t * heads + hd + 1) * d));
                vt::rms_norm(qh.data(), qh.data(), qw.data(), d, 1e-6f);
                vt::apply_rope(qh.data(), d, &cs[t * half], &sn[t * half]);
                const std::size_t j = hd / (heads / kv), n = pos0 + t + 1;
                const auto at = [&](std::size_t u) { return (j * cap + u) * d; };
                const auto stored = plain_attention(qh.data(), d, n, want.k_back.data(), want.v_back.data(), at);
                const auto exact = plain_attention(qh.data(), d, n, want.k.data(), want.v.data(), at);
                const double bound = want.bound(qh.data(), d);
                for (std::size_t i = 0; i < d; ++i) {
                    ASSERT_NEAR(out[(t * heads + hd) * d + i], stored[i], 1e-5) << t << " " << hd;
                    ASSERT_NEAR(out[(t * heads + hd) * d + i], exact[i], bound + 1e-5) << t << " " << hd;
                }
            }
        }
        // One token at a time gives every row and the cache to the bit.
        CodedCache stepwise = before;
        std::vector<float> one(q.size());
        for (std::size_t t = 0; t < len; ++t) {
            const vt::HeadNorms at_t{qw.data(), kw.data(), 1e-6f, &cs[t * half], &sn[t * half]};
            vt::attention_step(&q[t * heads * d], &k[t * kv * d], &v[t * kv * d], 1, pos0 + t, stepwise.keys(),
                               stepwise.values(), sh, at_t, &one[t * heads * d], pool);
        }
        EXPECT_EQ(0, std::memcmp(one.data(), out.data(), out.size() * sizeof(float)));
        EXPECT_EQ(stepwise.k_codes, cache.k_codes);
        EXPECT_EQ(stepwise.v_codes, cache.v_codes);
        EXPECT_EQ(stepwise.k_scale, cache.k_scale);
        EXPECT_EQ(stepwise.v_scale, cache.v_scale);
    }
}
