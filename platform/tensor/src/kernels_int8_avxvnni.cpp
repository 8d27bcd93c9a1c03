// AVX-VNNI int8 kernels: the VEX-coded vpdpbusd on 256-bit registers (no
// AVX-512 needed) multiplies 4 activation bytes with 4 codes of 8 weight
// rows and adds them up in 32 bits, without saturation. The float steps are
// the AVX2 and AVX-512 kernels', and so are the results, to the bit.
#include <immintrin.h>

#include "kernels_int8_ymm.h"

namespace velto::tensor::detail {

namespace {

// acc += the products of u8 and s8, in acc's own register (GCC 12 moves the
// intrinsics' accumulators through the stack). {vex}: the EVEX form of the
// same name is AVX-512's, which the processors of this set lack.
inline void dpbusd_into(__m256i& acc, __m256i u8, __m256i s8) {
    __asm__("%{vex%} vpdpbusd %2, %1, %0" : "+x"(acc) : "x"(u8), "x"(s8));
}

// Rows [m0, m0 + MR) against the 16 outputs of panel p.
template <int MR>
void block(const Int8RowsView& x, int m0, const Int8WeightView& w, int p, const float* bias, float* c,
           std::size_t ldc) {
    const int k4 = w.k_padded / 4, groups = int8_groups(x), blocks = int8_blocks(w.k_padded);
    const std::int8_t* wp = w.packed + static_cast<std::size_t>(p) * k4 * 64;
    const std::int32_t* sums = w.block_sum + static_cast<std::size_t>(p) * blocks * 16;
    const std::uint8_t* xr = x.data + static_cast<std::size_t>(m0) * x.k_padded;
    __m256 acc[MR][2];
    for (int r = 0; r < MR; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_ps();
    for (int g = 0; g < groups; ++g) {
        // Lane j of dot[r][h]: output 8h + j.
        __m256i dot[MR][2];
        for (int r = 0; r < MR; ++r) dot[r][0] = dot[r][1] = _mm256_setzero_si256();
        for (int i = group_first4(x, g), e = group_end4(x, g); i < e; ++i) {
            const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wp + i * 64));
            const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wp + i * 64 + 32));
            for (int r = 0; r < MR; ++r) {
                int a4;
                __builtin_memcpy(&a4, xr + static_cast<std::size_t>(r) * x.k_padded + 4 * i, 4);
                const __m256i a = _mm256_set1_epi32(a4);
                dpbusd_into(dot[r][0], a, w0);
                dpbusd_into(dot[r][1], a, w1);
            }
        }
        __m256i s[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
        for (int b = group_first_block(x, g), e = group_end_block(x, g); b < e; ++b)
            for (int h = 0; h < 2; ++h)
                s[h] =
                    _mm256_add_epi32(s[h], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + b * 16 + h * 8)));
        const __m256 sum[2] = {_mm256_cvtepi32_ps(s[0]), _mm256_cvtepi32_ps(s[1])};
        for (int r = 0; r < MR; ++r) {
            const std::size_t at = static_cast<std::size_t>(m0 + r) * groups + g;
            const __m256 xs = _mm256_set1_ps(x.scale[at]), z = _mm256_set1_ps(x.zero[at]);
            for (int h = 0; h < 2; ++h) {
                // The code sums times the zero point taken off: whole numbers below 2^24, exact in float.
                const __m256 v = _mm256_fnmadd_ps(sum[h], z, _mm256_cvtepi32_ps(dot[r][h]));
                acc[r][h] = _mm256_fmadd_ps(v, xs, acc[r][h]);
            }
        }
    }
    store_outputs(acc, w, p, bias, c, ldc, m0);
}

// Six rows a block: 12 integer accumulators, 2 weight vectors and the broadcast word.
void gemm(const Int8RowsView& x, const Int8WeightView& w, const float* bias, int p0, int p1, float* c,
          std::size_t ldc) {
    for (int p = p0; p < p1; ++p) {
        int m = 0;
        for (; m + 6 <= x.m; m += 6) block<6>(x, m, w, p, bias, c, ldc);
        switch (x.m - m) {
        case 5: block<5>(x, m, w, p, bias, c, ldc); break;
        case 4: block<4>(x, m, w, p, bias, c, ldc); break;
        case 3: block<3>(x, m, w, p, bias, c, ldc); break;
        case 2: block<2>(x, m, w, p, bias, c, ldc); break;
        case 1: block<1>(x, m, w, p, bias, c, ldc); break;
        default: break;
        }
    }
}

}  // namespace

const Int8Kernels* avxvnni_int8_kernels() {
    // Rounding the activations has no byte products: AVX2's.
    static const Int8Kernels table{avx2_int8_kernels()->quantize_row, gemm};
    return &table;
}

}  // namespace velto::tensor::detail
