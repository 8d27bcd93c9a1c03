// The AVX2 one- and several-token products of 4-bit rows, shared by the
// AVX2 file and the AVX-VNNI one (each builds its own copy with its own -m
// flags). With AVX-VNNI a block's four 16-bit multiply-adds and their three
// adds are four vpdpwssd: the same integer sums, so the same bits.
#pragma once

#include "kernels_x86.h"

namespace velto::tensor::detail {
namespace {

inline float hsum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// 8 BF16 values widened to floats (a BF16 is the top half of a float).
inline __m256 widen(__m128i v) { return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(v), 16)); }

// One 64-column block of codes as 16-bit words paired with the block's
// activations in block order: each word holds bytes p and 16 + p (a 64-bit
// permute and a byte shuffle put them together), so shifts and masks inside
// the words widen them with no further shuffles, and each 32-bit lane of the
// products sums the same eight codes as widening each half with vpmovzxbw.
inline __m256i paired_words(const std::uint8_t* c) {
    const __m256i pairs = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                                           11, 4, 12, 5, 13, 6, 14, 7, 15);
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
    return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(raw, _MM_SHUFFLE(3, 1, 2, 0)), pairs);
}

// The integer products of a block's paired words with its activations, x_k
// = xq[16 k … 16 k + 15]: word p of x0 meets the low nibble of byte p, of x1
// that of byte 16 + p, of x2 and x3 the high nibbles of the same bytes.
// With AVX-VNNI each multiply-add takes the sum so far in (one instruction
// where AVX2 needs two); integer sums, so the lanes are the same.
inline __m256i block_dot(__m256i w, __m256i x0, __m256i x1, __m256i x2, __m256i x3) {
    const __m256i mask = _mm256_set1_epi16(15);
#if defined(__AVXVNNI__)
    __m256i s = _mm256_madd_epi16(_mm256_and_si256(w, mask), x0);
    s = _mm256_dpwssd_avx_epi32(s, _mm256_and_si256(_mm256_srli_epi16(w, 8), mask), x1);
    s = _mm256_dpwssd_avx_epi32(s, _mm256_and_si256(_mm256_srli_epi16(w, 4), mask), x2);
    return _mm256_dpwssd_avx_epi32(s, _mm256_srli_epi16(w, 12), x3);
#else
    const __m256i s01 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(w, mask), x0),
                                         _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi16(w, 8), mask), x1));
    const __m256i s23 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi16(w, 4), mask), x2),
                                         _mm256_madd_epi16(_mm256_srli_epi16(w, 12), x3));
    return _mm256_add_epi32(s01, s23);
#endif
}

inline __m256i load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Scales and biases of one type, known when the loop is compiled: one, or
// 8 consecutive ones as floats.
template <int Type>
inline float at(const void* p, std::size_t i) {
    return ld(Type, p, i);
}
template <int Type>
inline __m256 at8(const void* p, std::size_t i) {
    if constexpr (Type == kF32) {
        return _mm256_loadu_ps(static_cast<const float*>(p) + i);
    } else {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const std::uint16_t*>(p) + i));
        if constexpr (Type == kF16) return _mm256_cvtph_ps(h);
        return widen(h);
    }
}

// Blocks whose scale products are made ahead, 8 at a time, so the block loop
// reads each one with a broadcast from memory (a load, no vector ALU work).
constexpr std::size_t kChunk = 8;

// For blocks [b0, b0 + nb) of R rows from r and T tokens from t0: the
// token's block scale times the row's scale, product[t][i][k].
template <int Type, std::size_t R, std::size_t T>
struct Chunk {
    alignas(32) float product[T][R][kChunk];

    void fill(const Q4Rows& w, const float* xscale, std::size_t t0, std::size_t r, std::size_t b0, std::size_t nb) {
        const std::size_t per_group = w.group_size / 64, groups = w.groups, blocks = w.row_bytes / 32;
        if (per_group == 1 && nb == kChunk) {
            __m256 scale[R];
            for (std::size_t i = 0; i < R; ++i) scale[i] = at8<Type>(w.scales, (r + i) * groups + b0);
            for (std::size_t t = 0; t < T; ++t) {
                const __m256 xs = _mm256_loadu_ps(xscale + (t0 + t) * blocks + b0);
                for (std::size_t i = 0; i < R; ++i) _mm256_store_ps(product[t][i], _mm256_mul_ps(xs, scale[i]));
            }
            return;
        }
        for (std::size_t i = 0; i < R; ++i) {
            for (std::size_t k = 0; k < nb; ++k) {
                const float scale = at<Type>(w.scales, (r + i) * groups + (b0 + k) / per_group);
                for (std::size_t t = 0; t < T; ++t) product[t][i][k] = xscale[(t0 + t) * blocks + b0 + k] * scale;
            }
        }
    }
};

// Fetches the R rows' bytes of block b at `ahead` (the rows after them) into the cache.
template <std::size_t R>
inline void fetch(const std::uint8_t* ahead, std::size_t b) {
    if (!ahead) return;
    for (std::size_t p = 32 * R * b; p < 32 * R * (b + 1); p += 64)
        _mm_prefetch(reinterpret_cast<const char*>(ahead + p), _MM_HINT_T0);
}

// The sums of q4_matvec and q4_matvec_rows, the same to the bit whatever the
// rows and tokens taken together: per row and token, each block's integer
// lanes as floats times (the token's block scale times the row's scale) fused
// into the lanes' sums in block order; each group's bias times the token's
// group sum fused into the bias sum in group order; the lanes summed, then
// the bias sum added.

// Rows [r, r + R) and tokens [t0, t0 + T), T > 1: each row's paired words
// serve every token, whose activations the products read from L1. The bias sums go apart, before the
// blocks, so that their registers do not push the accumulators out.
template <int Type, std::size_t R, std::size_t T>
void rows_tokens(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum, std::size_t t0,
                 float* y, std::size_t ldy, std::size_t r, const std::uint8_t* ahead) {
    const std::size_t rb = w.row_bytes, blocks = rb / 32, cols = rb * 2, groups = w.groups;
    float bias[R][T];
    for (std::size_t i = 0; i < R; ++i) {
        for (std::size_t t = 0; t < T; ++t) bias[i][t] = 0.0f;
    }
    for (std::size_t g = 0; g < groups; ++g) {
        for (std::size_t i = 0; i < R; ++i) {
            const float b = at<Type>(w.biases, (r + i) * groups + g);
            for (std::size_t t = 0; t < T; ++t) bias[i][t] = __builtin_fmaf(b, gsum[(t0 + t) * groups + g], bias[i][t]);
        }
    }
    const std::uint8_t* codes = w.codes + r * rb;
    __m256 acc[R][T];
    for (std::size_t i = 0; i < R; ++i) {
        for (std::size_t t = 0; t < T; ++t) acc[i][t] = _mm256_setzero_ps();
    }
    Chunk<Type, R, T> chunk;
    for (std::size_t b0 = 0; b0 < blocks; b0 += kChunk) {
        const std::size_t nb = blocks - b0 < kChunk ? blocks - b0 : kChunk;
        chunk.fill(w, xscale, t0, r, b0, nb);
        for (std::size_t k = 0; k < nb; ++k) {
            const std::size_t b = b0 + k;
            fetch<R>(ahead, b);
            const std::int16_t* x = xq + t0 * cols + 64 * b;
            for (std::size_t i = 0; i < R; ++i) {
                const __m256i words = paired_words(codes + i * rb + 32 * b);
                for (std::size_t t = 0; t < T; ++t) {
                    const std::int16_t* xt = x + t * cols;
                    const __m256i d = block_dot(words, load(xt), load(xt + 16), load(xt + 32), load(xt + 48));
                    acc[i][t] =
                        _mm256_fmadd_ps(_mm256_cvtepi32_ps(d), _mm256_broadcast_ss(&chunk.product[t][i][k]), acc[i][t]);
                }
            }
        }
    }
    for (std::size_t i = 0; i < R; ++i) {
        for (std::size_t t = 0; t < T; ++t) y[(t0 + t) * ldy + r + i] = hsum(acc[i][t]) + bias[i][t];
    }
}

// One token, rows [r, r + R): the block's activations stay in registers and
// its scale products are made in the loop (made ahead, as for several tokens,
// they were no faster here).
template <int Type, std::size_t R>
void rows_one_token(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum, float* y,
                    std::size_t r, const std::uint8_t* ahead) {
    const std::size_t rb = w.row_bytes, per_group = w.group_size / 64, groups = w.groups;
    const std::uint8_t* codes = w.codes + r * rb;
    __m256 acc[R];
    float bias[R];
    for (std::size_t i = 0; i < R; ++i) {
        acc[i] = _mm256_setzero_ps();
        bias[i] = 0.0f;
    }
    for (std::size_t g = 0, b = 0; g < groups; ++g) {
        float scale[R];
        for (std::size_t i = 0; i < R; ++i) {
            scale[i] = at<Type>(w.scales, (r + i) * groups + g);
            bias[i] = __builtin_fmaf(at<Type>(w.biases, (r + i) * groups + g), gsum[g], bias[i]);
        }
        for (const std::size_t end = b + per_group; b < end; ++b) {
            fetch<R>(ahead, b);
            const std::int16_t* x = xq + 64 * b;
            const __m256i x0 = load(x), x1 = load(x + 16), x2 = load(x + 32), x3 = load(x + 48);
            const float xs = xscale[b];
            for (std::size_t i = 0; i < R; ++i) {
                const __m256i d = block_dot(paired_words(codes + i * rb + 32 * b), x0, x1, x2, x3);
                acc[i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(d), _mm256_set1_ps(xs * scale[i]), acc[i]);
            }
        }
    }
    for (std::size_t i = 0; i < R; ++i) y[r + i] = hsum(acc[i]) + bias[i];
}

// Rows [r0, r1), R at a time; the first pass over some rows fetches the
// next ones (none past r1: another thread reads those).
template <int Type>
void one_token(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum, float* y,
               std::size_t r0, std::size_t r1) {
    constexpr std::size_t R = 4;
    std::size_t r = r0;
    for (; r + R <= r1; r += R)
        rows_one_token<Type, R>(w, xq, xscale, gsum, y, r, r + 2 * R <= r1 ? w.codes + (r + R) * w.row_bytes : nullptr);
    for (; r < r1; ++r) rows_one_token<Type, 1>(w, xq, xscale, gsum, y, r, nullptr);
}

// Up to 4 tokens at a time over R rows.
template <int Type, std::size_t R>
void tokens_of_rows(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum, std::size_t n_x,
                    float* y, std::size_t ldy, std::size_t r, const std::uint8_t* ahead) {
    std::size_t t = 0;
    for (; t + 4 <= n_x; t += 4, ahead = nullptr) rows_tokens<Type, R, 4>(w, xq, xscale, gsum, t, y, ldy, r, ahead);
    switch (n_x - t) {
    case 3: rows_tokens<Type, R, 3>(w, xq, xscale, gsum, t, y, ldy, r, ahead); break;
    case 2: rows_tokens<Type, R, 2>(w, xq, xscale, gsum, t, y, ldy, r, ahead); break;
    case 1: {
        const std::size_t blocks = w.row_bytes / 32;
        rows_one_token<Type, R>(w, xq + t * 64 * blocks, xscale + t * blocks, gsum + t * w.groups, y + t * ldy, r,
                                ahead);
        break;
    }
    default: break;
    }
}

// Several tokens: R rows at a time, their accumulators and each row's
// paired words in registers, the tokens' activations from L1.
template <int Type, std::size_t R>
void tokens_by(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum, std::size_t n_x,
               float* y, std::size_t ldy, std::size_t r0, std::size_t r1) {
    std::size_t r = r0;
    for (; r + R <= r1; r += R)
        tokens_of_rows<Type, R>(w, xq, xscale, gsum, n_x, y, ldy, r,
                                r + 2 * R <= r1 ? w.codes + (r + R) * w.row_bytes : nullptr);
    for (; r < r1; ++r) tokens_of_rows<Type, 1>(w, xq, xscale, gsum, n_x, y, ldy, r, nullptr);
}

// Two rows at a time while their accumulators fit in registers with the
// tokens' (up to 3 tokens), one row beyond.
template <int Type>
void tokens(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum, std::size_t n_x, float* y,
            std::size_t ldy, std::size_t r0, std::size_t r1) {
    if (n_x <= 3) tokens_by<Type, 2>(w, xq, xscale, gsum, n_x, y, ldy, r0, r1);
    else tokens_by<Type, 1>(w, xq, xscale, gsum, n_x, y, ldy, r0, r1);
}

void q4_matvec(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum, float* y,
               std::size_t r0, std::size_t r1) {
    switch (w.scale_type) {
    case kBF16: one_token<kBF16>(w, xq, xscale, gsum, y, r0, r1); break;
    case kF16: one_token<kF16>(w, xq, xscale, gsum, y, r0, r1); break;
    default: one_token<kF32>(w, xq, xscale, gsum, y, r0, r1); break;
    }
}

void q4_matvec_rows(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum, std::size_t n_x,
                    float* y, std::size_t ldy, std::size_t r0, std::size_t r1) {
    switch (w.scale_type) {
    case kBF16: tokens<kBF16>(w, xq, xscale, gsum, n_x, y, ldy, r0, r1); break;
    case kF16: tokens<kF16>(w, xq, xscale, gsum, n_x, y, ldy, r0, r1); break;
    default: tokens<kF32>(w, xq, xscale, gsum, n_x, y, ldy, r0, r1); break;
    }
}

}  // namespace
}  // namespace velto::tensor::detail
