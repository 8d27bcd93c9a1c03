// AVX2 + FMA + F16C kernels (the baseline for x86-64 users).
#include "kernels_x86.h"

namespace velto::tensor::detail {

namespace {

constexpr std::size_t kMr = 6;
constexpr std::size_t kNr = 16;

inline float hsum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// s + a * b, rounded after the product and after the sum (never fused,
// whatever the compiler would contract), so that dot_bf16 is dot of the widened row.
inline float add_product(float s, float a, float b) {
    return _mm_cvtss_f32(_mm_add_ss(_mm_set_ss(s), _mm_mul_ss(_mm_set_ss(a), _mm_set_ss(b))));
}

// The sum of w[i] b[i] over two chains of 8 lanes and then the tail in
// order, for weights that at(i) reads as 8 floats at i and one(i) as one.
template <class At, class One>
inline float dot_of(At at, One one, const float* b, std::size_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(at(i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(at(i + 8), _mm256_loadu_ps(b + i + 8), s1);
    }
    for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(at(i), _mm256_loadu_ps(b + i), s0);
    float s = hsum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) s = add_product(s, one(i), b[i]);
    return s;
}

float dot(const float* a, const float* b, std::size_t n) {
    return dot_of([&](std::size_t i) { return _mm256_loadu_ps(a + i); }, [&](std::size_t i) { return a[i]; }, b, n);
}

// 8 BF16 values widened to floats (a BF16 is the top half of a float).
inline __m256 widen(__m128i v) { return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(v), 16)); }

float dot_bf16(const std::uint16_t* w, const float* b, std::size_t n) {
    return dot_of([&](std::size_t i) { return widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i))); },
                  [&](std::size_t i) { return ld(kBF16, w, i); }, b, n);
}

float dot_i8(const std::int8_t* q, const float* b, std::size_t n) {
    return dot_of(
        [&](std::size_t i) {
            return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + i))));
        },
        [&](std::size_t i) { return float(q[i]); }, b, n);
}

// 8 floats, or 8 16-bit codes widened to floats.
inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
inline __m256 load8(const std::int16_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

float dot_i16(const float* q, const std::int16_t* c, std::size_t n) {
    return dot_of([&](std::size_t i) { return load8(c + i); }, [&](std::size_t i) { return float(c[i]); }, q, n);
}

template <class T>
void axpy_of(float* y, float a, const T* x, std::size_t n) {
    const __m256 va = _mm256_set1_ps(a);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, load8(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * float(x[i]);
}

void axpy(float* y, float a, const float* x, std::size_t n) { axpy_of(y, a, x, n); }

template <class T>
void axpy_rows(float* y, const float* a, const T* x, std::size_t rows, std::size_t stride, std::size_t n) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256 acc[4];
        for (std::size_t c = 0; c < 4; ++c) acc[c] = _mm256_loadu_ps(y + i + 8 * c);
        for (std::size_t u = 0; u < rows; ++u) {
            const __m256 va = _mm256_set1_ps(a[u]);
            const T* xr = x + u * stride + i;
            for (std::size_t c = 0; c < 4; ++c) acc[c] = _mm256_fmadd_ps(va, load8(xr + 8 * c), acc[c]);
        }
        for (std::size_t c = 0; c < 4; ++c) _mm256_storeu_ps(y + i + 8 * c, acc[c]);
    }
    if (i < n) {
        for (std::size_t u = 0; u < rows; ++u) axpy_of(y + i, a[u], x + u * stride + i, n - i);
    }
}

// 32 codes (one half of a block) as floats, 8 at a time.
inline __m256 cvt8(__m128i bytes) { return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)); }

void dot_rows(const float* q, const float* x, std::size_t rows, std::size_t stride, std::size_t n, float* out) {
    for (std::size_t u = 0; u < rows; ++u) out[u] = dot(q, x + u * stride, n);
}

void dot_rows_i16(const float* q, const std::int16_t* c, std::size_t rows, std::size_t stride, std::size_t n,
                  float* out) {
    for (std::size_t u = 0; u < rows; ++u) out[u] = dot_i16(q, c + u * stride, n);
}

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
inline __m256i block_dot(__m256i w, __m256i x0, __m256i x1, __m256i x2, __m256i x3) {
    const __m256i mask = _mm256_set1_epi16(15);
    const __m256i s01 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(w, mask), x0),
                                         _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi16(w, 8), mask), x1));
    const __m256i s23 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi16(w, 4), mask), x2),
                                         _mm256_madd_epi16(_mm256_srli_epi16(w, 12), x3));
    return _mm256_add_epi32(s01, s23);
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

void q4_dequant(const Q4Rows& w, std::size_t r, std::size_t k0, std::size_t kc, float* dst) {
    const std::uint8_t* c = w.codes + r * w.row_bytes;
    const __m256i mask = _mm256_set1_epi8(15);
    for (std::size_t b = k0 / 64; b < (k0 + kc) / 64; ++b) {
        const std::size_t g = r * w.groups + b * 64 / w.group_size;
        const __m256 s = _mm256_set1_ps(ld(w.scale_type, w.scales, g));
        const __m256 o = _mm256_set1_ps(ld(w.scale_type, w.biases, g));
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 32 * b));
        const __m256i lo = _mm256_and_si256(raw, mask);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(raw, 4), mask);
        const __m128i parts[4] = {_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1),
                                  _mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1)};
        for (int p = 0; p < 4; ++p) {
            _mm256_storeu_ps(dst + 16 * p, _mm256_fmadd_ps(s, cvt8(parts[p]), o));
            _mm256_storeu_ps(dst + 16 * p + 8, _mm256_fmadd_ps(s, cvt8(_mm_srli_si128(parts[p], 8)), o));
        }
        dst += 64;
    }
}

void gemm_tile(const float* const* w, const float* xp, std::size_t kc, float* out, bool accumulate) {
    __m256 acc[kMr][2];
    for (std::size_t i = 0; i < kMr; ++i) {
        acc[i][0] = accumulate ? _mm256_loadu_ps(out + i * kNr) : _mm256_setzero_ps();
        acc[i][1] = accumulate ? _mm256_loadu_ps(out + i * kNr + 8) : _mm256_setzero_ps();
    }
    const float* w0 = w[0];
    const float* w1 = w[1];
    const float* w2 = w[2];
    const float* w3 = w[3];
    const float* w4 = w[4];
    const float* w5 = w[5];
    for (std::size_t k = 0; k < kc; ++k) {
        const __m256 b0 = _mm256_loadu_ps(xp + k * kNr);
        const __m256 b1 = _mm256_loadu_ps(xp + k * kNr + 8);
        __m256 a;
#define VELTO_ROW(i, wp)                           \
    a = _mm256_broadcast_ss(wp + k);               \
    acc[i][0] = _mm256_fmadd_ps(a, b0, acc[i][0]); \
    acc[i][1] = _mm256_fmadd_ps(a, b1, acc[i][1]);
        VELTO_ROW(0, w0) VELTO_ROW(1, w1) VELTO_ROW(2, w2) VELTO_ROW(3, w3) VELTO_ROW(4, w4) VELTO_ROW(5, w5)
#undef VELTO_ROW
    }
    for (std::size_t i = 0; i < kMr; ++i) {
        _mm256_storeu_ps(out + i * kNr, acc[i][0]);
        _mm256_storeu_ps(out + i * kNr + 8, acc[i][1]);
    }
}

const KernelTable table{"avx2",
                        kMr,
                        kNr,
                        dot,
                        axpy,
                        axpy_rows<float>,
                        dot_rows,
                        q4_matvec,
                        q4_dequant,
                        gemm_tile,
                        nullptr,
                        q4_matvec_rows,
                        dot_bf16,
                        dot_i8,
                        dot_i16,
                        dot_rows_i16,
                        axpy_rows<std::int16_t>};

}  // namespace

const KernelTable* avx2_kernels() { return &table; }

}  // namespace velto::tensor::detail
