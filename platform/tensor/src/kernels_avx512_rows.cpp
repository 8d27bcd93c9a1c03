// AVX-512 (F, BW) one-token products for several tokens at once: each row's
// codes are widened once and shared by every token, and each result is
// bit-for-bit q4_matvec's for that token (the same products summed in the
// same order).
#include "kernels_x86.h"

namespace velto::tensor::detail {

namespace {

// Rows [r, r + R) against tokens [t0, t0 + T); fetches the R * row_bytes
// bytes at `ahead` (the next rows) into the cache on the way, unless null.
template <std::size_t R, std::size_t T>
void rows_tokens(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum, std::size_t t0,
                 float* y, std::size_t ldy, std::size_t r, const std::uint8_t* ahead) {
    const std::size_t per_group = w.group_size / 64, rb = w.row_bytes, blocks = rb / 32, cols = rb * 2;
    const std::size_t groups = w.groups;
    constexpr std::size_t S = 16;  // blocks whose scale and bias terms are prepared at once
    // Per token, row and block: the token's block scale times the row's
    // scale, and (at a group's first block) the group's bias term; the same
    // products as one at a time, made ahead so the inner loop only loads them.
    alignas(64) float sp[T][R][S], bp[T][R][S];
    __m512 acc[R][T];
    float bias[R][T];
    for (std::size_t i = 0; i < R; ++i) {
        for (std::size_t t = 0; t < T; ++t) {
            acc[i][t] = _mm512_setzero_ps();
            bias[i][t] = 0.0f;
        }
    }
    for (std::size_t b0 = 0; b0 < blocks; b0 += S) {
        const std::size_t nb = blocks - b0 < S ? blocks - b0 : S;
        for (std::size_t t = 0; t < T; ++t) {
            const float* xs = xscale + (t0 + t) * (cols / 64);
            const float* gs = gsum + (t0 + t) * groups;
            for (std::size_t i = 0; i < R; ++i) {
                const std::size_t at = (r + i) * groups;
                if (per_group == 1 && nb == S) {
                    _mm512_store_ps(sp[t][i],
                                    _mm512_mul_ps(_mm512_loadu_ps(xs + b0), ld16(w.scale_type, w.scales, at + b0)));
                    _mm512_store_ps(bp[t][i],
                                    _mm512_mul_ps(ld16(w.scale_type, w.biases, at + b0), _mm512_loadu_ps(gs + b0)));
                } else {
                    for (std::size_t k = 0; k < nb; ++k) {
                        const std::size_t b = b0 + k, g = b / per_group;
                        sp[t][i][k] = xs[b] * ld(w.scale_type, w.scales, at + g);
                        bp[t][i][k] = ld(w.scale_type, w.biases, at + g) * gs[g];
                    }
                }
            }
        }
        for (std::size_t k = 0; k < nb; ++k) {
            const std::size_t b = b0 + k;
            if (ahead) {
                for (std::size_t at = 32 * R * b; at < 32 * R * (b + 1); at += 64)
                    _mm_prefetch(reinterpret_cast<const char*>(ahead + at), _MM_HINT_T0);
            }
            __m512i lo[R], hi[R];
            for (std::size_t i = 0; i < R; ++i) {
                const std::uint8_t* c = w.codes + (r + i) * rb + 32 * b;
                const __m512i wide = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)));
                lo[i] = _mm512_and_si512(wide, _mm512_set1_epi16(15));
                hi[i] = _mm512_srli_epi16(wide, 4);
            }
            const bool first = b % per_group == 0;
            for (std::size_t t = 0; t < T; ++t) {
                const std::int16_t* x = xq + (t0 + t) * cols + 64 * b;
                const __m512i x0 = _mm512_loadu_si512(x), x1 = _mm512_loadu_si512(x + 32);
                for (std::size_t i = 0; i < R; ++i) {
                    const __m512i d = _mm512_add_epi32(_mm512_madd_epi16(lo[i], x0), _mm512_madd_epi16(hi[i], x1));
                    acc[i][t] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(d), _mm512_set1_ps(sp[t][i][k]), acc[i][t]);
                    if (first) bias[i][t] += bp[t][i][k];
                }
            }
        }
    }
    for (std::size_t i = 0; i < R; ++i) {
        for (std::size_t t = 0; t < T; ++t) y[(t0 + t) * ldy + r + i] = _mm512_reduce_add_ps(acc[i][t]) + bias[i][t];
    }
}

// The first pass over the rows fetches the next ones (none past the task's
// end: another thread reads those).
template <std::size_t R>
void rows(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum, std::size_t n_x, float* y,
          std::size_t ldy, std::size_t r, std::size_t r1) {
    constexpr std::size_t T = 4;  // tokens at a time: R x T accumulators stay in registers
    const std::uint8_t* ahead = r + 2 * R <= r1 ? w.codes + (r + R) * w.row_bytes : nullptr;
    std::size_t t = 0;
    for (; t + T <= n_x; t += T, ahead = nullptr) rows_tokens<R, T>(w, xq, xscale, gsum, t, y, ldy, r, ahead);
    switch (n_x - t) {
    case 3: rows_tokens<R, 3>(w, xq, xscale, gsum, t, y, ldy, r, ahead); break;
    case 2: rows_tokens<R, 2>(w, xq, xscale, gsum, t, y, ldy, r, ahead); break;
    case 1: rows_tokens<R, 1>(w, xq, xscale, gsum, t, y, ldy, r, ahead); break;
    default: break;
    }
}

}  // namespace

void q4_matvec_rows_avx512(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum,
                           std::size_t n_x, float* y, std::size_t ldy, std::size_t r0, std::size_t r1) {
    std::size_t r = r0;
    for (; r + 4 <= r1; r += 4) rows<4>(w, xq, xscale, gsum, n_x, y, ldy, r, r1);
    for (; r < r1; ++r) rows<1>(w, xq, xscale, gsum, n_x, y, ldy, r, r1);
}

}  // namespace velto::tensor::detail
