// AVX-512 (F, BW, VL, DQ) kernels.
#include "kernels_x86.h"

namespace velto::tensor::detail {

namespace {

constexpr std::size_t kMr = 12;
constexpr std::size_t kNr = 32;

// The sum of w[i] b[i] over two chains of 16 lanes, for weights that at(i)
// reads as 16 floats at i and tail(m, i) as the lanes of mask m (zeros elsewhere).
template <class At, class Tail>
inline float dot_of(At at, Tail tail, const float* b, std::size_t n) {
    __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm512_fmadd_ps(at(i), _mm512_loadu_ps(b + i), s0);
        s1 = _mm512_fmadd_ps(at(i + 16), _mm512_loadu_ps(b + i + 16), s1);
    }
    if (i + 16 <= n) {
        s0 = _mm512_fmadd_ps(at(i), _mm512_loadu_ps(b + i), s0);
        i += 16;
    }
    if (i < n) {
        const __mmask16 m = __mmask16((1u << (n - i)) - 1);
        s1 = _mm512_fmadd_ps(tail(m, i), _mm512_maskz_loadu_ps(m, b + i), s1);
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(s0, s1));
}

float dot(const float* a, const float* b, std::size_t n) {
    return dot_of([&](std::size_t i) { return _mm512_loadu_ps(a + i); },
                  [&](__mmask16 m, std::size_t i) { return _mm512_maskz_loadu_ps(m, a + i); }, b, n);
}

// 16 BF16 values widened to floats (a BF16 is the top half of a float).
inline __m512 widen_bf16(__m256i v) { return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(v), 16)); }

float dot_bf16(const std::uint16_t* w, const float* b, std::size_t n) {
    return dot_of(
        [&](std::size_t i) { return widen_bf16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i))); },
        [&](__mmask16 m, std::size_t i) { return widen_bf16(_mm256_maskz_loadu_epi16(m, w + i)); }, b, n);
}

// 16 int8 codes as floats.
inline __m512 widen_i8(__m128i codes) { return _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(codes)); }

float dot_i8(const std::int8_t* q, const float* b, std::size_t n) {
    return dot_of([&](std::size_t i) { return widen_i8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i))); },
                  [&](__mmask16 m, std::size_t i) { return widen_i8(_mm_maskz_loadu_epi8(m, q + i)); }, b, n);
}

// 16 floats, or 16 16-bit codes widened to floats: all of them, or the lanes of mask m (zeros elsewhere).
inline __m512 load16(const float* p) { return _mm512_loadu_ps(p); }
inline __m512 load16(__mmask16 m, const float* p) { return _mm512_maskz_loadu_ps(m, p); }
inline __m512 widen_i16(__m256i codes) { return _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(codes)); }
inline __m512 load16(const std::int16_t* p) {
    return widen_i16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
inline __m512 load16(__mmask16 m, const std::int16_t* p) { return widen_i16(_mm256_maskz_loadu_epi16(m, p)); }

float dot_i16(const float* q, const std::int16_t* c, std::size_t n) {
    return dot_of([&](std::size_t i) { return load16(c + i); },
                  [&](__mmask16 m, std::size_t i) { return load16(m, c + i); }, q, n);
}

template <class T>
void axpy_of(float* y, float a, const T* x, std::size_t n) {
    const __m512 va = _mm512_set1_ps(a);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(y + i, _mm512_fmadd_ps(va, load16(x + i), _mm512_loadu_ps(y + i)));
    if (i < n) {
        const __mmask16 m = __mmask16((1u << (n - i)) - 1);
        _mm512_mask_storeu_ps(y + i, m, _mm512_fmadd_ps(va, load16(m, x + i), _mm512_maskz_loadu_ps(m, y + i)));
    }
}

void axpy(float* y, float a, const float* x, std::size_t n) { axpy_of(y, a, x, n); }

template <class T>
void axpy_rows(float* y, const float* a, const T* x, std::size_t rows, std::size_t stride, std::size_t n) {
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m512 acc[4];
        for (std::size_t c = 0; c < 4; ++c) acc[c] = _mm512_loadu_ps(y + i + 16 * c);
        for (std::size_t u = 0; u < rows; ++u) {
            const __m512 va = _mm512_set1_ps(a[u]);
            const T* xr = x + u * stride + i;
            for (std::size_t c = 0; c < 4; ++c) acc[c] = _mm512_fmadd_ps(va, load16(xr + 16 * c), acc[c]);
        }
        for (std::size_t c = 0; c < 4; ++c) _mm512_storeu_ps(y + i + 16 * c, acc[c]);
    }
    if (i < n) {
        for (std::size_t u = 0; u < rows; ++u) axpy_of(y + i, a[u], x + u * stride + i, n - i);
    }
}

inline __m128 sum128(__m512 v) {
    const __m256 h = _mm256_add_ps(_mm512_castps512_ps256(v), _mm512_extractf32x8_ps(v, 1));
    return _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
}

// dot_rows over rows of floats or of codes; `one` dots a single row.
template <class T, class One>
void dot_rows_of(const float* q, const T* x, std::size_t rows, std::size_t stride, std::size_t n, float* out, One one) {
    constexpr std::size_t kMaxChunks = 8;  // q of up to 128 values stays in registers
    if (n % 16 != 0 || n > 16 * kMaxChunks) {
        for (std::size_t u = 0; u < rows; ++u) out[u] = one(q, x + u * stride, n);
        return;
    }
    const std::size_t chunks = n / 16;
    __m512 qv[kMaxChunks];
    for (std::size_t c = 0; c < chunks; ++c) qv[c] = _mm512_loadu_ps(q + 16 * c);
    std::size_t u = 0;
    for (; u + 4 <= rows; u += 4) {
        __m512 acc[4];
        for (std::size_t i = 0; i < 4; ++i) acc[i] = _mm512_setzero_ps();
        for (std::size_t c = 0; c < chunks; ++c) {
            for (std::size_t i = 0; i < 4; ++i) {
                acc[i] = _mm512_fmadd_ps(qv[c], load16(x + (u + i) * stride + 16 * c), acc[i]);
            }
        }
        const __m128 s01 = _mm_hadd_ps(sum128(acc[0]), sum128(acc[1]));
        const __m128 s23 = _mm_hadd_ps(sum128(acc[2]), sum128(acc[3]));
        _mm_storeu_ps(out + u, _mm_hadd_ps(s01, s23));
    }
    for (; u < rows; ++u) {
        __m512 acc = _mm512_setzero_ps();
        for (std::size_t c = 0; c < chunks; ++c) acc = _mm512_fmadd_ps(qv[c], load16(x + u * stride + 16 * c), acc);
        out[u] = _mm512_reduce_add_ps(acc);
    }
}

void dot_rows(const float* q, const float* x, std::size_t rows, std::size_t stride, std::size_t n, float* out) {
    dot_rows_of(q, x, rows, stride, n, out, dot);
}

void dot_rows_i16(const float* q, const std::int16_t* c, std::size_t rows, std::size_t stride, std::size_t n,
                  float* out) {
    dot_rows_of(q, c, rows, stride, n, out, dot_i16);
}

inline __m512 cvt16(__m128i bytes) { return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)); }

// Integer dot product of one 64-column block of codes with xq (block order).
// Widened to 16 bits, a byte's high nibble is the word shifted right by 4.
inline __m512i block_dot(const std::uint8_t* c, __m512i x0, __m512i x1) {
    const __m512i w = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)));
    const __m512i lo = _mm512_and_si512(w, _mm512_set1_epi16(15)), hi = _mm512_srli_epi16(w, 4);
    return _mm512_add_epi32(_mm512_madd_epi16(lo, x0), _mm512_madd_epi16(hi, x1));
}

void q4_matvec(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum, float* y,
               std::size_t r0, std::size_t r1) {
    const std::size_t per_group = w.group_size / 64, rb = w.row_bytes, blocks = rb / 32;
    constexpr std::size_t R = 4;  // rows at a time: more memory streams in flight, shared x loads
    constexpr std::size_t S = 16;  // blocks whose scale and bias terms are prepared at once
    // Per row and block: xscale times the row's scale, and (at a group's first
    // block) the group's bias term. The same products as one at a time.
    alignas(64) float sp[R][S], bp[R][S];
    std::size_t r = r0;
    for (; r + R <= r1; r += R) {
        const std::uint8_t* c = w.codes + r * rb;
        // The following rows, fetched ahead; none past the end of the task
        // (another thread reads those).
        const std::uint8_t* next = r + 2 * R <= r1 ? c + R * rb : c;
        __m512 acc[R];
        float bias[R] = {};
        for (std::size_t i = 0; i < R; ++i) acc[i] = _mm512_setzero_ps();
        for (std::size_t b0 = 0; b0 < blocks; b0 += S) {
            const std::size_t nb = blocks - b0 < S ? blocks - b0 : S;
            for (std::size_t i = 0; i < R; ++i) {
                const std::size_t at = (r + i) * w.groups;
                if (per_group == 1 && nb == S) {
                    _mm512_store_ps(sp[i],
                                    _mm512_mul_ps(_mm512_loadu_ps(xscale + b0), ld16(w.scale_type, w.scales, at + b0)));
                    _mm512_store_ps(bp[i],
                                    _mm512_mul_ps(ld16(w.scale_type, w.biases, at + b0), _mm512_loadu_ps(gsum + b0)));
                } else {
                    for (std::size_t k = 0; k < nb; ++k) {
                        const std::size_t b = b0 + k, g = b / per_group;
                        sp[i][k] = xscale[b] * ld(w.scale_type, w.scales, at + g);
                        bp[i][k] = ld(w.scale_type, w.biases, at + g) * gsum[g];
                    }
                }
            }
            for (std::size_t k = 0; k < nb; ++k) {
                const std::size_t b = b0 + k;
                const __m512i x0 = _mm512_loadu_si512(xq + 64 * b), x1 = _mm512_loadu_si512(xq + 64 * b + 32);
                _mm_prefetch(reinterpret_cast<const char*>(next + 128 * b), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(next + 128 * b + 64), _MM_HINT_T0);
                for (std::size_t i = 0; i < R; ++i) {
                    const __m512 d = _mm512_cvtepi32_ps(block_dot(c + i * rb + 32 * b, x0, x1));
                    acc[i] = _mm512_fmadd_ps(d, _mm512_set1_ps(sp[i][k]), acc[i]);
                }
                if (b % per_group == 0) {
                    for (std::size_t i = 0; i < R; ++i) bias[i] += bp[i][k];
                }
            }
        }
        for (std::size_t i = 0; i < R; ++i) y[r + i] = _mm512_reduce_add_ps(acc[i]) + bias[i];
    }
    for (; r < r1; ++r) {
        const std::uint8_t* c = w.codes + r * rb;
        __m512 acc = _mm512_setzero_ps();
        float bias = 0.0f;
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t at = r * w.groups + b / per_group;
            const __m512 d = _mm512_cvtepi32_ps(
                block_dot(c + 32 * b, _mm512_loadu_si512(xq + 64 * b), _mm512_loadu_si512(xq + 64 * b + 32)));
            acc = _mm512_fmadd_ps(d, _mm512_set1_ps(xscale[b] * ld(w.scale_type, w.scales, at)), acc);
            if (b % per_group == 0) bias += ld(w.scale_type, w.biases, at) * gsum[b / per_group];
        }
        y[r] = _mm512_reduce_add_ps(acc) + bias;
    }
}

void q4_dequant(const Q4Rows& w, std::size_t r, std::size_t k0, std::size_t kc, float* dst) {
    const std::uint8_t* c = w.codes + r * w.row_bytes;
    const __m256i mask = _mm256_set1_epi8(15);
    for (std::size_t b = k0 / 64; b < (k0 + kc) / 64; ++b) {
        const std::size_t g = r * w.groups + b * 64 / w.group_size;
        const __m512 s = _mm512_set1_ps(ld(w.scale_type, w.scales, g));
        const __m512 o = _mm512_set1_ps(ld(w.scale_type, w.biases, g));
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 32 * b));
        const __m256i lo = _mm256_and_si256(raw, mask), hi = _mm256_and_si256(_mm256_srli_epi16(raw, 4), mask);
        _mm512_storeu_ps(dst, _mm512_fmadd_ps(s, cvt16(_mm256_castsi256_si128(lo)), o));
        _mm512_storeu_ps(dst + 16, _mm512_fmadd_ps(s, cvt16(_mm256_extracti128_si256(lo, 1)), o));
        _mm512_storeu_ps(dst + 32, _mm512_fmadd_ps(s, cvt16(_mm256_castsi256_si128(hi)), o));
        _mm512_storeu_ps(dst + 48, _mm512_fmadd_ps(s, cvt16(_mm256_extracti128_si256(hi, 1)), o));
        dst += 64;
    }
}

void gemm_tile(const float* const* w, const float* xp, std::size_t kc, float* out, bool accumulate) {
    __m512 acc[kMr][2];
    for (std::size_t i = 0; i < kMr; ++i) {
        acc[i][0] = accumulate ? _mm512_loadu_ps(out + i * kNr) : _mm512_setzero_ps();
        acc[i][1] = accumulate ? _mm512_loadu_ps(out + i * kNr + 16) : _mm512_setzero_ps();
    }
    const float* wr[kMr];
    for (std::size_t i = 0; i < kMr; ++i) wr[i] = w[i];
    for (std::size_t k = 0; k < kc; ++k) {
        const __m512 b0 = _mm512_loadu_ps(xp + k * kNr);
        const __m512 b1 = _mm512_loadu_ps(xp + k * kNr + 16);
#pragma GCC unroll 12
        for (std::size_t i = 0; i < kMr; ++i) {
            const __m512 a = _mm512_set1_ps(wr[i][k]);
            acc[i][0] = _mm512_fmadd_ps(a, b0, acc[i][0]);
            acc[i][1] = _mm512_fmadd_ps(a, b1, acc[i][1]);
        }
    }
    for (std::size_t i = 0; i < kMr; ++i) {
        _mm512_storeu_ps(out + i * kNr, acc[i][0]);
        _mm512_storeu_ps(out + i * kNr + 16, acc[i][1]);
    }
}

const KernelTable table{"avx512",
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
                        q4_matvec_rows_avx512,
                        dot_bf16,
                        dot_i8,
                        dot_i16,
                        dot_rows_i16,
                        axpy_rows<std::int16_t>};

}  // namespace

const KernelTable* avx512_kernels() { return &table; }

}  // namespace velto::tensor::detail
