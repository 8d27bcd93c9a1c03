// AVX2 int8 kernels. AVX2 has no byte dot product without saturation, so the
// codes are widened to 16 bits and multiplied in pairs; the integers equal
// the other sets'.
#include <immintrin.h>

#include "kernels_int8.h"

namespace velto::tensor::detail {

namespace {

// Rows [m0, m0 + MR) against outputs 8·half … 8·half + 7 of panel p.
template <int MR>
void block(const Int8RowsView& x, int m0, const Int8WeightView& w, int p, int half, const float* bias, float* c,
           std::size_t ldc) {
    const int k4 = w.k_padded / 4, groups = int8_groups(x), blocks = int8_blocks(w.k_padded);
    const std::int8_t* wp = w.packed + static_cast<std::size_t>(p) * k4 * 64 + half * 32;
    const std::int32_t* sums = w.block_sum + static_cast<std::size_t>(p) * blocks * 16 + half * 8;
    const std::uint8_t* xr = x.data + static_cast<std::size_t>(m0) * x.k_padded;
    __m256 acc[MR];
    for (int r = 0; r < MR; ++r) acc[r] = _mm256_setzero_ps();
    for (int g = 0; g < groups; ++g) {
        // Lane pairs of dot[r][0] hold outputs 0 … 3, of dot[r][1] outputs 4 … 7.
        __m256i dot[MR][2];
        for (int r = 0; r < MR; ++r) dot[r][0] = dot[r][1] = _mm256_setzero_si256();
        for (int i = group_first4(x, g), e = group_end4(x, g); i < e; ++i) {
            const __m256i w0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wp + i * 64)));
            const __m256i w1 =
                _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wp + i * 64 + 16)));
            for (int r = 0; r < MR; ++r) {
                const std::uint8_t* a = xr + static_cast<std::size_t>(r) * x.k_padded + 4 * i;
                const long long a4 = static_cast<long long>(a[0]) | (static_cast<long long>(a[1]) << 16) |
                                     (static_cast<long long>(a[2]) << 32) | (static_cast<long long>(a[3]) << 48);
                const __m256i av = _mm256_set1_epi64x(a4);
                dot[r][0] = _mm256_add_epi32(dot[r][0], _mm256_madd_epi16(w0, av));
                dot[r][1] = _mm256_add_epi32(dot[r][1], _mm256_madd_epi16(w1, av));
            }
        }
        __m256i s = _mm256_setzero_si256();
        for (int b = group_first_block(x, g), e = group_end_block(x, g); b < e; ++b)
            s = _mm256_add_epi32(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + b * 16)));
        const __m256 sum = _mm256_cvtepi32_ps(s);
        for (int r = 0; r < MR; ++r) {
            // Pair sums in the order 0 1 4 5 | 2 3 6 7, then put in order.
            const __m256i d = _mm256_permute4x64_epi64(_mm256_hadd_epi32(dot[r][0], dot[r][1]), 0xD8);
            const std::size_t at = static_cast<std::size_t>(m0 + r) * groups + g;
            const __m256 xs = _mm256_set1_ps(x.scale[at]);
            // Whole numbers below 2^24: exact in float.
            const __m256 v = _mm256_fnmadd_ps(sum, _mm256_set1_ps(x.zero[at]), _mm256_cvtepi32_ps(d));
            acc[r] = _mm256_fmadd_ps(v, xs, acc[r]);
        }
    }
    const int n0 = p * 16 + half * 8;
    alignas(32) float out[8];
    for (int r = 0; r < MR; ++r) {
        _mm256_store_ps(out, acc[r]);
        for (int j = 0; j < 8 && n0 + j < w.n; ++j)
            c[(m0 + r) * ldc + n0 + j] = out[j] * w.scale[n0 + j] + (bias ? bias[n0 + j] : 0.0f);
    }
}

void gemm(const Int8RowsView& x, const Int8WeightView& w, const float* bias, int p0, int p1, float* c,
          std::size_t ldc) {
    for (int p = p0; p < p1; ++p)
        for (int half = 0; half < 2; ++half) {
            int m = 0;
            for (; m + 4 <= x.m; m += 4) block<4>(x, m, w, p, half, bias, c, ldc);
            for (; m < x.m; ++m) block<1>(x, m, w, p, half, bias, c, ldc);
        }
}

}  // namespace

const Int8Kernels* avx2_int8_kernels() {
    // Quantisation is memory-bound; the portable loop rounds the same way.
    static const Int8Kernels table{scalar_int8_kernels().quantize_row, gemm};
    return &table;
}

}  // namespace velto::tensor::detail
