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

// 8 rows of 8 words each (missing rows are zeros) turned into 8 words of 8
// rows: unpacks within 128-bit lanes, then the lanes moved across.
void transpose_codes(const std::uint8_t* const (&src)[kP], std::size_t words, std::uint32_t* out) {
    for (std::size_t j = 0; j < words; j += 8) {
        __m256i r[8], t[8], u[8];
        for (std::size_t i = 0; i < kP; ++i) {
            r[i] =
                src[i] ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[i] + 4 * j)) : _mm256_setzero_si256();
        }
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
        // u[4q + m], lane L: rows 4q … 4q + 3, word 4L + m.
        for (std::size_t m = 0; m < 4; ++m) {
            auto* to = reinterpret_cast<__m256i*>(out + (j + m) * kP);
            _mm256_store_si256(to, _mm256_permute2x128_si256(u[m], u[4 + m], 0x20));
            _mm256_store_si256(to + 4, _mm256_permute2x128_si256(u[m], u[4 + m], 0x31));
        }
    }
}

void pack_panel(const Q4Rows& w, std::size_t r0, std::size_t rows, std::uint8_t* dst) {
    pack_panel_rows<kP>(w, r0, rows, dst, transpose_codes);
}

const Q4Int8Kernels byte_kernels{"maddubs", kP, pack_panel, product};

}  // namespace

const Q4Int8Kernels* avx2_q4_int8_kernels() { return &byte_kernels; }

}  // namespace velto::tensor::detail
