// AVX-512 VNNI int8 kernels: each dpbusd multiplies 4 offset bytes of an
// activation row with 4 codes of 16 weight rows and adds them up in 32 bits.
#include <immintrin.h>

#include "kernels_int8.h"
#include "kernels_x86.h"

namespace velto::tensor::detail {

namespace {

constexpr int kMr = 6;  // activation rows per block: 12 integer and 12 float accumulators

void quantize_row(const float* x, int k, int k_padded, int group, bool asymmetric, std::uint8_t* q, float* scale,
                  float* zero) {
    int g = 0;
    for (int g0 = 0; g0 < k; g0 += group, ++g) {
        const int end = g0 + group < k ? g0 + group : k;
        __m512 lo = _mm512_setzero_ps(), hi = _mm512_setzero_ps();
        // v − v is NaN exactly where v is NaN or infinite.
        __mmask16 bad = 0;
        for (int i = g0; i < end; i += 16) {
            const __mmask16 m = end - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (end - i)) - 1);
            const __m512 v = _mm512_maskz_loadu_ps(m, x + i);
            lo = _mm512_min_ps(lo, v);
            hi = _mm512_max_ps(hi, v);
            bad |= _mm512_cmp_ps_mask(_mm512_sub_ps(v, v), _mm512_sub_ps(v, v), _CMP_UNORD_Q);
        }
        if (bad) {
            int8_not_finite(asymmetric, scale[g], zero[g]);
            for (int i = g0; i < end; ++i) q[i] = static_cast<std::uint8_t>(zero[g]);
            continue;
        }
        int8_range(_mm512_reduce_min_ps(lo), _mm512_reduce_max_ps(hi), asymmetric, scale[g], zero[g]);
        const __m512 inv = _mm512_set1_ps(1.0f / scale[g]), z = _mm512_set1_ps(zero[g]);
        const __m512 lo_q = _mm512_set1_ps((asymmetric ? 0.0f : 1.0f) - zero[g]),
                     hi_q = _mm512_set1_ps(255.0f - zero[g]);
        for (int i = g0; i < end; i += 16) {
            const __mmask16 m = end - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (end - i)) - 1);
            const __m512 v =
                _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(_mm512_maskz_loadu_ps(m, x + i), inv), lo_q), hi_q);
            _mm_mask_storeu_epi8(q + i, m, _mm512_cvtepi32_epi8(_mm512_cvtps_epi32(_mm512_add_ps(v, z))));
        }
    }
    for (int i = k; i < k_padded; ++i) q[i] = static_cast<std::uint8_t>(zero[g - 1]);
}

// Rows [m0, m0 + MR) against panels p … p + NP − 1.
template <int MR, int NP>
void block(const Int8RowsView& x, int m0, const Int8WeightView& w, int p, const float* bias, float* c,
           std::size_t ldc) {
    const int k4 = w.k_padded / 4, groups = int8_groups(x), blocks = int8_blocks(w.k_padded);
    const std::size_t panel = static_cast<std::size_t>(k4) * 64;
    const std::int8_t* wp = w.packed + static_cast<std::size_t>(p) * panel;
    const std::uint8_t* xr = x.data + static_cast<std::size_t>(m0) * x.k_padded;
    __m512 acc[MR][NP];
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r)
#pragma GCC unroll 2
        for (int q = 0; q < NP; ++q) acc[r][q] = _mm512_setzero_ps();
    for (int g = 0; g < groups; ++g) {
        __m512i dot[MR][NP];
#pragma GCC unroll 8
        for (int r = 0; r < MR; ++r)
#pragma GCC unroll 2
            for (int q = 0; q < NP; ++q) dot[r][q] = _mm512_setzero_si512();
        for (int i = group_first4(x, g), e = group_end4(x, g); i < e; ++i) {
            __m512i wv[NP];
#pragma GCC unroll 2
            for (int q = 0; q < NP; ++q) wv[q] = _mm512_loadu_si512(wp + q * panel + i * 64);
#pragma GCC unroll 8
            for (int r = 0; r < MR; ++r) {
                int a;
                __builtin_memcpy(&a, xr + static_cast<std::size_t>(r) * x.k_padded + 4 * i, 4);
                const __m512i av = _mm512_set1_epi32(a);
#pragma GCC unroll 2
                for (int q = 0; q < NP; ++q) dpbusd_into(dot[r][q], av, wv[q]);
            }
        }
        // The group's code sums times each row's zero point, taken off: all
        // whole numbers below 2^24, so exact in float.
        __m512 sum[NP];
#pragma GCC unroll 2
        for (int q = 0; q < NP; ++q) {
            const std::int32_t* sums = w.block_sum + static_cast<std::size_t>(p + q) * blocks * 16;
            __m512i s = _mm512_setzero_si512();
            for (int b = group_first_block(x, g), e = group_end_block(x, g); b < e; ++b)
                s = _mm512_add_epi32(s, _mm512_loadu_si512(sums + b * 16));
            sum[q] = _mm512_cvtepi32_ps(s);
        }
#pragma GCC unroll 8
        for (int r = 0; r < MR; ++r) {
            const std::size_t at = static_cast<std::size_t>(m0 + r) * groups + g;
            const __m512 xs = _mm512_set1_ps(x.scale[at]), z = _mm512_set1_ps(x.zero[at]);
#pragma GCC unroll 2
            for (int q = 0; q < NP; ++q) {
                const __m512 d = _mm512_fnmadd_ps(sum[q], z, _mm512_cvtepi32_ps(dot[r][q]));
                acc[r][q] = _mm512_fmadd_ps(d, xs, acc[r][q]);
            }
        }
    }
#pragma GCC unroll 2
    for (int q = 0; q < NP; ++q) {
        const int n0 = (p + q) * 16, valid = w.n - n0 < 16 ? w.n - n0 : 16;
        const __mmask16 mask = static_cast<__mmask16>((1u << valid) - 1u);
        const __m512 ws = _mm512_maskz_loadu_ps(mask, w.scale + n0);
        const __m512 bv = bias ? _mm512_maskz_loadu_ps(mask, bias + n0) : _mm512_setzero_ps();
#pragma GCC unroll 8
        for (int r = 0; r < MR; ++r)
            _mm512_mask_storeu_ps(c + (m0 + r) * ldc + n0, mask, _mm512_fmadd_ps(acc[r][q], ws, bv));
    }
}

template <int NP>
void rows(const Int8RowsView& x, const Int8WeightView& w, int p, const float* bias, float* c, std::size_t ldc) {
    int m = 0;
    for (; m + kMr <= x.m; m += kMr) block<kMr, NP>(x, m, w, p, bias, c, ldc);
    switch (x.m - m) {
    case 5: block<5, NP>(x, m, w, p, bias, c, ldc); break;
    case 4: block<4, NP>(x, m, w, p, bias, c, ldc); break;
    case 3: block<3, NP>(x, m, w, p, bias, c, ldc); break;
    case 2: block<2, NP>(x, m, w, p, bias, c, ldc); break;
    case 1: block<1, NP>(x, m, w, p, bias, c, ldc); break;
    default: break;
    }
}

void gemm(const Int8RowsView& x, const Int8WeightView& w, const float* bias, int p0, int p1, float* c,
          std::size_t ldc) {
    int p = p0;
    for (; p + 2 <= p1; p += 2) rows<2>(x, w, p, bias, c, ldc);
    if (p < p1) rows<1>(x, w, p, bias, c, ldc);
}

const Int8Kernels table{quantize_row, gemm};

}  // namespace

const Int8Kernels* avx512_int8_kernels() { return &table; }

}  // namespace velto::tensor::detail
