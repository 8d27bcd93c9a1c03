// AVX2 + FMA + F16C kernels (the baseline for x86-64 users).
#include "kernels_q4_ymm.h"

namespace velto::tensor::detail {

namespace {

constexpr std::size_t kMr = 6;
constexpr std::size_t kNr = 16;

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
