// The BF16 products, on every kernel set this CPU has that multiplies BF16:
// rounding to nearest even, both packings, and products within the bound
// that rounding the operands to BF16 allows of the float product.
#include "velto/tensor/bf16.h"

#include "each_kernel.h"
#include "kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vt = velto::tensor;

namespace {

// v rounded to BF16 (nearest, ties to even), as its bits.
std::uint16_t bf16Bits(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return std::uint16_t((u + 0x7FFFu + ((u >> 16) & 1u)) >> 16);
}

double widened(std::uint16_t bits) {
    const std::uint32_t u = std::uint32_t(bits) << 16;
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

std::vector<float> randomFloats(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

class EachBf16Set : public vt::testing::EachKernel {
protected:
    void SetUp() override {
        EachKernel::SetUp();
        if (IsSkipped()) return;
        if (!vt::bf16_products()) GTEST_SKIP() << "this set multiplies no BF16 values";
    }
};

}  // namespace

TEST_P(EachBf16Set, RoundsToNearestEvenAndPadsOddWidthsWithZero) {
    const float tie = 1.0f + 0x1p-8f;  // halfway between 1 and the next BF16 value
    const std::vector<float> row{tie,   1.0f + 0x3p-8f, 1.0f + 0x1p-8f + 0x1p-20f, -2.5f,     0.0f, -tie,
                                 1e30f, 3.0e-38f,       0x1.fffffep+127f,          -1.0f / 3, 7.0f};
    for (std::size_t k : {row.size(), std::size_t(1), std::size_t(2)}) {
        std::vector<std::uint16_t> got(vt::bf16_row_width(k), 0xFFFF);
        vt::bf16_round_rows(row.data(), k, 1, k, got.data());
        for (std::size_t c = 0; c < k; ++c) EXPECT_EQ(got[c], bf16Bits(row[c])) << "value " << row[c] << ", k " << k;
        if (k % 2) {
            EXPECT_EQ(got[k], 0) << k;
        }
    }
}

TEST_P(EachBf16Set, ProductsStayWithinTheRoundingOfTheOperands) {
    struct Case {
        std::size_t m, n, k, first;
    };
    const Case cases[] = {
        {1, 1, 1, 0},      {3, 17, 5, 0},      {5, 33, 31, 16},   {4, 64, 64, 0},   {7, 100, 33, 32},
        {32, 125, 128, 0}, {32, 157, 128, 48}, {32, 128, 125, 0}, {9, 70, 250, 16}, {2, 15, 2, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "m " << t.m << " n " << t.n << " k " << t.k << " first " << t.first);
        const std::size_t rows = t.first + t.n;
        const auto a = randomFloats(t.m * t.k, 1), b = randomFloats(rows * t.k, 2);
        std::vector<float> bt(t.k * rows);  // b transposed
        for (std::size_t j = 0; j < rows; ++j)
            for (std::size_t c = 0; c < t.k; ++c) bt[c * rows + j] = b[j * t.k + c];
        std::vector<std::uint16_t> packed(vt::bf16_packed_size(rows, t.k), 0xFFFF), fromTransposed(packed.size());
        vt::bf16_pack(b.data(), t.k, rows, t.k, false, packed.data());
        vt::bf16_pack(bt.data(), rows, rows, t.k, true, fromTransposed.data());
        EXPECT_EQ(packed, fromTransposed);
        const std::size_t width = vt::bf16_row_width(t.k);
        std::vector<std::uint16_t> ar(t.m * width);
        vt::bf16_round_rows(a.data(), t.k, t.m, t.k, ar.data());
        const std::size_t ldc = t.n + 3;
        std::vector<float> c(t.m * ldc, -1.0f);
        vt::bf16_product(ar.data(), t.m, packed.data(), t.first, t.n, t.k, c.data(), ldc);

        // Each operand within 2^-8 of its value (8 significant bits), so
        // each term within 2^-7 + 2^-16 of it; float sums add k roundings of 2^-24.
        const double eps = 0x1p-24, operands = 0x1p-7 + 0x1p-16, sums = double(t.k + 2) * eps;
        for (std::size_t i = 0; i < t.m; ++i)
            for (std::size_t j = 0; j < t.n; ++j) {
                double exact = 0, rounded = 0, magnitude = 0;
                for (std::size_t q = 0; q < t.k; ++q) {
                    const float x = a[i * t.k + q], w = b[(t.first + j) * t.k + q];
                    exact += double(x) * w;
                    rounded += widened(bf16Bits(x)) * widened(bf16Bits(w));
                    magnitude += std::fabs(double(x) * w);
                }
                const double got = c[i * ldc + j];
                ASSERT_LE(std::fabs(got - rounded), sums * 1.01 * magnitude) << "row " << i << " column " << j;
                ASSERT_LE(std::fabs(got - exact), (operands + sums) * 1.01 * magnitude)
                    << "row " << i << " column " << j;
            }
        for (std::size_t i = 0; i < t.m; ++i)
            for (std::size_t j = t.n; j < ldc; ++j) ASSERT_EQ(c[i * ldc + j], -1.0f) << "written past n";
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, EachBf16Set, ::testing::Range(0, vt::testing::kKernelSets));
