#include "velto/tensor/linalg.h"

#include "each_kernel.h"
#include "kernels.h"
#include "velto/platform/error.h"
#include "velto/tensor/ops.h"

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cmath>
#include <cstring>
#include <random>
#include <string_view>
#include <tuple>
#include <vector>

namespace vt = velto::tensor;
namespace vd = velto::tensor::detail;
using velto::tensor::testing::EachKernel;

namespace {

struct Q4Fixture {
    std::vector<std::uint8_t> codes;
    std::vector<std::byte> scales, biases;
    vt::QuantizedMatrix m;

    Q4Fixture(std::size_t rows, std::size_t cols, std::size_t gs, vt::DType st, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        codes.resize(rows * cols / 2);
        for (auto& c : codes) c = std::uint8_t(rng());
        const std::size_t n = rows * cols / gs, es = vt::dtype_size(st);
        scales.resize(n * es);
        biases.resize(n * es);
        for (std::size_t i = 0; i < n; ++i) {
            store(st, scales.data() + i * es, u(rng) * 0.1f);
            store(st, biases.data() + i * es, u(rng) * 0.5f);
        }
        m.rows = rows;
        m.cols = cols;
        m.group_size = gs;
        m.codes = codes.data();
        m.scale_dtype = st;
        m.scales = scales.data();
        m.biases = biases.data();
    }
    static void store(vt::DType t, std::byte* p, float v) {
        if (t == vt::DType::F32) {
            std::memcpy(p, &v, 4);
        } else {
            const std::uint16_t h = t == vt::DType::BF16 ? vt::f32_to_bf16(v) : vt::f32_to_f16(v);
            std::memcpy(p, &h, 2);
        }
    }
};

std::vector<float> random_vec(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d;
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// y = x · Wᵀ in double from explicit rows, with the scale of each sum for the tolerance.
void reference(const std::vector<std::vector<float>>& w, const float* x, std::size_t m, std::size_t k,
               std::vector<double>& y, std::vector<double>& mag) {
    y.assign(m * w.size(), 0.0);
    mag.assign(m * w.size(), 0.0);
    for (std::size_t t = 0; t < m; ++t) {
        for (std::size_t r = 0; r < w.size(); ++r) {
            for (std::size_t c = 0; c < k; ++c) {
                y[t * w.size() + r] += double(w[r][c]) * x[t * k + c];
                mag[t * w.size() + r] += std::fabs(double(w[r][c]) * x[t * k + c]);
            }
        }
    }
}

}  // namespace

TEST_P(EachKernel, QuantisedProductsMatchDequantisedReference) {
    vt::ThreadPool pool(3);
    struct Shape {
        std::size_t rows, cols, gs;
        vt::DType st;
    };
    // The 300-row shape spans several blocks of weight rows; widths of 16
    // blocks or more (18: a remainder too) exercise the kernels that take
    // scales or biases a batch at a time.
    for (const Shape s :
         {Shape{37, 256, 64, vt::DType::BF16}, Shape{64, 384, 128, vt::DType::F16}, Shape{5, 64, 64, vt::DType::F32},
          Shape{300, 128, 64, vt::DType::BF16}, Shape{9, 1152, 64, vt::DType::BF16}, Shape{6, 1024, 64, vt::DType::F16},
          Shape{7, 1152, 64, vt::DType::F32}}) {
        SCOPED_TRACE(s.rows * 1000 + s.cols);
        Q4Fixture q(s.rows, s.cols, s.gs, s.st, unsigned(s.rows));
        std::vector<std::vector<float>> w(s.rows, std::vector<float>(s.cols));
        for (std::size_t r = 0; r < s.rows; ++r) q.m.dequantize_row(r, w[r].data());
        for (std::size_t m : {1u, 3u, 5u, 33u, 70u}) {
            const auto x = random_vec(m * s.cols, unsigned(m));
            std::vector<double> ref, mag;
            reference(w, x.data(), m, s.cols, ref, mag);
            std::vector<float> y(m * s.rows, NAN);
            vt::matmul(q.m, x.data(), m, s.cols, y.data(), s.rows, pool);
            for (std::size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], ref[i], 1e-5 * mag[i] + 1e-6) << i;
            // Matrices sharing one input in one pass give what each gives alone.
            std::vector<float> y2(m * s.rows, NAN), y3(m * s.rows, NAN);
            const vt::QuantizedMatrix* both[2] = {&q.m, &q.m};
            float* outs[2] = {y2.data(), y3.data()};
            vt::matmul(both, x.data(), m, s.cols, outs, pool);
            ASSERT_EQ(0, std::memcmp(y2.data(), y.data(), y.size() * 4));
            ASSERT_EQ(0, std::memcmp(y3.data(), y.data(), y.size() * 4));
            if (m == 1) {
                std::vector<float> yv(s.rows, NAN);
                vt::matvec(q.m, x.data(), yv.data(), pool);
                // The vector path reads x as 16-bit integers with a scale per 64 columns.
                for (std::size_t i = 0; i < yv.size(); ++i) ASSERT_NEAR(yv[i], ref[i], 2e-4 * mag[i] + 1e-6) << i;
            } else {
                // Several vectors in one pass: each exactly as matvec gives it alone.
                std::vector<float> rows_y(m * s.rows, NAN), alone(s.rows);
                const vt::QuantizedMatrix* one_matrix[1] = {&q.m};
                float* rows_out[1] = {rows_y.data()};
                vt::matvec_rows(one_matrix, x.data(), m, s.cols, rows_out, pool);
                for (std::size_t t = 0; t < m; ++t) {
                    vt::matvec(q.m, x.data() + t * s.cols, alone.data(), pool);
                    for (std::size_t i = 0; i < s.rows; ++i)
                        ASSERT_EQ(alone[i], rows_y[t * s.rows + i]) << "vector " << t << " row " << i;
                }
            }
            // Each row of a batch is computed exactly as it would be alone.
            std::vector<float> one(s.rows);
            const std::size_t t = m - 1;
            vt::matmul(q.m, x.data() + t * s.cols, 1, s.cols, one.data(), s.rows, pool);
            ASSERT_EQ(0, std::memcmp(one.data(), y.data() + t * s.rows, s.rows * 4));
        }
    }
}

// The gated feed-forward unit in one pass: the products to the bit, each
// token's rows gated as silu_mul gates them; shapes that do not pair fail.
TEST_P(EachKernel, GatedProductsAreTheProductsGated) {
    vt::ThreadPool pool(3);
    struct Shape {
        std::size_t rows, cols;
    };
    // Runs of rows off the kernels' groups of four and past one task's share.
    for (const Shape s : {Shape{37, 256}, Shape{300, 128}, Shape{6, 1152}}) {
        SCOPED_TRACE(s.rows * 1000 + s.cols);
        Q4Fixture gate(s.rows, s.cols, 64, vt::DType::BF16, unsigned(s.rows)),
            up(s.rows, s.cols, 64, vt::DType::BF16, unsigned(s.rows + 7));
        for (std::size_t m : {1u, 3u, 6u}) {
            SCOPED_TRACE(m);
            const auto x = random_vec(m * s.cols, unsigned(m + 40));
            std::vector<float> g(m * s.rows, NAN), u(m * s.rows, NAN), g_ref(m * s.rows), u_ref(m * s.rows);
            const vt::QuantizedMatrix* ws[2] = {&gate.m, &up.m};
            float* ys[2] = {g_ref.data(), u_ref.data()};
            vt::matvec_rows(ws, x.data(), m, s.cols, ys, pool);
            vt::silu_mul(g_ref.data(), u_ref.data(), g_ref.size());
            vt::matvec_gated(gate.m, up.m, x.data(), m, s.cols, g.data(), u.data(), pool);
            ASSERT_EQ(0, std::memcmp(u.data(), u_ref.data(), u.size() * 4));
            ASSERT_EQ(0, std::memcmp(g.data(), g_ref.data(), g.size() * 4));
        }
    }
    Q4Fixture a(8, 128, 64, vt::DType::BF16, 1), b(16, 128, 64, vt::DType::BF16, 2), c(8, 256, 64, vt::DType::BF16, 3);
    const auto x = random_vec(256, 1);
    std::vector<float> g(16), u(16);
    EXPECT_THROW(vt::matvec_gated(a.m, b.m, x.data(), 1, 128, g.data(), u.data(), pool),
                 velto::platform::PlatformException);
    EXPECT_THROW(vt::matvec_gated(a.m, c.m, x.data(), 1, 256, g.data(), u.data(), pool),
                 velto::platform::PlatformException);
}

// What the byte products compute, in double: x rounded to bytes as `how`
// says, times the codes, plus the biases against the group sums (of the
// rounded values or of x). bound[i] is the rounding's worst case against x itself.
struct ByteModel {
    std::vector<double> y, bound;
};
ByteModel byte_model(const Q4Fixture& q, const float* x, std::size_t m, vt::ByteRounding how) {
    const vt::QuantizedMatrix& w = q.m;
    const std::size_t k = w.cols, groups = k / w.group_size, n = how.columns;
    ByteModel out{std::vector<double>(m * w.rows), std::vector<double>(m * w.rows)};
    for (std::size_t t = 0; t < m; ++t) {
        const float* xt = x + t * k;
        std::vector<double> xr(k), step(k);
        for (std::size_t b = 0; b < k / n; ++b) {
            float mx = 0;
            for (std::size_t c = n * b; c < n * b + n; ++c) mx = std::max(mx, std::fabs(xt[c]));
            const float inv = mx > 0 ? 127.0f / mx : 0.0f;
            for (std::size_t c = n * b; c < n * b + n; ++c) {
                xr[c] = double(std::lrint(xt[c] * inv)) * double(mx / 127.0f);
                step[c] = mx / 254.0;
            }
        }
        for (std::size_t r = 0; r < w.rows; ++r) {
            double y = 0, bound = 0;
            for (std::size_t c = 0; c < k; ++c) {
                const std::size_t g = r * groups + c / w.group_size;
                const double code = double((q.codes[(r * k + c) / 2] >> (4 * (c & 1))) & 15u);
                const double scale = vt::load_float(w.scale_dtype, w.scales, g),
                             bias = vt::load_float(w.scale_dtype, w.biases, g);
                y += scale * code * xr[c] + bias * (how.rounded_sums ? xr[c] : double(xt[c]));
                bound += std::fabs(scale * code + (how.rounded_sums ? bias : 0.0)) * step[c];
            }
            out.y[t * w.rows + r] = y;
            out.bound[t * w.rows + r] = bound;
        }
    }
    return out;
}

// The byte products of the table in use against their rounding model; the
// results of every shape go to `results`, to be compared with another table's.
void check_byte_products(std::vector<std::vector<float>>* results = nullptr) {
    vt::ThreadPool pool(3);
    const vd::KernelTable& kt = vd::kernels();
    struct Shape {
        std::size_t rows, cols, gs;
        vt::DType st;
    };
    // Rows off the panel sizes (8, 16) and past one task's block; widths of
    // an odd number of 64-column blocks; groups of 64 and 128; every scale type.
    for (const Shape s :
         {Shape{37, 256, 64, vt::DType::BF16}, Shape{5, 384, 128, vt::DType::F16}, Shape{300, 128, 64, vt::DType::F32},
          Shape{16, 1152, 64, vt::DType::BF16}, Shape{9, 320, 64, vt::DType::F16}}) {
        SCOPED_TRACE(s.rows * 1000 + s.cols);
        Q4Fixture q(s.rows, s.cols, s.gs, s.st, unsigned(s.rows + 1));
        // The tiles take BF16 and F16 scales only; elsewhere the exact products run.
        const bool bytes = kt.q4_int8 && (!kt.amx || s.st == vt::DType::F32);
        std::vector<std::vector<float>> w(s.rows, std::vector<float>(s.cols));
        for (std::size_t r = 0; r < s.rows; ++r) q.m.dequantize_row(r, w[r].data());
        // Token counts around the kernels' runs of 4 and 12 rows.
        for (std::size_t m : {1u, 3u, 13u, 29u}) {
            SCOPED_TRACE(m);
            auto x = random_vec(m * s.cols, unsigned(m + 100));
            x[0] = 0;  // a zero, and a block of zeros: scale 0
            if (m > 1) std::fill(x.begin() + long(s.cols), x.begin() + long(s.cols + 64), 0.0f);
            std::vector<double> ref, mag;
            reference(w, x.data(), m, s.cols, ref, mag);
            const ByteModel model = byte_model(q, x.data(), m, vt::byte_rounding());
            // Rows ldy apart with room after each: nothing is written there.
            const std::size_t ldy = s.rows + 3;
            std::vector<float> y(m * ldy, NAN), exact(m * ldy, NAN);
            vt::matmul(q.m, x.data(), m, s.cols, y.data(), ldy, pool, vt::Activations::bytes);
            vt::matmul(q.m, x.data(), m, s.cols, exact.data(), ldy, pool);
            for (std::size_t t = 0; t < m; ++t) {
                for (std::size_t r = 0; r < s.rows; ++r) {
                    const std::size_t i = t * s.rows + r;
                    const float got = y[t * ldy + r];
                    ASSERT_NEAR(got, ref[i], model.bound[i] + 1e-5 * mag[i] + 1e-6) << t << " " << r;
                    if (bytes) ASSERT_NEAR(got, model.y[i], 1e-5 * mag[i] + 1e-6) << t << " " << r;
                    else ASSERT_EQ(got, exact[t * ldy + r]);
                }
                for (std::size_t r = s.rows; r < ldy; ++r) ASSERT_TRUE(std::isnan(y[t * ldy + r]));
            }
            // Several matrices in one pass, and one row alone, give the batch's bits.
            std::vector<float> y2(m * s.rows), y3(m * s.rows), one(s.rows);
            const vt::QuantizedMatrix* both[2] = {&q.m, &q.m};
            float* outs[2] = {y2.data(), y3.data()};
            vt::matmul(both, x.data(), m, s.cols, outs, pool, vt::Activations::bytes);
            const std::size_t last = m - 1;
            vt::matmul(q.m, x.data() + last * s.cols, 1, s.cols, one.data(), s.rows, pool, vt::Activations::bytes);
            for (std::size_t t = 0; t < m; ++t) {
                ASSERT_EQ(0, std::memcmp(y2.data() + t * s.rows, y.data() + t * ldy, s.rows * 4));
                ASSERT_EQ(0, std::memcmp(y3.data() + t * s.rows, y.data() + t * ldy, s.rows * 4));
            }
            ASSERT_EQ(0, std::memcmp(one.data(), y.data() + last * ldy, s.rows * 4));
            if (results) results->push_back(std::move(y));
        }
    }
}

// Every rounding the precision bench compares, the default last.
void check_each_byte_rounding(std::vector<std::vector<float>>* results = nullptr) {
    for (const vt::ByteRounding how :
         {vt::ByteRounding{64, false}, vt::ByteRounding{64, true}, vt::ByteRounding{32, false}, vt::ByteRounding{}}) {
        SCOPED_TRACE(how.columns + how.rounded_sums);
        vt::set_byte_rounding(how);
        check_byte_products(results);
    }
    EXPECT_THROW(vt::set_byte_rounding({16, true}), velto::platform::PlatformException);
    const vt::ByteRounding now = vt::byte_rounding();
    EXPECT_EQ(now.columns, 32u);
    EXPECT_TRUE(now.rounded_sums);
}

TEST_P(EachKernel, ByteProductsMatchTheirRoundingAndStayWithinItsBound) { check_each_byte_rounding(); }

// AVX-512 without VNNI multiplies bytes another way; its sums are exact, so
// its results are the VNNI kernel's to the bit.
TEST(ByteProducts, Avx512WithoutVnniMatchesTheRoundingAndTheVnniKernel) {
    const vd::KernelTable& wide = vd::kernels_for("avx512");
    if (std::strcmp(wide.name, "avx512") != 0) GTEST_SKIP() << "no AVX-512 here";
    const vd::KernelTable& plain = vd::kernels_for("avx512-novnni");
    ASSERT_NE(plain.q4_int8, nullptr);
    EXPECT_STREQ(plain.q4_int8->name, "maddubs512");
    std::vector<std::vector<float>> without, with;
    vd::set_kernels(&plain);
    check_each_byte_rounding(&without);
    if (std::strcmp(wide.q4_int8->name, "vnni") == 0) {
        vd::set_kernels(&wide);
        check_each_byte_rounding(&with);
    } else {
        with = without;  // this CPU has no VNNI: the plain kernel is the set's own
    }
    vd::set_kernels(nullptr);
    ASSERT_EQ(with.size(), without.size());
    for (std::size_t i = 0; i < with.size(); ++i) {
        ASSERT_EQ(with[i].size(), without[i].size());
        EXPECT_EQ(0, std::memcmp(with[i].data(), without[i].data(), with[i].size() * 4)) << "shape " << i;
    }
}

// CPUID leaf 7, sub-leaf 1: EAX bit 4 (the compilers' feature strings for it differ).
namespace byte_vnni {
bool cpu_has_it() {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 1, &a, &b, &c, &d) && (a >> 4 & 1u);
#else
    return false;
#endif
}
}  // namespace byte_vnni

// AVX-VNNI adds the same products in 32 bits where AVX2 adds pairs in 16:
// both sums are exact, so the results are the AVX2 kernel's to the bit.
TEST(ByteProducts, AvxVnniMatchesTheRoundingAndTheAvx2Kernel) {
    const vd::Q4Int8Kernels* vnni = vd::avxvnni_q4_int8_kernels();
    if (!vnni) GTEST_SKIP() << "no AVX-VNNI byte products in this build";
    if (!byte_vnni::cpu_has_it()) GTEST_SKIP() << "the CPU lacks AVX-VNNI";
    const vd::KernelTable& avx2 = vd::kernels_for("avx2");
    ASSERT_STREQ(avx2.name, "avx2");
    ASSERT_NE(avx2.q4_int8, nullptr);
    vd::KernelTable with = avx2;
    with.q4_int8 = vnni;
    std::vector<std::vector<float>> without, with_vnni;
    vd::set_kernels(&avx2);
    check_each_byte_rounding(&without);
    vd::set_kernels(&with);
    check_each_byte_rounding(&with_vnni);
    vd::set_kernels(nullptr);
    ASSERT_EQ(with_vnni.size(), without.size());
    for (std::size_t i = 0; i < without.size(); ++i) {
        ASSERT_EQ(with_vnni[i].size(), without[i].size());
        EXPECT_EQ(0, std::memcmp(with_vnni[i].data(), without[i].data(), without[i].size() * 4)) << "shape " << i;
    }
}

// The largest sums the kernels meet: every code 15 against bytes of ±127,
// where 16-bit sums of more than 32 columns would overflow. Each panel row
// and token is exact in double, and both kernels give the same bits.
TEST(ByteProducts, LargestSumsStayExact) {
    std::vector<const vd::Q4Int8Kernels*> sets{&*vd::kernels_for("avx2").q4_int8};
    if (std::strcmp(vd::kernels_for("avx2").name, "avx2") != 0) GTEST_SKIP() << "no AVX2 here";
    if (vd::avxvnni_q4_int8_kernels() && byte_vnni::cpu_has_it()) sets.push_back(vd::avxvnni_q4_int8_kernels());
    constexpr std::size_t rows = 11, k = 192, gs = 64, tokens = 6;
    std::vector<std::uint8_t> codes(rows * k / 2, 0xFF);
    std::vector<float> scales(rows * k / gs), biases(rows * k / gs);
    for (std::size_t i = 0; i < scales.size(); ++i) {
        scales[i] = 0.5f + 0.25f * float(i % 5);
        biases[i] = -1.0f + 0.5f * float(i % 3);
    }
    const vd::Q4Rows w{codes.data(), k / 2, scales.data(), biases.data(), vd::kF32, k / gs, gs};
    for (const std::size_t cols : {32u, 64u}) {
        SCOPED_TRACE(cols);
        // Token t: bytes of +127 or -127 by the stretch of columns, scale 2^-t.
        std::vector<std::int8_t> q(tokens * k);
        std::vector<float> xs(tokens * k / cols), gsum(tokens * k / gs);
        for (std::size_t t = 0; t < tokens; ++t) {
            for (std::size_t c = 0; c < k; ++c) q[t * k + c] = (c / cols + t) % 2 ? -127 : 127;
            for (std::size_t b = 0; b < k / cols; ++b) xs[t * (k / cols) + b] = std::ldexp(1.0f, -int(t));
            for (std::size_t g = 0; g < k / gs; ++g) gsum[t * (k / gs) + g] = float(g + 1);
        }
        const vd::Q8Batch x{q.data(), xs.data(), gsum.data(), tokens, k, gs, cols};
        std::vector<std::vector<float>> results;
        for (const vd::Q4Int8Kernels* set : sets) {
            SCOPED_TRACE(set->name);
            const std::size_t panel = vd::q4_panel_bytes(set->panel_rows, k, gs);
            const std::size_t n_panels = (rows + set->panel_rows - 1) / set->panel_rows;
            // Panels start on a cache line, as the library's scratch does.
            std::vector<std::uint8_t> buffer(n_panels * panel + 64);
            std::uint8_t* packed = buffer.data() + (64 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 64) % 64;
            for (std::size_t p = 0; p < n_panels; ++p)
                set->pack_panel(w, p * set->panel_rows, std::min(set->panel_rows, rows - p * set->panel_rows),
                                packed + p * panel);
            std::vector<float> y(tokens * rows);
            set->product(packed, n_panels, rows, x, y.data(), rows);
            for (std::size_t t = 0; t < tokens; ++t) {
                for (std::size_t r = 0; r < rows; ++r) {
                    double want = 0;
                    for (std::size_t c = 0; c < k; ++c)
                        want += 15.0 * q[t * k + c] * scales[r * (k / gs) + c / gs] * xs[t * (k / cols) + c / cols];
                    for (std::size_t g = 0; g < k / gs; ++g) want += biases[r * (k / gs) + g] * gsum[t * (k / gs) + g];
                    ASSERT_EQ(y[t * rows + r], float(want)) << t << " " << r;
                }
            }
            results.push_back(std::move(y));
        }
        for (const auto& y : results) EXPECT_EQ(0, std::memcmp(y.data(), results[0].data(), y.size() * 4));
    }
}

TEST_P(EachKernel, DenseProductsHandleRaggedShapes) {
    vt::ThreadPool pool(4);
    for (const auto& [n, k] : {std::pair<std::size_t, std::size_t>{29, 300}, {1, 7}, {64, 512}}) {
        const auto wf = random_vec(n * k, unsigned(n + k));
        std::vector<std::vector<float>> w(n);
        std::vector<std::uint16_t> wb(n * k);
        for (std::size_t r = 0; r < n; ++r) {
            w[r].assign(wf.begin() + long(r * k), wf.begin() + long((r + 1) * k));
            for (std::size_t c = 0; c < k; ++c) {
                wb[r * k + c] = vt::f32_to_bf16(w[r][c]);
            }
        }
        for (std::size_t m : {1u, 17u, 40u}) {
            const auto x = random_vec(m * k, 7);
            std::vector<double> ref, mag;
            reference(w, x.data(), m, k, ref, mag);
            std::vector<float> y(m * n, NAN);
            vt::matmul(vt::DenseMatrix::f32(wf.data(), n, k), x.data(), m, k, y.data(), n, pool);
            for (std::size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], ref[i], 1e-5 * mag[i] + 1e-6);
            std::vector<float> yv(n);
            vt::matvec(vt::DenseMatrix::f32(wf.data(), n, k), x.data(), yv.data(), pool);
            for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(yv[i], ref[i], 1e-5 * mag[i] + 1e-6);
            // BF16 storage: compare against the rounded weights.
            const vt::DenseMatrix bm{n, k, k, vt::DType::BF16, wb.data()};
            vt::matmul(bm, x.data(), m, k, y.data(), n, pool);
            for (std::size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], ref[i], 1e-2 * mag[i] + 1e-6);
        }
    }
}

TEST_P(EachKernel, WeightedRowSumsMatchOneAxpyPerRow) {
    const vd::KernelTable& kt = vd::kernels();
    const vd::KernelTable& ref = vd::scalar_kernels();
    // Widths around the vector chunks, and a stride wider than the width.
    for (const auto& [rows, n, stride] : {std::tuple<std::size_t, std::size_t, std::size_t>{0, 128, 128},
                                          {1, 64, 64},
                                          {9, 128, 1024},
                                          {300, 100, 130},
                                          {5, 7, 7}}) {
        SCOPED_TRACE(rows * 10000 + n);
        const auto a = random_vec(rows + 1, unsigned(rows));
        const auto x = random_vec(rows * stride + n, unsigned(n));
        const auto start = random_vec(n, 3);
        std::vector<float> want = start, got = start;
        std::vector<double> mag(n);
        for (std::size_t i = 0; i < n; ++i) mag[i] = std::fabs(start[i]);
        for (std::size_t u = 0; u < rows; ++u) {
            ref.axpy(want.data(), a[u], x.data() + u * stride, n);
            for (std::size_t i = 0; i < n; ++i) mag[i] += std::fabs(double(a[u]) * x[u * stride + i]);
        }
        kt.axpy_rows(got.data(), a.data(), x.data(), rows, stride, n);
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(got[i], want[i], 1e-6 * mag[i] + 1e-7) << i;
    }
}

TEST_P(EachKernel, RowDotsMatchOneDotPerRow) {
    const vd::KernelTable& kt = vd::kernels();
    // Head-sized widths (held in registers), ragged ones, and row counts around groups of four.
    for (const auto& [rows, n, stride] : {std::tuple<std::size_t, std::size_t, std::size_t>{0, 128, 128},
                                          {7, 128, 1024},
                                          {9, 64, 80},
                                          {5, 100, 100},
                                          {3, 144, 144}}) {
        SCOPED_TRACE(rows * 10000 + n);
        const auto q = random_vec(n, unsigned(n));
        const auto x = random_vec(rows * stride + n, unsigned(rows));
        std::vector<float> got(rows + 1, NAN);
        kt.dot_rows(q.data(), x.data(), rows, stride, n, got.data());
        for (std::size_t u = 0; u < rows; ++u) {
            double want = 0, mag = 0;
            for (std::size_t i = 0; i < n; ++i) {
                want += double(q[i]) * x[u * stride + i];
                mag += std::fabs(double(q[i]) * x[u * stride + i]);
            }
            ASSERT_NEAR(got[u], want, 1e-6 * mag + 1e-7) << u;
        }
        EXPECT_TRUE(std::isnan(got[rows]));  // nothing written past the rows
    }
}

TEST_P(EachKernel, CodeRowKernelsAreTheFloatKernelsOverTheWidenedCodes) {
    const vd::KernelTable& kt = vd::kernels();
    // Widths around every set's vector chunks and tails, head-sized ones, a stride wider than the width.
    for (const auto& [rows, n, stride] : {std::tuple<std::size_t, std::size_t, std::size_t>{0, 128, 128},
                                          {1, 7, 7},
                                          {5, 17, 17},
                                          {6, 64, 64},
                                          {9, 128, 1024},
                                          {3, 100, 130},
                                          {4, 144, 144}}) {
        SCOPED_TRACE(rows * 10000 + n);
        std::mt19937 rng(unsigned(rows * 131 + n));
        std::uniform_int_distribution<int> code(-32767, 32767);
        std::vector<std::int16_t> c(rows * stride + n);
        std::vector<float> widened(c.size());
        for (std::size_t i = 0; i < c.size(); ++i) widened[i] = float(c[i] = std::int16_t(code(rng)));
        const auto q = random_vec(n, unsigned(n));
        const auto a = random_vec(rows + 1, unsigned(rows) + 2);
        const auto start = random_vec(n, 4);

        std::vector<float> got(rows + 1, NAN), want(rows + 1, NAN);
        kt.dot_rows_i16(q.data(), c.data(), rows, stride, n, got.data());
        kt.dot_rows(q.data(), widened.data(), rows, stride, n, want.data());
        EXPECT_EQ(0, std::memcmp(got.data(), want.data(), rows * sizeof(float)));
        EXPECT_TRUE(std::isnan(got[rows]));  // nothing written past the rows
        for (std::size_t u = 0; u < rows; ++u) {
            const float one = kt.dot_i16(q.data(), c.data() + u * stride, n);
            const float bits = kt.dot(q.data(), widened.data() + u * stride, n);
            ASSERT_EQ(0, std::memcmp(&one, &bits, sizeof(float))) << u;
        }
        std::vector<float> sum = start, sum_widened = start;
        kt.axpy_rows_i16(sum.data(), a.data(), c.data(), rows, stride, n);
        kt.axpy_rows(sum_widened.data(), a.data(), widened.data(), rows, stride, n);
        EXPECT_EQ(sum, sum_widened);
    }
}

TEST_P(EachKernel, Bf16MatrixProductsAreTheWidenedRowsProducts) {
    const vd::KernelTable& kt = vd::kernels();
    vt::ThreadPool pool(3);
    // Widths around every kernel's vector chunks and masked tails, the
    // decoder's 640, and a stride wider than the row.
    for (const auto& [cols, stride] : {std::pair<std::size_t, std::size_t>{1, 1},
                                       {7, 7},
                                       {8, 8},
                                       {15, 15},
                                       {16, 16},
                                       {17, 40},
                                       {31, 31},
                                       {33, 33},
                                       {47, 47},
                                       {640, 640},
                                       {1000, 1030}}) {
        SCOPED_TRACE(cols);
        const std::size_t rows = 21;
        const auto wf = random_vec(rows * stride, unsigned(cols));
        std::vector<std::uint16_t> wb(rows * stride);
        std::vector<float> widened(rows * stride);
        for (std::size_t i = 0; i < wb.size(); ++i) {
            wb[i] = vt::f32_to_bf16(wf[i]);
            widened[i] = vt::bf16_to_f32(wb[i]);
        }
        const auto x = random_vec(cols, unsigned(cols) + 1);
        const vt::DenseMatrix bm{rows, cols, stride, vt::DType::BF16, wb.data()};
        std::vector<float> y(rows, NAN), part(rows + 1, NAN);
        vt::matvec(bm, x.data(), y.data(), pool);
        vt::matvec_range(bm, x.data(), part.data(), 3, rows);
        for (std::size_t r = 0; r < rows; ++r) {
            double want = 0, mag = 0;
            for (std::size_t c = 0; c < cols; ++c) {
                want += double(widened[r * stride + c]) * x[c];
                mag += std::fabs(double(widened[r * stride + c]) * x[c]);
            }
            ASSERT_NEAR(y[r], want, 1e-6 * mag + 1e-7) << r;
            const float bits = kt.dot(widened.data() + r * stride, x.data(), cols);
            ASSERT_EQ(std::memcmp(&y[r], &bits, 4), 0) << r;
            if (r >= 3) {
                ASSERT_EQ(std::memcmp(&part[r], &bits, 4), 0) << r;
            }
        }
        // A range writes its rows only.
        EXPECT_TRUE(std::isnan(part[2]) && std::isnan(part[rows]));
    }
}

TEST_P(EachKernel, Int8RowProductsAreTheProductsOfTheirCodes) {
    for (std::size_t cols : {1u, 7u, 8u, 15u, 16u, 17u, 31u, 33u, 47u, 640u, 1000u}) {
        SCOPED_TRACE(cols);
        const std::size_t rows = 9;
        auto w = random_vec(rows * cols, unsigned(cols) + 5);
        std::fill(w.begin() + long(4 * cols), w.begin() + long(5 * cols), 0.0f);  // a row of zeros
        std::vector<std::int8_t> q(rows * cols);
        std::vector<float> scale(rows);
        vt::Int8RowMatrix::quantize(w.data(), rows, cols, q.data(), scale.data());
        for (std::size_t r = 0; r < rows; ++r) {
            float largest = 0;
            int code = 0;
            for (std::size_t c = 0; c < cols; ++c) {
                largest = std::max(largest, std::fabs(w[r * cols + c]));
                code = std::max(code, std::abs(int(q[r * cols + c])));
                // Each code is the nearest: off by at most half a step.
                ASSERT_LE(std::fabs(w[r * cols + c] - scale[r] * q[r * cols + c]), 0.5f * scale[r] * (1 + 1e-5f));
            }
            EXPECT_EQ(code, largest > 0 ? 127 : 0) << r;
            EXPECT_FLOAT_EQ(scale[r], largest > 0 ? largest / 127 : 1.0f) << r;
        }
        const auto x = random_vec(cols, unsigned(cols) + 6);
        const vt::Int8RowMatrix m{rows, cols, q.data(), scale.data()};
        std::vector<float> y(rows + 1, NAN);
        vt::matvec_range(m, x.data(), y.data(), 1, rows);
        EXPECT_TRUE(std::isnan(y[0]) && std::isnan(y[rows]));  // a range writes its rows only
        for (std::size_t r = 1; r < rows; ++r) {
            double want = 0, mag = 0;
            for (std::size_t c = 0; c < cols; ++c) {
                want += double(scale[r]) * q[r * cols + c] * x[c];
                mag += std::fabs(double(scale[r]) * q[r * cols + c] * x[c]);
            }
            ASSERT_NEAR(y[r], want, 1e-6 * mag + 1e-7) << r;
        }
    }
}

// Activation rows holding NaN, infinity or values near the float limit, in
// the one-token products (16-bit rounding), the byte products and the exact
// ones: a row not finite gives results that are not finite (NaN where it was
// rounded, never a finite guess), and a huge finite row is rounded like any
// other, its results near the float64 products (the weights are small enough
// that no product overflows, and positive, so that scale × code and bias
// cancel nowhere).
TEST_P(EachKernel, ActivationsNotFiniteOrHugeGiveResultsNotFiniteOrNearTheExact) {
    vt::ThreadPool pool(3);
    const std::size_t rows = 24, cols = 256;
    Q4Fixture q(rows, cols, 64, vt::DType::F32, 7);
    for (std::size_t i = 0; i < q.scales.size() / 4; ++i) {
        Q4Fixture::store(vt::DType::F32, q.scales.data() + 4 * i, 1e-4f * float(1 + i % 3));
        Q4Fixture::store(vt::DType::F32, q.biases.data() + 4 * i, 5e-4f);
    }
    std::vector<std::vector<float>> w(rows, std::vector<float>(cols));
    for (std::size_t r = 0; r < rows; ++r) q.m.dequantize_row(r, w[r].data());
    const float huge = 3e38f;
    struct Row {
        std::size_t col;
        float v;
        bool finite;
    };
    const Row cases[] = {{70, NAN, false}, {200, INFINITY, false}, {3, -INFINITY, false},
                         {0, huge, true},  {129, -huge, true},     {255, huge, true}};
    const std::size_t m = std::size(cases) + 1;  // and one that holds both signs of huge
    auto x = random_vec(m * cols, 11);
    for (std::size_t t = 0; t < std::size(cases); ++t) x[t * cols + cases[t].col] = cases[t].v;
    x[(m - 1) * cols + 5] = huge;
    x[(m - 1) * cols + 6] = -huge;
    x[(m - 1) * cols + 100] = -huge;
    std::vector<double> ref, mag;
    reference(w, x.data(), m, cols, ref, mag);
    const auto check = [&](const std::vector<float>& y, const char* path) {
        for (std::size_t t = 0; t < m; ++t) {
            const bool finite = t == m - 1 || cases[t].finite;
            for (std::size_t r = 0; r < rows; ++r) {
                const float got = y[t * rows + r];
                SCOPED_TRACE(testing::Message() << path << " row " << t << " output " << r);
                if (!finite) {
                    ASSERT_FALSE(std::isfinite(got));
                } else {
                    ASSERT_TRUE(std::isfinite(got));
                    ASSERT_NEAR(got, ref[t * rows + r], 1e-2 * mag[t * rows + r]);
                }
            }
        }
    };
    for (const vt::Activations a : {vt::Activations::exact, vt::Activations::bytes}) {
        std::vector<float> y(m * rows, 0.0f);
        vt::matmul(q.m, x.data(), m, cols, y.data(), rows, pool, a);
        check(y, a == vt::Activations::bytes ? "bytes" : "exact");
    }
    std::vector<float> one(m * rows, 0.0f), several(m * rows, 0.0f);
    for (std::size_t t = 0; t < m; ++t) vt::matvec(q.m, x.data() + t * cols, one.data() + t * rows, pool);
    check(one, "one token");
    const vt::QuantizedMatrix* ws[1] = {&q.m};
    float* ys[1] = {several.data()};
    vt::matvec_rows(ws, x.data(), m, cols, ys, pool);
    check(several, "tokens together");
}

TEST_P(EachKernel, WeightPassesAreTimedForEachNumberOfVectors) {
    vt::ThreadPool pool(2);
    Q4Fixture a(64, 256, 64, vt::DType::BF16, 1), b(32, 512, 128, vt::DType::F16, 2);
    const vt::QuantizedMatrix* ws[2] = {&a.m, &b.m};
    const std::vector<double> seconds = vt::weight_pass_seconds(ws, 5, pool);
    ASSERT_EQ(seconds.size(), 5u);
    for (const double s : seconds) {
        EXPECT_TRUE(std::isfinite(s));
        EXPECT_GT(s, 0.0);
    }
    EXPECT_TRUE(vt::weight_pass_seconds(ws, 0, pool).empty());
    EXPECT_TRUE(vt::weight_pass_seconds({}, 3, pool).empty());
}

INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, ::testing::Range(0, velto::tensor::testing::kKernelSets));

static void one_token_products_in_their_fixed_order(const vd::KernelTable& avx2) {
    struct Shape {
        std::size_t rows, cols, gs;
        vt::DType st;
    };
    // 18 blocks: chunks of 8 and a rest; groups of 3 blocks straddle them.
    // Scales of each type a chunk at a time (groups of one block) and one by one.
    for (const Shape s :
         {Shape{7, 1152, 64, vt::DType::BF16}, Shape{5, 1152, 192, vt::DType::F16}, Shape{3, 384, 128, vt::DType::F32},
          Shape{4, 64, 64, vt::DType::BF16}, Shape{6, 1088, 64, vt::DType::F16}, Shape{9, 1152, 64, vt::DType::F32}}) {
        SCOPED_TRACE(s.cols * 1000 + s.gs);
        Q4Fixture q(s.rows, s.cols, s.gs, s.st, unsigned(s.cols + s.gs));
        const std::size_t blocks = s.cols / 64, groups = s.cols / s.gs, n_x = 6;
        std::mt19937 rng(unsigned(s.rows));
        std::uniform_int_distribution<int> code(-32767, 32767);
        std::uniform_real_distribution<float> u(0.5f, 2.0f);
        std::vector<std::int16_t> xq(n_x * s.cols);
        std::vector<float> xscale(n_x * blocks), gsum(n_x * groups);
        for (auto& v : xq) v = std::int16_t(code(rng));
        for (auto& v : xscale) v = u(rng) * 1e-5f;
        for (auto& v : gsum) v = u(rng) - 1.25f;
        const vd::Q4Rows w{q.m.codes,
                           s.cols / 2,
                           q.m.scales,
                           q.m.biases,
                           s.st == vt::DType::BF16  ? vd::kBF16
                           : s.st == vt::DType::F16 ? vd::kF16
                                                    : vd::kF32,
                           groups,
                           s.gs};
        const auto expected = [&](std::size_t r, std::size_t t) {
            float lane[8] = {}, bias = 0.0f;
            for (std::size_t b = 0; b < blocks; ++b) {
                const std::size_t g = b * 64 / s.gs, at = r * groups + g;
                const std::uint8_t* c = q.m.codes + r * s.cols / 2 + 32 * b;
                const std::int16_t* x = xq.data() + t * s.cols + 64 * b;
                const float scale = xscale[t * blocks + b] * vt::load_float(s.st, q.m.scales, at);
                for (std::size_t l = 0; l < 8; ++l) {
                    std::int32_t d = 0;
                    for (const std::size_t j : {2 * l, 2 * l + 1, 16 + 2 * l, 17 + 2 * l})
                        d += (c[j] & 15) * x[j] + (c[j] >> 4) * x[32 + j];
                    lane[l] = std::fma(float(d), scale, lane[l]);
                }
                if (b * 64 % s.gs == 0)
                    bias = std::fma(vt::load_float(s.st, q.m.biases, at), gsum[t * groups + g], bias);
            }
            return ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7])) + bias;
        };
        for (std::size_t r0 : {std::size_t(0), std::size_t(1)}) {
            std::vector<float> one(s.rows, NAN), several(n_x * s.rows, NAN);
            avx2.q4_matvec(w, xq.data(), xscale.data(), gsum.data(), one.data(), r0, s.rows);
            for (std::size_t r = r0; r < s.rows; ++r) ASSERT_EQ(one[r], expected(r, 0)) << "row " << r;
            for (std::size_t n = 1; n <= n_x; ++n) {
                avx2.q4_matvec_rows(w, xq.data(), xscale.data(), gsum.data(), n, several.data(), s.rows, r0, s.rows);
                for (std::size_t t = 0; t < n; ++t) {
                    for (std::size_t r = r0; r < s.rows; ++r)
                        ASSERT_EQ(several[t * s.rows + r], expected(r, t))
                            << n << " vectors, vector " << t << " row " << r;
                }
            }
        }
    }
}

// The AVX2 one-token products in their own fixed order, which several
// vectors at once keep too: per row, 8 lanes; lane l of block b sums the
// codes of bytes 2l, 2l + 1, 16 + 2l and 17 + 2l (low nibble against the
// block-order activation at the byte's index, high nibble at 32 past it) as
// an integer, then fuses it times (block scale times row scale) into its
// float sum; each group's bias times its x sum is fused into one more sum;
// the lanes add up as ((0 + 4) + (2 + 6)) + ((1 + 5) + (3 + 7)), then the bias sum.
// The AVX-VNNI set makes the same integers with vpdpwssd, so it keeps them too.
TEST(Avx2Kernels, OneTokenProductsSumEachLaneInTheirFixedOrder) {
    const vd::KernelTable* tables[8];
    const std::size_t n_tables = vd::available_kernels(tables, 8);
    if (n_tables < 2) GTEST_SKIP() << "no AVX2 kernels here (the CPU lacks AVX2 or FMA)";
    for (std::size_t k = 1; k < n_tables; ++k) {
        if (std::string_view(tables[k]->name).substr(0, 4) != "avx2") continue;
        SCOPED_TRACE(tables[k]->name);
        one_token_products_in_their_fixed_order(*tables[k]);
    }
}

TEST(QuantizedMatrix, FromChecksShapesAndDequantisesToTheBit) {
    // One row, 64 columns: code of column c is c % 16; scale 0.5, bias -1.
    std::vector<std::uint32_t> words(8);
    for (std::size_t c = 0; c < 64; ++c) words[c / 8] |= std::uint32_t(c % 16) << (4 * (c % 8));
    const std::uint16_t s = vt::f32_to_bf16(0.5f), b = vt::f32_to_bf16(-1.0f);
    vt::TensorView w{"w", vt::DType::U32, {1, 8}, reinterpret_cast<const std::byte*>(words.data()), 32};
    vt::TensorView sc{"s", vt::DType::BF16, {1, 1}, reinterpret_cast<const std::byte*>(&s), 2};
    vt::TensorView bi{"b", vt::DType::BF16, {1, 1}, reinterpret_cast<const std::byte*>(&b), 2};
    const auto q = vt::QuantizedMatrix::from(w, sc, bi, 64, 4);
    EXPECT_EQ(q.cols, 64u);
    std::vector<float> row(64);
    q.dequantize_row(0, row.data());
    for (std::size_t c = 0; c < 64; ++c) EXPECT_EQ(row[c], 0.5f * float(c % 16) - 1.0f);

    vt::TensorView wrong = sc;
    wrong.shape = {2, 1};
    EXPECT_THROW(vt::QuantizedMatrix::from(w, wrong, bi, 64, 4), velto::platform::PlatformException);
    EXPECT_THROW(vt::QuantizedMatrix::from(w, sc, bi, 64, 8), velto::platform::PlatformException);
    EXPECT_THROW(vt::QuantizedMatrix::from(w, sc, bi, 32, 4), velto::platform::PlatformException);
    EXPECT_THROW(vt::QuantizedMatrix::from(sc, sc, bi, 64, 4), velto::platform::PlatformException);
}
