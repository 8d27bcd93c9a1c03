// AVX2 byte products of 4-bit weights (also AVX-512 without VNNI): maddubs
// multiplies 4 codes of 8 weight rows (the even or the odd nibbles of a
// word) with 4 bytes of one activation row and adds pairs in 16 bits; eight
// such sums of 15 × 127 × 2 stay below 2^15, so half a block adds up in 16
// bits before madd widens it to 32.
#include "kernels_q4_int8.h"

namespace velto::tensor::detail {

namespace {

constexpr std::size_t kP = 8;  // weight rows per panel: one 32-bit lane each
constexpr std::size_t kT = 4;  // activation rows at a time (16 registers)

// Activation rows [t0, t0 + T) against one panel, with one activation scale
// per Cols columns (32 or 64).
template <std::size_t T, std::size_t Cols>
void tokens(const Panel<kP>& w, const Q8Batch& x, std::size_t t0, float* y, std::size_t ldy, std::size_t keep) {
    const std::size_t k = x.k, blocks = k / 64, scales = k / Cols, groups = k / x.group_size;
    const __m256i ones = _mm256_set1_epi16(1), nibble = _mm256_set1_epi8(15);
    const std::int8_t* xq[T];
    for (std::size_t t = 0; t < T; ++t) xq[t] = x.q + (t0 + t) * k;
    __m256 acc[T];
    for (std::size_t t = 0; t < T; ++t) acc[t] = _mm256_setzero_ps();
    const float* xs = x.scale + t0 * scales;
    for (std::size_t b = 0; b < blocks; ++b) {
        __m256i dot[T];
        const __m256 s = _mm256_load_ps(w.scales + b * kP);
        for (std::size_t half = 0; half < 2; ++half) {
            __m256i part[T];
            for (std::size_t t = 0; t < T; ++t) part[t] = _mm256_setzero_si256();
            const std::uint32_t* codes = w.codes + (b * 8 + half * 4) * kP;
            const std::size_t col = 64 * b + 32 * half;
#pragma GCC unroll 4
            for (std::size_t j = 0; j < 4; ++j) {
                const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(codes + j * kP));
                const __m256i even = _mm256_and_si256(c, nibble),
                              odd = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
#pragma GCC unroll 4
                for (std::size_t t = 0; t < T; ++t) {
                    const std::int8_t* at = xq[t] + col + 8 * j;
                    const __m256i lo = _mm256_maddubs_epi16(even, _mm256_set1_epi32(word_at(at)));
                    const __m256i hi = _mm256_maddubs_epi16(odd, _mm256_set1_epi32(word_at(at + 4)));
                    part[t] = _mm256_add_epi16(part[t], _mm256_add_epi16(lo, hi));
                    // Left to itself GCC hoists all the multiplies of a half
                    // block ahead of their sums and keeps the sums on the stack.
                    __asm__("" : "+x"(part[t]));
                }
            }
            for (std::size_t t = 0; t < T; ++t) {
                const __m256i wide = _mm256_madd_epi16(part[t], ones);
                dot[t] = half == 0 || Cols == 32 ? wide : _mm256_add_epi32(dot[t], wide);
            }
            if (Cols == 64 && half == 0) continue;
            const std::size_t at = Cols == 64 ? b : 2 * b + half;
            for (std::size_t t = 0; t < T; ++t) {
                const __m256 st = _mm256_mul_ps(s, _mm256_set1_ps(xs[t * scales + at]));
                acc[t] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot[t]), st, acc[t]);
            }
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

template <std::size_t Cols, std::size_t... T>
void tail(std::size_t n, const Panel<kP>& w, const Q8Batch& x, std::size_t t0, float* y, std::size_t ldy,
          std::size_t keep, std::index_sequence<T...>) {
    ((n == T + 1 ? tokens<T + 1, Cols>(w, x, t0, y, ldy, keep) : void()), ...);
}

template <std::size_t Cols>
void product_by(const std::uint8_t* panels, std::size_t n_panels, std::size_t rows, const Q8Batch& x, float* y,
                std::size_t ldy) {
    const std::size_t bytes = q4_panel_bytes(kP, x.k, x.group_size);
    for (std::size_t t0 = 0; t0 < x.tokens; t0 += kT) {
        const std::size_t n = x.tokens - t0 < kT ? x.tokens - t0 : kT;
        for (std::size_t p = 0; p < n_panels; ++p) {
            const Panel<kP> w(panels + p * bytes, x.k);
            const std::size_t left = rows - p * kP, keep = left < kP ? left : kP;
            if (n == kT) tokens<kT, Cols>(w, x, t0, y + p * kP, ldy, keep);
            else tail<Cols>(n, w, x, t0, y + p * kP, ldy, keep, std::make_index_sequence<kT - 1>());
        }
    }
}

void product(const std::uint8_t* panels, std::size_t n_panels, std::size_t rows, const Q8Batch& x, float* y,
             std::size_t ldy) {
    if (x.scale_cols == 32) product_by<32>(panels, n_panels, rows, x, y, ldy);
    else product_by<64>(panels, n_panels, rows, x, y, ldy);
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

const Q4Int8Kernels byte_kernels{"maddubs", kP, pack_panel, product};

}  // namespace

const Q4Int8Kernels* avx2_q4_int8_kernels() { return &byte_kernels; }

}  // namespace velto::tensor::detail
