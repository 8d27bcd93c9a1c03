// AVX2 int8 kernels. AVX2's byte product (vpmaddubsw) adds pairs of
// unsigned × signed bytes in 16 bits with saturation, which 255 × 127 × 2
// would reach; so each activation byte a is taken as 128 + (a − 128): the
// product multiplies |a − 128| ≤ 128 by the weight with the sign of a − 128
// (codes within ±127), whose pairs stay within ±32 512, and the group's code
// sums times 128 are added back. The integers equal the other sets'.
#include <immintrin.h>

#include "kernels_int8_ymm.h"

namespace velto::tensor::detail {

namespace {

// The first n < 8 floats of x, zeros after them (no read past x + n).
inline __m256 load_part(const float* x, int n) {
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    return _mm256_maskload_ps(x, mask);
}

void quantize_row(const float* x, int k, int k_padded, int group, bool asymmetric, std::uint8_t* q, float* scale,
                  float* zero) {
    int g = 0;
    for (int g0 = 0; g0 < k; g0 += group, ++g) {
        const int end = g0 + group < k ? g0 + group : k;
        __m256 lo = _mm256_setzero_ps(), hi = _mm256_setzero_ps(), bad = _mm256_setzero_ps();
        for (int i = g0; i < end; i += 8) {
            const __m256 v = end - i >= 8 ? _mm256_loadu_ps(x + i) : load_part(x + i, end - i);
            lo = _mm256_min_ps(lo, v);
            hi = _mm256_max_ps(hi, v);
            // v − v is NaN exactly where v is NaN or infinite.
            bad = _mm256_or_ps(bad, _mm256_cmp_ps(_mm256_sub_ps(v, v), _mm256_sub_ps(v, v), _CMP_UNORD_Q));
        }
        if (_mm256_movemask_ps(bad)) {
            int8_not_finite(asymmetric, scale[g], zero[g]);
            for (int i = g0; i < end; ++i) q[i] = static_cast<std::uint8_t>(zero[g]);
            continue;
        }
        __m128 l4 = _mm_min_ps(_mm256_castps256_ps128(lo), _mm256_extractf128_ps(lo, 1));
        __m128 h4 = _mm_max_ps(_mm256_castps256_ps128(hi), _mm256_extractf128_ps(hi, 1));
        l4 = _mm_min_ps(l4, _mm_movehl_ps(l4, l4));
        h4 = _mm_max_ps(h4, _mm_movehl_ps(h4, h4));
        l4 = _mm_min_ss(l4, _mm_movehdup_ps(l4));
        h4 = _mm_max_ss(h4, _mm_movehdup_ps(h4));
        int8_range(_mm_cvtss_f32(l4), _mm_cvtss_f32(h4), asymmetric, scale[g], zero[g]);
        // Clamped before the zero point is added, as the portable code does.
        const __m256 inv = _mm256_set1_ps(1.0f / scale[g]), z = _mm256_set1_ps(zero[g]);
        const __m256 lo_q = _mm256_set1_ps((asymmetric ? 0.0f : 1.0f) - zero[g]),
                     hi_q = _mm256_set1_ps(255.0f - zero[g]);
        // Bytes 0 … 3 of each 128-bit lane, gathered into the low 8 bytes.
        const __m256i order = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
        for (int i = g0; i < end; i += 8) {
            const bool whole = end - i >= 8;
            const __m256 v = whole ? _mm256_loadu_ps(x + i) : load_part(x + i, end - i);
            const __m256 c = _mm256_add_ps(_mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(v, inv), lo_q), hi_q), z);
            const __m256i w = _mm256_cvtps_epi32(c);  // 0 … 255, rounded to nearest even
            const __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(w, w), _mm256_setzero_si256());
            const __m128i bytes = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(b, order));
            if (whole) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(q + i), bytes);
            } else {
                alignas(16) std::uint8_t part[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(part), bytes);
                for (int j = 0; j < end - i; ++j) q[i + j] = part[j];
            }
        }
    }
    for (int i = k; i < k_padded; ++i) q[i] = static_cast<std::uint8_t>(zero[g - 1]);
}

// acc += the 32-bit sums of pairs of v, in acc's own register: with the
// intrinsics GCC 12 keeps some accumulators of the loop below on the stack
// and loads and stores them on every step.
inline void add_pairs_into(__m256i& acc, __m256i v, __m256i ones) {
    __asm__("vpmaddwd %2, %1, %1\n\tvpaddd %1, %0, %0" : "+x"(acc), "+x"(v) : "x"(ones));
}

// Rows [m0, m0 + MR) against H halves of 8 outputs from panel p on (two
// halves a panel): 8 (2p + h) … 8 (2p + h) + 7 for h < H.
template <int MR, int H>
void block(const Int8RowsView& x, int m0, const Int8WeightView& w, int p, const float* bias, float* c,
           std::size_t ldc) {
    const int k4 = w.k_padded / 4, groups = int8_groups(x), blocks = int8_blocks(w.k_padded);
    const std::size_t panel = static_cast<std::size_t>(k4) * 64;
    const std::int8_t* wp = w.packed + static_cast<std::size_t>(p) * panel;
    const std::int32_t* sums = w.block_sum + static_cast<std::size_t>(p) * blocks * 16;
    const std::uint8_t* xr = x.data + static_cast<std::size_t>(m0) * x.k_padded;
    const __m256i ones = _mm256_set1_epi16(1), flip = _mm256_set1_epi8(static_cast<char>(0x80));
    __m256 acc[MR][H];
    for (int r = 0; r < MR; ++r)
        for (int h = 0; h < H; ++h) acc[r][h] = _mm256_setzero_ps();
    for (int g = 0; g < groups; ++g) {
        // The group's code sums: times 128 they give back what a − 128 takes
        // off (the sums start from there), times the zero point what the
        // zero point adds.
        __m256i s[H];
        for (int h = 0; h < H; ++h) s[h] = _mm256_setzero_si256();
        for (int b = group_first_block(x, g), e = group_end_block(x, g); b < e; ++b)
            for (int h = 0; h < H; ++h)
                s[h] = _mm256_add_epi32(s[h], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                                  sums + (h / 2) * blocks * 16 + b * 16 + (h % 2) * 8)));
        // Lane j of dot[r][h]: output 8 (2p + h) + j.
        __m256i dot[MR][H];
        for (int r = 0; r < MR; ++r)
            for (int h = 0; h < H; ++h) dot[r][h] = _mm256_slli_epi32(s[h], 7);
        for (int i = group_first4(x, g), e = group_end4(x, g); i < e; ++i) {
            __m256i wv[H];
            for (int h = 0; h < H; ++h)
                wv[h] =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wp + (h / 2) * panel + i * 64 + (h % 2) * 32));
            for (int r = 0; r < MR; ++r) {
                int a4;
                __builtin_memcpy(&a4, xr + static_cast<std::size_t>(r) * x.k_padded + 4 * i, 4);
                const __m256i sa = _mm256_xor_si256(_mm256_set1_epi32(a4), flip);  // a − 128
                const __m256i u = _mm256_abs_epi8(sa);  // as unsigned bytes: 128 stays 128
                for (int h = 0; h < H; ++h)
                    add_pairs_into(dot[r][h], _mm256_maddubs_epi16(u, _mm256_sign_epi8(wv[h], sa)), ones);
            }
        }
        __m256 sum[H];
        for (int h = 0; h < H; ++h) sum[h] = _mm256_cvtepi32_ps(s[h]);
        for (int r = 0; r < MR; ++r) {
            const std::size_t at = static_cast<std::size_t>(m0 + r) * groups + g;
            const __m256 xs = _mm256_set1_ps(x.scale[at]), z = _mm256_set1_ps(x.zero[at]);
            for (int h = 0; h < H; ++h) {
                // Whole numbers below 2^24: exact in float.
                const __m256 v = _mm256_fnmadd_ps(sum[h], z, _mm256_cvtepi32_ps(dot[r][h]));
                acc[r][h] = _mm256_fmadd_ps(v, xs, acc[r][h]);
            }
        }
    }
    store_outputs(acc, w, p, bias, c, ldc, m0);
}

// Two panels at a time against pairs of rows: 8 accumulators, 4 weight
// vectors and each activation word widened once for 32 outputs.
void gemm(const Int8RowsView& x, const Int8WeightView& w, const float* bias, int p0, int p1, float* c,
          std::size_t ldc) {
    int p = p0;
    for (; p + 2 <= p1; p += 2) {
        int m = 0;
        for (; m + 2 <= x.m; m += 2) block<2, 4>(x, m, w, p, bias, c, ldc);
        if (m < x.m) block<1, 4>(x, m, w, p, bias, c, ldc);
    }
    if (p < p1) {
        int m = 0;
        for (; m + 4 <= x.m; m += 4) block<4, 2>(x, m, w, p, bias, c, ldc);
        for (; m < x.m; ++m) block<1, 2>(x, m, w, p, bias, c, ldc);
    }
}

const Int8Kernels table{quantize_row, gemm};

}  // namespace

const Int8Kernels* avx2_int8_kernels() { return &table; }

}  // namespace velto::tensor::detail
