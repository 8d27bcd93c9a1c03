// Portable int8 kernels: the reference the vector sets are tested against.
#include <cmath>

#include "kernels_int8.h"

namespace velto::tensor::detail {

namespace {

void quantize_row(const float* x, int k, int k_padded, int group, bool asymmetric, std::uint8_t* q, float* scale,
                  float* zero) {
    // Symmetric codes stay within ±127 of the zero point, asymmetric ones within 0 … 255.
    const float lo_code = asymmetric ? 0.0f : 1.0f, hi_code = 255.0f;
    int g = 0;
    for (int g0 = 0; g0 < k; g0 += group, ++g) {
        const int end = g0 + group < k ? g0 + group : k;
        float lo = 0.0f, hi = 0.0f;
        bool finite = true;
        for (int i = g0; i < end; ++i) {
            lo = std::fmin(lo, x[i]);
            hi = std::fmax(hi, x[i]);
            finite &= std::fabs(x[i]) <= 3.4028234e38f;  // false for NaN too
        }
        if (!finite) {
            int8_not_finite(asymmetric, scale[g], zero[g]);
            for (int i = g0; i < end; ++i) q[i] = static_cast<std::uint8_t>(zero[g]);
            continue;
        }
        int8_range(lo, hi, asymmetric, scale[g], zero[g]);
        // Clamped before the zero point is added, so no set can fuse the two steps.
        const float inv = 1.0f / scale[g], lo_q = lo_code - zero[g], hi_q = hi_code - zero[g];
        for (int i = g0; i < end; ++i)
            q[i] = static_cast<std::uint8_t>(round_to_int(std::fmin(std::fmax(x[i] * inv, lo_q), hi_q) + zero[g]));
    }
    for (int i = k; i < k_padded; ++i) q[i] = static_cast<std::uint8_t>(zero[g - 1]);
}

void gemm(const Int8RowsView& x, const Int8WeightView& w, const float* bias, int p0, int p1, float* c,
          std::size_t ldc) {
    const int k4 = w.k_padded / 4, groups = int8_groups(x), blocks = int8_blocks(w.k_padded);
    for (int p = p0; p < p1; ++p) {
        const std::int8_t* panel = w.packed + static_cast<std::size_t>(p) * k4 * 64;
        const std::int32_t* sums = w.block_sum + static_cast<std::size_t>(p) * blocks * 16;
        for (int m = 0; m < x.m; ++m) {
            const std::uint8_t* xr = x.data + static_cast<std::size_t>(m) * x.k_padded;
            float acc[16] = {};
            for (int g = 0; g < groups; ++g) {
                std::int32_t dot[16] = {};
                for (int i = group_first4(x, g); i < group_end4(x, g); ++i)
                    for (int j = 0; j < 16; ++j)
                        for (int b = 0; b < 4; ++b) dot[j] += xr[4 * i + b] * panel[(i * 16 + j) * 4 + b];
                for (int j = 0; j < 16; ++j) {
                    std::int32_t sum = 0;
                    for (int b = group_first_block(x, g); b < group_end_block(x, g); ++b) sum += sums[b * 16 + j];
                    // Integers below 2^24: exact in float.
                    const float d = static_cast<float>(dot[j]) - static_cast<float>(sum) * x.zero[m * groups + g];
                    acc[j] += d * x.scale[m * groups + g];
                }
            }
            for (int j = 0; j < 16 && p * 16 + j < w.n; ++j) {
                const int n = p * 16 + j;
                c[m * ldc + n] = acc[j] * w.scale[n] + (bias ? bias[n] : 0.0f);
            }
        }
    }
}

const Int8Kernels table{quantize_row, gemm};

}  // namespace

const Int8Kernels& scalar_int8_kernels() { return table; }

}  // namespace velto::tensor::detail
