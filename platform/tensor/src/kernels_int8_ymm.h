// What the 256-bit int8 kernel files (AVX2, AVX-VNNI) share once their
// integer sums are in floats. Internal linkage: each file builds it with its
// own -m flags.
#pragma once

#include <immintrin.h>

#include "kernels_int8.h"

namespace velto::tensor::detail {
namespace {

// Rows [m0, m0 + MR) of c from acc[r][h], the outputs 8 (2p + h) … + 7 of
// panel p on, times their weight scales plus the bias in one rounding (as
// the AVX-512 kernels have it); outputs past w.n are not written.
template <int MR, int H>
inline void store_outputs(const __m256 (&acc)[MR][H], const Int8WeightView& w, int p, const float* bias, float* c,
                          std::size_t ldc, int m0) {
    for (int h = 0; h < H; ++h) {
        const int n0 = p * 16 + h * 8, valid = w.n - n0;
        if (valid <= 0) break;
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(valid), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 ws = _mm256_maskload_ps(w.scale + n0, mask);
        const __m256 bv = bias ? _mm256_maskload_ps(bias + n0, mask) : _mm256_setzero_ps();
        for (int r = 0; r < MR; ++r)
            _mm256_maskstore_ps(c + (m0 + r) * ldc + n0, mask, _mm256_fmadd_ps(acc[r][h], ws, bv));
    }
}

}  // namespace
}  // namespace velto::tensor::detail
