// The exp kernels in portable code, one element at a time.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels_exp.h"

namespace velto::tensor::detail {

namespace {

float pow2(int e) {
    const std::uint32_t bits = static_cast<std::uint32_t>(e + 127) << 23;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

float exp1(float x) {
    // NaN answers NaN, as on the vector sets; converted to int below it would be undefined.
    if (std::isnan(x)) return x;
    x = x < kExpLow ? kExpLow : x > kExpHigh ? kExpHigh : x;
    // Round to nearest, ties to even, for |v| < 2^22.
    const float n = (x * kLog2e + 12582912.0f) - 12582912.0f;
    float r = x - n * kLn2Hi;
    r = r - n * kLn2Lo;
    float p = kExpP[0];
    for (int i = 1; i < 6; ++i) p = p * r + kExpP[i];
    p = p * (r * r) + r + 1.0f;
    const int e = static_cast<int>(n), e1 = e >> 1;
    return p * pow2(e1) * pow2(e - e1);
}

float exp_sum(const float* x, float shift, float* y, std::size_t n) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        y[i] = exp1(x[i] - shift);
        sum += y[i];
    }
    return sum;
}

void silu(float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x[i] = x[i] / (1.0f + exp1(-x[i]));
}

void glu(const float* a, const float* b, float* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) y[i] = a[i] / (1.0f + exp1(-b[i]));
}

const ExpKernels table{exp_sum, silu, glu};

}  // namespace

const ExpKernels& scalar_exp_kernels() { return table; }

}  // namespace velto::tensor::detail
