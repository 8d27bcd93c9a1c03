// The 16-row panels of the AVX-512 byte products, shared by the VNNI file and
// the one for AVX-512 without VNNI; they differ only in how a block's bytes
// are multiplied. Internal linkage, like kernels_q4_int8.h.
#pragma once

#include "kernels_q4_int8.h"

namespace velto::tensor::detail {
namespace {

constexpr std::size_t kP = 16;  // weight rows per panel: one 32-bit lane each

// Activation rows [t0, t0 + T) against one panel, with one activation scale
// per Cols columns (32 or 64). Dot::half gives 32 columns' 32-bit sums of
// code-byte products (words [0, 4) of `codes`), a lane per panel row, for
// each row of x: set, or added to dot.
template <class Dot, std::size_t T, std::size_t Cols>
void tokens(const Panel<kP>& w, const Q8Batch& x, std::size_t t0, float* y, std::size_t ldy, __mmask16 keep) {
    const std::size_t k = x.k, blocks = k / 64, scales = k / Cols, groups = k / x.group_size;
    const std::int8_t* xq[T];
#pragma GCC unroll 12
    for (std::size_t t = 0; t < T; ++t) xq[t] = x.q + (t0 + t) * k;
    __m512 acc[T];
#pragma GCC unroll 12
    for (std::size_t t = 0; t < T; ++t) acc[t] = _mm512_setzero_ps();
    const float* xs = x.scale + t0 * scales;
    const auto scaled = [&](const __m512i(&dot)[T], __m512 s, std::size_t at) {
#pragma GCC unroll 12
        for (std::size_t t = 0; t < T; ++t) {
            const __m512 st = _mm512_mul_ps(s, _mm512_set1_ps(xs[t * scales + at]));
            acc[t] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot[t]), st, acc[t]);
        }
    };
    for (std::size_t b = 0; b < blocks; ++b) {
        __m512i dot[T];
        const std::uint32_t* codes = w.codes + b * 8 * kP;
        const __m512 s = _mm512_load_ps(w.scales + b * kP);
        Dot::template half<T>(codes, xq, 64 * b, dot, false);
        if constexpr (Cols == 64) {
            Dot::template half<T>(codes + 4 * kP, xq, 64 * b + 32, dot, true);
            scaled(dot, s, b);
        } else {
            scaled(dot, s, 2 * b);
            Dot::template half<T>(codes + 4 * kP, xq, 64 * b + 32, dot, false);
            scaled(dot, s, 2 * b + 1);
        }
    }
    for (std::size_t g = 0; g < groups; ++g) {
        const __m512 bias = _mm512_load_ps(w.biases + g * kP);
        const float* gs = x.gsum + t0 * groups + g;
#pragma GCC unroll 12
        for (std::size_t t = 0; t < T; ++t) acc[t] = _mm512_fmadd_ps(bias, _mm512_set1_ps(gs[t * groups]), acc[t]);
    }
#pragma GCC unroll 12
    for (std::size_t t = 0; t < T; ++t) _mm512_mask_storeu_ps(y + (t0 + t) * ldy, keep, acc[t]);
}

template <class Dot, std::size_t Cols, std::size_t... T>
void tail(std::size_t n, const Panel<kP>& w, const Q8Batch& x, std::size_t t0, float* y, std::size_t ldy,
          __mmask16 keep, std::index_sequence<T...>) {
    ((n == T + 1 ? tokens<Dot, T + 1, Cols>(w, x, t0, y, ldy, keep) : void()), ...);
}

template <class Dot, std::size_t Cols>
void product_by(const std::uint8_t* panels, std::size_t n_panels, std::size_t rows, const Q8Batch& x, float* y,
                std::size_t ldy) {
    const std::size_t bytes = q4_panel_bytes(kP, x.k, x.group_size);
    // Token rows outside, panels inside: the rows' bytes stay in L1 while
    // the panels (sized by the caller for L2) pass under them.
    constexpr std::size_t kT = Dot::tokens;
    for (std::size_t t0 = 0; t0 < x.tokens; t0 += kT) {
        const std::size_t n = x.tokens - t0 < kT ? x.tokens - t0 : kT;
        for (std::size_t p = 0; p < n_panels; ++p) {
            const Panel<kP> w(panels + p * bytes, x.k);
            const std::size_t left = rows - p * kP;
            const __mmask16 keep = left >= kP ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1);
            if (n == kT) tokens<Dot, kT, Cols>(w, x, t0, y + p * kP, ldy, keep);
            else tail<Dot, Cols>(n, w, x, t0, y + p * kP, ldy, keep, std::make_index_sequence<kT - 1>());
        }
    }
}

template <class Dot>
void product(const std::uint8_t* panels, std::size_t n_panels, std::size_t rows, const Q8Batch& x, float* y,
             std::size_t ldy) {
    if (x.scale_cols == 32) product_by<Dot, 32>(panels, n_panels, rows, x, y, ldy);
    else product_by<Dot, 64>(panels, n_panels, rows, x, y, ldy);
}

// 16 rows of 16 words each (missing rows are zeros) turned into 16 words of
// 16 rows: unpacks within 128-bit lanes, then the lanes moved across.
void transpose_16(const __m512i (&r)[16], std::uint32_t* out, std::size_t n_out) {
    __m512i t[16], u[16];
    for (std::size_t i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (std::size_t i = 0; i < 16; i += 4) {
        u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    // u[4q + m], lane L: rows 4q … 4q + 3, word 4L + m.
    for (std::size_t m = 0; m < 4; ++m) {
        const __m512i v0 = _mm512_shuffle_i32x4(u[m], u[4 + m], 0x44), v1 = _mm512_shuffle_i32x4(u[m], u[4 + m], 0xEE);
        const __m512i w0 = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0x44),
                      w1 = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0xEE);
        const __m512i words[4] = {_mm512_shuffle_i32x4(v0, w0, 0x88), _mm512_shuffle_i32x4(v0, w0, 0xDD),
                                  _mm512_shuffle_i32x4(v1, w1, 0x88), _mm512_shuffle_i32x4(v1, w1, 0xDD)};
        for (std::size_t l = 0; l < 4; ++l) {
            if (4 * l + m < n_out) _mm512_store_si512(out + (4 * l + m) * kP, words[l]);
        }
    }
}

void transpose_codes(const std::uint8_t* const (&src)[kP], std::size_t words, std::uint32_t* out) {
    for (std::size_t j = 0; j < words; j += 16) {
        const std::size_t n = words - j < 16 ? words - j : 16;
        const __mmask16 m = n == 16 ? __mmask16(0xFFFF) : __mmask16((1u << n) - 1);
        __m512i r[16];
        for (std::size_t i = 0; i < kP; ++i)
            r[i] = src[i] ? _mm512_maskz_loadu_epi32(m, src[i] + 4 * j) : _mm512_setzero_si512();
        transpose_16(r, out + j * kP, n);
    }
}

// Up to 16 consecutive scales or biases as floats (zeros past n).
inline __m512 ld16_first(int type, const void* p, std::size_t i, std::size_t n) {
    const __mmask16 m = n >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << n) - 1);
    if (type == kF32) return _mm512_maskz_loadu_ps(m, static_cast<const float*>(p) + i);
    const __m256i h = _mm256_maskz_loadu_epi16(m, static_cast<const std::uint16_t*>(p) + i);
    if (type == kF16) return _mm512_cvtph_ps(h);
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
}

// The panel rows' scales or biases (one per group) as floats, value g of row
// i at out[(g * repeat + c) * kP + i] for c < repeat: 16 groups of the 16
// rows at a time, transposed in registers (zeros past rows).
void transpose_groups(const Q4Rows& w, const void* values, std::size_t r0, std::size_t rows, std::size_t repeat,
                      float* out) {
    for (std::size_t g0 = 0; g0 < w.groups; g0 += 16) {
        const std::size_t n = w.groups - g0 < 16 ? w.groups - g0 : 16;
        __m512i r[16];
        for (std::size_t i = 0; i < kP; ++i)
            r[i] = i < rows ? _mm512_castps_si512(ld16_first(w.scale_type, values, (r0 + i) * w.groups + g0, n))
                            : _mm512_setzero_si512();
        transpose16(r);
        for (std::size_t g = 0; g < n; ++g) {
            for (std::size_t c = 0; c < repeat; ++c) _mm512_storeu_si512(out + ((g0 + g) * repeat + c) * kP, r[g]);
        }
    }
}

// pack_panel_rows' layout, the scales and biases transposed in registers too.
void pack_panel(const Q4Rows& w, std::size_t r0, std::size_t rows, std::uint8_t* dst) {
    const std::size_t k = w.row_bytes * 2;
    const std::uint8_t* src[kP];
    for (std::size_t i = 0; i < kP; ++i) src[i] = i < rows ? w.codes + (r0 + i) * w.row_bytes : nullptr;
    transpose_codes(src, k / 8, reinterpret_cast<std::uint32_t*>(dst));
    auto* scales = reinterpret_cast<float*>(dst + kP * k / 2);
    transpose_groups(w, w.scales, r0, rows, w.group_size / 64, scales);
    transpose_groups(w, w.biases, r0, rows, 1, scales + kP * (k / 64));
}

}  // namespace
}  // namespace velto::tensor::detail
