// The int8 product of the speech encoder on every kernel set this CPU has:
// each set computes the product of the quantised operands (checked against a
// double reference of the dequantised values), and group scales keep an
// outlier channel from spoiling its row.
#include "velto/tensor/int8.h"
#include "velto/tensor/linalg.h"

#include "each_kernel.h"
#include "kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace vt = velto::tensor;
namespace vd = velto::tensor::detail;

namespace {

struct Problem {
    int m, n, k;
    std::vector<float> x, w, bias;
    std::vector<std::int8_t> packed;
    std::vector<float> scale, row_sum;
    std::vector<std::int32_t> block_sum;

    Problem(int m_, int n_, int k_) : m(m_), n(n_), k(k_) {
        std::mt19937 rng(unsigned(m * 131 + n * 7 + k));
        std::normal_distribution<float> g(0, 1);
        x.resize(std::size_t(m) * k);
        w.resize(std::size_t(n) * k);
        bias.resize(std::size_t(n));
        for (auto& v : x) v = g(rng);
        for (auto& v : w) v = g(rng) * 0.1f;
        for (auto& v : bias) v = g(rng);
        for (int i = 0; i < k; ++i) x[std::size_t(i)] = 0.0f;  // an all-zero row gives the bias alone
        if (m > 2) x[std::size_t(2) * k + std::size_t(k) / 3] = 40.0f;  // an outlier channel
        quantize_weights();
    }

    void quantize_weights() {
        packed.assign(vt::int8_packed_bytes(n, k), 0);
        scale.resize(std::size_t(n));
        row_sum.resize(std::size_t(n));
        block_sum.resize(vt::int8_block_sums(n, k));
        vt::quantize_int8_weight_rows(w.data(), n, k, 0, n, packed.data(), scale.data(), row_sum.data());
        vt::int8_weight_block_sums(packed.data(), n, k, 0, (n + 15) / 16, block_sum.data());
    }

    vt::Int8Weight weight() const {
        return {n, k, (k + 3) / 4 * 4, (n + 15) / 16, packed.data(), scale.data(), block_sum.data()};
    }

    // group > 0: groups of that many columns (k: whole rows); 0: one affine scale for the tensor.
    vt::Int8Rows rows(int group, bool asymmetric = false) const {
        vt::Int8Rows r;
        if (group == 0) {
            vt::quantize_int8_tensor(x.data(), m, k, std::size_t(k), r);
        } else {
            vt::resize_int8_rows(m, k, group, asymmetric, r);
            vt::quantize_int8_rows(x.data(), k, std::size_t(k), 0, m, r);
        }
        return r;
    }

    std::vector<float> run(const vt::Int8Rows& r) const {
        std::vector<float> c(std::size_t(m) * n, NAN);
        const auto qw = weight();
        // Two calls over parts of the panels, as the thread pool splits them.
        vt::int8_gemm(r, qw, bias.data(), 0, qw.panels / 2, c.data(), std::size_t(n));
        vt::int8_gemm(r, qw, bias.data(), qw.panels / 2, qw.panels, c.data(), std::size_t(n));
        return c;
    }

    // The product of the dequantised operands in double, and the sum of the
    // terms' magnitudes (for the tolerance).
    void dequantised(const vt::Int8Rows& r, std::vector<double>& ref, std::vector<double>& mag) const {
        const int k4 = (k + 3) / 4;
        ref.assign(std::size_t(m) * n, 0.0);
        mag.assign(ref.size(), 0.0);
        for (int t = 0; t < m; ++t)
            for (int j = 0; j < n; ++j) {
                double sum = bias[std::size_t(j)], abs = std::fabs(bias[std::size_t(j)]);
                for (int i = 0; i < k; ++i) {
                    const int q = packed[((std::size_t(j / 16) * k4 + i / 4) * 16 + j % 16) * 4 + i % 4];
                    const std::size_t at = std::size_t(t) * r.groups() + std::size_t(i / r.group);
                    const double xv = double(r.scale[at]) * (int(r.data[std::size_t(t) * r.k_padded + i]) - r.zero[at]);
                    sum += xv * q * scale[std::size_t(j)];
                    abs += std::fabs(xv * q * scale[std::size_t(j)]);
                }
                ref[std::size_t(t) * n + j] = sum;
                mag[std::size_t(t) * n + j] = abs;
            }
    }
};

class EachInt8Set : public velto::tensor::testing::EachKernel {};

}  // namespace

TEST_P(EachInt8Set, ComputesTheProductOfTheQuantisedOperands) {
    struct Shape {
        int m, n, k;
    };
    // Widths below, at and past a block of 64 and not a multiple of 4; rows
    // past whole blocks of the vector and tile kernels; panels not full.
    for (const Shape s : {Shape{11, 37, 70}, Shape{8, 32, 64}, Shape{1, 16, 4}, Shape{17, 50, 257}, Shape{40, 48, 1024},
                          Shape{33, 20, 192}}) {
        const Problem p(s.m, s.n, s.k);
        for (const auto& [group, asymmetric] : {std::pair{64, true}, std::pair{64, false}, std::pair{128, true},
                                                std::pair{s.k, false}, std::pair{0, true}}) {
            SCOPED_TRACE(testing::Message() << vd::kernels().name << " " << s.m << "x" << s.n << "x" << s.k << " group "
                                            << group << (asymmetric ? " asymmetric" : ""));
            const vt::Int8Rows rows = p.rows(group, asymmetric);
            const std::vector<float> got = p.run(rows);
            std::vector<double> ref, mag;
            p.dequantised(rows, ref, mag);
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], ref[i], 1e-5 * mag[i] + 1e-6) << i;
            for (int j = 0; j < s.n; ++j) EXPECT_FLOAT_EQ(got[std::size_t(j)], p.bias[std::size_t(j)]);
            // In two ranges of rows, as the encoder splits long inputs: the same to the bit.
            std::vector<float> split(got.size(), NAN);
            const auto qw = p.weight();
            vt::int8_gemm_rows(rows, 0, vt::int8_row_step, qw, p.bias.data(), 0, qw.panels, split.data(),
                               std::size_t(s.n));
            vt::int8_gemm_rows(rows, vt::int8_row_step, s.m, qw, p.bias.data(), 0, qw.panels, split.data(),
                               std::size_t(s.n));
            EXPECT_EQ(std::memcmp(split.data(), got.data(), got.size() * sizeof(float)), 0);
        }
    }
}

TEST_P(EachInt8Set, QuantisesRowsLikeThePortableCode) {
    const Problem p(9, 16, 333);
    for (int group : {64, 128, 0x7fff}) {
        for (bool asymmetric : {false, true}) {
            const vt::Int8Rows got = p.rows(group, asymmetric);
            vd::set_kernels(&vd::scalar_kernels());
            const vt::Int8Rows want = p.rows(group, asymmetric);
            EXPECT_EQ(got.data, want.data) << group << asymmetric;
            EXPECT_EQ(got.scale, want.scale) << group << asymmetric;
            EXPECT_EQ(got.zero, want.zero) << group << asymmetric;
            SetUp();
        }
    }
}

// Codes at the ends of their ranges: activation bytes 0 and 255 against
// weights of ±127, where two products add up to ±64 770 and a 16-bit pair sum
// (as byte multiply-adds have it) would saturate. Every pattern of signs of
// the pairs, in groups and whole rows.
TEST_P(EachInt8Set, ExtremeCodesSumWithoutSaturating) {
    Problem p(6, 40, 256);
    const auto sign = [](int pattern, int i, int j) {
        switch (pattern) {
        case 0: return 1.0f;
        case 1: return -1.0f;
        case 2: return i % 2 ? -1.0f : 1.0f;
        case 3: return i / 2 % 2 ? -1.0f : 1.0f;
        case 4: return (i * 7 + j * 3) % 5 < 2 ? -1.0f : 1.0f;
        default: return (i + j) % 2 ? 0.5f : -1.0f;
        }
    };
    for (int t = 0; t < p.m; ++t)
        for (int i = 0; i < p.k; ++i) p.x[std::size_t(t) * p.k + i] = sign(t, i, 1) > 0 ? 127.0f : -128.0f;
    for (int j = 0; j < p.n; ++j)
        for (int i = 0; i < p.k; ++i) p.w[std::size_t(j) * p.k + i] = sign(j % 6, i, j);
    p.quantize_weights();
    for (const auto& [group, asymmetric] : {std::pair{64, true}, std::pair{p.k, true}, std::pair{64, false}}) {
        SCOPED_TRACE(testing::Message() << vd::kernels().name << " group " << group
                                        << (asymmetric ? " asymmetric" : ""));
        const vt::Int8Rows rows = p.rows(group, asymmetric);
        if (asymmetric) {
            // A scale of 1 and a zero point of 128: rows of both signs reach both ends.
            const auto [lo, hi] =
                std::minmax_element(rows.data.begin() + 2 * rows.k_padded, rows.data.begin() + 3 * rows.k_padded);
            ASSERT_EQ(*lo, 0);
            ASSERT_EQ(*hi, 255);
        }
        const std::vector<float> got = p.run(rows);
        std::vector<double> ref, mag;
        p.dequantised(rows, ref, mag);
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], ref[i], 1e-5 * mag[i] + 1e-6) << i;
    }
}

// Rows holding NaN, infinity or values near the float limit (an encoder
// whose weights overflowed): a group holding NaN or infinity gets codes at
// its zero point under a NaN scale, so the products of its row are NaN; a
// group of huge finite values is rounded like any other (its range overflows
// no step), and the rows around them are untouched.
TEST_P(EachInt8Set, RowsNotFiniteOrHugeRoundToDefinedCodes) {
    Problem p(8, 32, 200);
    const float huge = 3e38f;
    struct Poke {
        int row, col;
        float v;
    };
    for (const Poke poke : {Poke{1, 70, NAN}, Poke{2, 10, INFINITY}, Poke{3, 130, -INFINITY}, Poke{4, 0, huge},
                            Poke{4, 1, -huge}, Poke{4, 190, huge}, Poke{5, 64, -huge}})
        p.x[std::size_t(poke.row) * p.k + poke.col] = poke.v;
    std::fill(p.x.begin() + 6 * p.k, p.x.begin() + 7 * p.k, -huge);  // one sign only: the widest asymmetric range
    std::fill(p.x.begin() + 7 * p.k + 100, p.x.begin() + 8 * p.k, NAN);
    const auto not_finite = [&](int t, int i0, int i1) {
        for (int i = i0; i < i1; ++i)
            if (!std::isfinite(p.x[std::size_t(t) * p.k + i])) return true;
        return false;
    };
    for (const auto& [group, asymmetric] :
         {std::pair{64, true}, std::pair{64, false}, std::pair{p.k, true}, std::pair{p.k, false}, std::pair{0, true}}) {
        SCOPED_TRACE(testing::Message() << vd::kernels().name << " group " << group
                                        << (asymmetric ? " asymmetric" : ""));
        const vt::Int8Rows r = p.rows(group, asymmetric);
        const int groups = r.groups();
        for (int t = 0; t < p.m; ++t) {
            bool row_bad = false;
            for (int g = 0; g < groups; ++g) {
                const std::size_t at = std::size_t(t) * groups + g;
                const float scale = r.scale[at], zero = r.zero[at];
                const int i0 = g * r.group, i1 = std::min(p.k, (g + 1) * r.group);
                // One scale for the tensor: any value not finite spoils it all.
                const bool bad = group == 0 ? not_finite(0, 0, p.m * p.k) : not_finite(t, i0, i1);
                row_bad |= bad;
                ASSERT_TRUE(zero >= 0 && zero <= 255 && zero == std::round(zero)) << t << " " << g;
                for (int i = i0; i < i1; ++i) {
                    const int code = r.data[std::size_t(t) * r.k_padded + i];
                    const float v = p.x[std::size_t(t) * p.k + i];
                    if (bad) {
                        ASSERT_TRUE(std::isnan(scale)) << t << " " << g;
                        ASSERT_EQ(code, int(zero)) << t << " " << i;
                    } else {
                        ASSERT_TRUE(std::isfinite(scale) && scale > 0) << t << " " << g;
                        ASSERT_LE(std::fabs(double(scale) * (code - zero) - v), 1.0001 * scale) << t << " " << i;
                    }
                }
            }
            const std::vector<float> c = p.run(r);
            for (int j = 0; j < p.n; ++j) {
                const float y = c[std::size_t(t) * p.n + j];
                // The huge rows' products may overflow; the others stay finite.
                const bool huge_row = t >= 4 && t <= 6;
                ASSERT_TRUE(row_bad ? std::isnan(y) : huge_row || std::isfinite(y)) << t << " " << j;
            }
        }
    }
}

// One scale for the whole tensor over huge finite values of both signs:
// hi − lo overflows float, yet the scale stays finite, every code lies within
// a step of its value, and the rows of ordinary values keep finite products.
TEST_P(EachInt8Set, TensorScaleOfARangePastTheFloatLimitStaysFinite) {
    SCOPED_TRACE(vd::kernels().name);
    Problem p(8, 32, 200);
    const float huge = 3e38f;
    for (int i = 0; i < p.k; i += 3) {
        p.x[std::size_t(4) * p.k + i] = huge;
        p.x[std::size_t(5) * p.k + i] = -huge;
    }
    const vt::Int8Rows r = p.rows(0);
    ASSERT_EQ(r.groups(), 1);
    for (int t = 0; t < p.m; ++t) {
        const float scale = r.scale[std::size_t(t)], zero = r.zero[std::size_t(t)];
        ASSERT_TRUE(std::isfinite(scale) && scale > 0) << t << " " << scale;
        ASSERT_TRUE(zero >= 0 && zero <= 255 && zero == std::round(zero)) << t;
        for (int i = 0; i < p.k; ++i) {
            const int code = r.data[std::size_t(t) * r.k_padded + i];
            const double v = p.x[std::size_t(t) * p.k + i];
            ASSERT_LE(std::fabs(double(scale) * (code - zero) - v), 1.0001 * scale) << t << " " << i;
        }
    }
    const std::vector<float> c = p.run(r);
    for (int t = 0; t < p.m; ++t) {
        if (t == 4 || t == 5) continue;
        for (int j = 0; j < p.n; ++j) ASSERT_TRUE(std::isfinite(c[std::size_t(t) * p.n + j])) << t << " " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, EachInt8Set, ::testing::Range(0, velto::tensor::testing::kKernelSets));

// The AVX2 and the VNNI products (AVX-VNNI, AVX-512 VNNI) take the same
// float steps after their integer sums, so equal integers give equal results
// to the bit, whichever way each set multiplies the bytes.
TEST(Int8Product, VectorSetsGiveTheSameBits) {
    std::vector<const vd::KernelTable*> sets;
    for (const char* name : {"avx2", "avx2-vnni", "avx512"}) {
        const vd::KernelTable& t = vd::kernels_for(name);
        const bool vector_int8 = t.int8 && (t.int8 == vd::avx2_int8_kernels() || t.int8 == vd::avxvnni_int8_kernels() ||
                                            t.int8 == vd::avx512_int8_kernels());
        if (vector_int8 && std::find(sets.begin(), sets.end(), &t) == sets.end()) sets.push_back(&t);
    }
    if (sets.size() < 2) GTEST_SKIP() << "this CPU has one vector int8 set or none: nothing to compare";
    struct Shape {
        int m, n, k;
    };
    for (const Shape s : {Shape{11, 37, 70}, Shape{17, 50, 257}, Shape{40, 48, 1024}, Shape{5, 64, 4096}}) {
        const Problem p(s.m, s.n, s.k);
        for (const auto& [group, asymmetric] : {std::pair{64, true}, std::pair{64, false}, std::pair{128, true},
                                                std::pair{s.k, true}, std::pair{0, true}}) {
            std::vector<float> first;
            for (const vd::KernelTable* t : sets) {
                SCOPED_TRACE(testing::Message() << t->name << " " << s.m << "x" << s.n << "x" << s.k << " group "
                                                << group << (asymmetric ? " asymmetric" : ""));
                vd::set_kernels(t);
                const std::vector<float> got = p.run(p.rows(group, asymmetric));
                if (first.empty()) first = got;
                EXPECT_EQ(std::memcmp(got.data(), first.data(), got.size() * sizeof(float)), 0);
            }
            vd::set_kernels(nullptr);
        }
    }
}

// Against the float product: one channel 40 times the others' size coarsens
// the steps of its whole row under a row scale, but only of its group under
// group scales; the scheme of one scale for the whole tensor is coarser
// still. One-sided inputs (ReLU outputs) get steps half as wide when asymmetric.
TEST(Int8Product, GroupScalesContainAnOutlierChannel) {
    Problem p(11, 37, 1024);
    auto error = [&](int group, bool asymmetric = false) {
        const auto c = p.run(p.rows(group, asymmetric));
        double err = 0, norm = 0;
        for (int t = 0; t < p.m; ++t)
            for (int j = 0; j < p.n; ++j) {
                double ref = p.bias[std::size_t(j)];
                for (int i = 0; i < p.k; ++i)
                    ref += double(p.x[std::size_t(t) * p.k + i]) * p.w[std::size_t(j) * p.k + i];
                err += (c[std::size_t(t) * p.n + j] - ref) * (c[std::size_t(t) * p.n + j] - ref);
                norm += ref * ref;
            }
        return std::sqrt(err / norm);
    };
    const double grouped = error(64), row = error(p.k), tensor = error(0);
    EXPECT_LT(grouped, 0.015);
    EXPECT_LT(grouped, 0.6 * row);
    EXPECT_LT(row, tensor);
    EXPECT_LT(error(64, true), 0.015);

    for (auto& v : p.x) v = std::max(v, 0.0f);
    EXPECT_LT(error(64, true), 0.85 * error(64, false));
}

// A row holding NaN or infinity is reported and quantised as zeros (the
// conversion to integers is never fed NaN); the other rows are untouched.
TEST(Int8Product, WeightsThatAreNotFiniteAreReported) {
    Problem clean(1, 48, 70);
    for (const float bad : {NAN, INFINITY, -INFINITY}) {
        SCOPED_TRACE(bad);
        Problem p(1, 48, 70);
        p.w[std::size_t(17) * p.k + 5] = bad;
        std::fill(p.packed.begin(), p.packed.end(), std::int8_t{0});
        EXPECT_FALSE(vt::quantize_int8_weight_rows(p.w.data(), p.n, p.k, 16, 32, p.packed.data(), p.scale.data(),
                                                   p.row_sum.data()));
        EXPECT_TRUE(vt::quantize_int8_weight_rows(p.w.data(), p.n, p.k, 0, 16, p.packed.data(), p.scale.data(),
                                                  p.row_sum.data()));
        EXPECT_TRUE(vt::quantize_int8_weight_rows(p.w.data(), p.n, p.k, 32, 48, p.packed.data(), p.scale.data(),
                                                  p.row_sum.data()));
        EXPECT_EQ(p.row_sum[17], 0.0f);
        EXPECT_EQ(p.scale[17], 1.0f);
        const int k4 = (p.k + 3) / 4;
        for (int i = 0; i < p.k; ++i)
            EXPECT_EQ(p.packed[((std::size_t(17 / 16) * k4 + i / 4) * 16 + 17 % 16) * 4 + i % 4], 0) << i;
        for (int r = 0; r < p.n; ++r)
            if (r != 17) {
                EXPECT_EQ(p.row_sum[std::size_t(r)], clean.row_sum[std::size_t(r)]) << r;
            }
    }
}

// Rows whose largest magnitude is a few multiples of the smallest subnormal:
// the scale is then that multiple rounded to whole subnormals (zero or one
// below it for some), so an unclamped code would pass 127 and wrap to the
// other sign, or be the infinite w / 0. Both weight quantisers (the grouped
// one of the products, the row one of the decoder) keep every code within
// ±127 with its value's sign, and the largest value's code is not zero.
TEST(Int8Weights, SubnormalRowsKeepEveryCodeInRangeWithItsSign) {
    const float tiny = std::numeric_limits<float>::denorm_min();
    const int multiples[] = {1, 2, 3, 63, 127, 128, 190, 253, 254, 255, 381, 1000};
    const int n = int(std::size(multiples)), k = 70;
    std::vector<float> w(std::size_t(n) * k);
    for (int r = 0; r < n; ++r)
        for (int i = 0; i < k; ++i) {
            // The largest of either sign at i = 5 or 6, then values down to one subnormal.
            const int m = i == 5 || i == 6 ? multiples[r] : 1 + (i * 37 + r) % multiples[r];
            w[std::size_t(r) * k + i] = ((i + r) % 2 ? -tiny : tiny) * float(m);
        }
    std::vector<std::int8_t> packed(vt::int8_packed_bytes(n, k), 0), rows(std::size_t(n) * k);
    std::vector<float> scale(static_cast<std::size_t>(n)), row_sum(scale), row_scale(scale);
    ASSERT_TRUE(vt::quantize_int8_weight_rows(w.data(), n, k, 0, n, packed.data(), scale.data(), row_sum.data()));
    vt::Int8RowMatrix::quantize(w.data(), std::size_t(n), std::size_t(k), rows.data(), row_scale.data());
    const int k4 = (k + 3) / 4;
    for (int r = 0; r < n; ++r) {
        SCOPED_TRACE(multiples[r]);
        EXPECT_GT(scale[std::size_t(r)], 0.0f);
        EXPECT_GT(row_scale[std::size_t(r)], 0.0f);
        for (int i = 0; i < k; ++i) {
            const float v = w[std::size_t(r) * k + i];
            for (const int q : {int(packed[((std::size_t(r / 16) * k4 + i / 4) * 16 + r % 16) * 4 + i % 4]),
                                int(rows[std::size_t(r) * k + i])}) {
                ASSERT_LE(std::abs(q), 127) << i;
                ASSERT_TRUE(q == 0 || (q > 0) == (v > 0)) << i << " " << q;
                ASSERT_TRUE(q != 0 || (i != 5 && i != 6)) << i;
            }
        }
    }
}
