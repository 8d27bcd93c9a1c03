// The 8-row panels of the AVX2 byte products, shared by the AVX2 file and the
// AVX-VNNI one; they differ only in how a block's bytes are multiplied, and
// their sums are exact, so both give the same bits. Internal linkage, like
// kernels_q4_int8.h.
#pragma once

#include "kernels_q4_int8.h"

namespace velto::tensor::detail {
namespace {

constexpr std::size_t kP = 8;  // weight rows per panel: one 32-bit lane each

// Activation rows [t0, t0 + T) against one panel, with one activation scale
// per Cols columns (32 or 64). Dot::half gives 32 columns' 32-bit sums of
// code-byte products (words [0, 4) of `codes`), a lane per panel row, for
// each row of x: set, or added to dot.
template <class Dot, std::size_t T, std::size_t Cols>
void tokens(const Panel<kP>& w, const Q8Batch& x, std::size_t t0, float* y, std::size_t ldy, std::size_t keep) {
    const std::size_t k = x.k, blocks = k / 64, scales = k / Cols, groups = k / x.group_size;
    const std::int8_t* xq[T];
    for (std::size_t t = 0; t < T; ++t) xq[t] = x.q + (t0 + t) * k;
    __m256 acc[T];
    for (std::size_t t = 0; t < T; ++t) acc[t] = _mm256_setzero_ps();
    const float* xs = x.scale + t0 * scales;
    const auto scaled = [&](const __m256i(&dot)[T], __m256 s, std::size_t at) {
        for (std::size_t t = 0; t < T; ++t) {
            const __m256 st = _mm256_mul_ps(s, _mm256_set1_ps(xs[t * scales + at]));
            acc[t] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot[t]), st, acc[t]);
        }
    };
    for (std::size_t b = 0; b < blocks; ++b) {
        __m256i dot[T];
        const std::uint32_t* codes = w.codes + b * 8 * kP;
        const __m256 s = _mm256_load_ps(w.scales + b * kP);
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
        const __m256 bias = _mm256_load_ps(w.biases + g * kP);
        const float* gs = x.gsum + t0 * groups + g;
        for (std::size_t t = 0; t < T; ++t) acc[t] = _mm256_fmadd_ps(bias, _mm256_set1_ps(gs[t * groups]), acc[t]);
    }
    for (std::size_t t = 0; t < T; ++t) {
        float* out = y + (t0 + t) * ldy;
        if (keep == kP) {
            _mm256_storeu_ps(out, acc[t]);
        } else {
            alignas(32) float lanes[kP];
            _mm256_store_ps(lanes, acc[t]);
            for (std::size_t i = 0; i < keep; ++i) out[i] = lanes[i];
        }
    }
}

template <class Dot, std::size_t Cols, std::size_t... T>
void tail(std::size_t n, const Panel<kP>& w, const Q8Batch& x, std::size_t t0, float* y, std::size_t ldy,
          std::size_t keep, std::index_sequence<T...>) {
    ((n == T + 1 ? tokens<Dot, T + 1, Cols>(w, x, t0, y, ldy, keep) : void()), ...);
}

template <class Dot, std::size_t Cols>
void product_by(const std::uint8_t* panels, std::size_t n_panels, std::size_t rows, const Q8Batch& x, float* y,
                std::size_t ldy) {
    const std::size_t bytes = q4_panel_bytes(kP, x.k, x.group_size);
    constexpr std::size_t kT = Dot::tokens;
    for (std::size_t t0 = 0; t0 < x.tokens; t0 += kT) {
        const std::size_t n = x.tokens - t0 < kT ? x.tokens - t0 : kT;
        for (std::size_t p = 0; p < n_panels; ++p) {
            const Panel<kP> w(panels + p * bytes, x.k);
            const std::size_t left = rows - p * kP, keep = left < kP ? left : kP;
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

// Transposes 8 rows of 8 32-bit values in place: unpacks within 128-bit
// lanes, then the lanes moved across.
inline void transpose8(__m256i (&r)[8]) {
    __m256i t[8], u[8];
    for (std::size_t i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (std::size_t i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    // u[4q + m], lane L: rows 4q … 4q + 3, value 4L + m.
    for (std::size_t m = 0; m < 4; ++m) {
        r[m] = _mm256_permute2x128_si256(u[m], u[4 + m], 0x20);
        r[m + 4] = _mm256_permute2x128_si256(u[m], u[4 + m], 0x31);
    }
}

// 8 rows of 8 words each (missing rows are zeros) turned into 8 words of 8 rows.
void transpose_codes(const std::uint8_t* const (&src)[kP], std::size_t words, std::uint32_t* out) {
    for (std::size_t j = 0; j < words; j += 8) {
        __m256i r[8];
        for (std::size_t i = 0; i < kP; ++i) {
            r[i] =
                src[i] ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[i] + 4 * j)) : _mm256_setzero_si256();
        }
        transpose8(r);
        for (std::size_t m = 0; m < 8; ++m) _mm256_store_si256(reinterpret_cast<__m256i*>(out + (j + m) * kP), r[m]);
    }
}

// Up to 8 consecutive scales or biases as floats (zeros past n).
inline __m256i ld8(int type, const void* p, std::size_t i, std::size_t n) {
    if (n < 8) {
        alignas(32) float v[8] = {};
        for (std::size_t e = 0; e < n; ++e) v[e] = ld(type, p, i + e);
        return _mm256_castps_si256(_mm256_load_ps(v));
    }
    if (type == kF32) return _mm256_castps_si256(_mm256_loadu_ps(static_cast<const float*>(p) + i));
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const std::uint16_t*>(p) + i));
    if (type == kF16) return _mm256_castps_si256(_mm256_cvtph_ps(h));
    return _mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16);
}

// The panel rows' scales or biases (one per group) as floats, value g of row
// i at out[(g * repeat + c) * kP + i] for c < repeat: 8 groups of the 8 rows
// at a time, transposed in registers (zeros past rows).
void transpose_groups(const Q4Rows& w, const void* values, std::size_t r0, std::size_t rows, std::size_t repeat,
                      float* out) {
    for (std::size_t g0 = 0; g0 < w.groups; g0 += 8) {
        const std::size_t n = w.groups - g0 < 8 ? w.groups - g0 : 8;
        __m256i r[8];
        for (std::size_t i = 0; i < kP; ++i)
            r[i] = i < rows ? ld8(w.scale_type, values, (r0 + i) * w.groups + g0, n) : _mm256_setzero_si256();
        transpose8(r);
        for (std::size_t g = 0; g < n; ++g) {
            for (std::size_t c = 0; c < repeat; ++c)
                _mm256_store_si256(reinterpret_cast<__m256i*>(out + ((g0 + g) * repeat + c) * kP), r[g]);
        }
    }
}

// Reads the rows' codes once in address order, a line at a time: the
// transpose reads eight rows at once, which the processor's stream
// prefetcher does not follow, so from memory it waits on every line.
inline void touch(const std::uint8_t* p, std::size_t bytes) {
    int sum = 0;
    for (std::size_t b = 0; b < bytes; b += 64) sum += p[b];
    __asm__ volatile("" : : "r"(sum));
}

// pack_panel_rows' layout, the scales and biases transposed in registers too.
void pack_panel(const Q4Rows& w, std::size_t r0, std::size_t rows, std::uint8_t* dst) {
    const std::size_t k = w.row_bytes * 2;
    const std::uint8_t* src[kP];
    for (std::size_t i = 0; i < kP; ++i) src[i] = i < rows ? w.codes + (r0 + i) * w.row_bytes : nullptr;
    touch(w.codes + r0 * w.row_bytes, rows * w.row_bytes);
    transpose_codes(src, k / 8, reinterpret_cast<std::uint32_t*>(dst));
    auto* scales = reinterpret_cast<float*>(dst + kP * k / 2);
    transpose_groups(w, w.scales, r0, rows, w.group_size / 64, scales);
    transpose_groups(w, w.biases, r0, rows, 1, scales + kP * (k / 64));
}

}  // namespace
}  // namespace velto::tensor::detail
