#include "kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace velto::platform::speech {

namespace {

Isa detect() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vnni"))
        return Isa::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Isa::Avx2;
    return Isa::Portable;
}

std::atomic<Isa>& isaSlot() {
    static std::atomic<Isa> isa{detect()};
    return isa;
}

// Round to nearest (ties to even) for |v| < 2^22, without a library call.
inline int roundToInt(float v) { return static_cast<int>((v + 12582912.0f) - 12582912.0f); }

// ---- int8: the result of a block, shared by every instruction set.

inline float q8Value(std::int32_t acc, float rowSum, float xs, float ws, const float* bias, int n) {
    // Activations carry a +128 offset; remove its share exactly in integers.
    const float v = static_cast<float>(acc - 128 * static_cast<std::int32_t>(rowSum)) * (xs * ws);
    return bias ? v + bias[n] : v;
}

void q8Portable(const QuantRows& x, const QuantWeight& w, const float* bias, int p0, int p1, float* c,
                std::size_t ldc) {
    const int k4 = w.kPadded / 4;
    for (int p = p0; p < p1; ++p) {
        const std::int8_t* panel = w.packed + static_cast<std::size_t>(p) * k4 * 64;
        for (int m = 0; m < x.m; ++m) {
            const std::uint8_t* xr = x.data.data() + static_cast<std::size_t>(m) * x.kPadded;
            std::int32_t acc[16] = {};
            for (int g = 0; g < k4; ++g)
                for (int j = 0; j < 16; ++j)
                    for (int b = 0; b < 4; ++b) acc[j] += xr[4 * g + b] * panel[(g * 16 + j) * 4 + b];
            for (int j = 0; j < 16 && p * 16 + j < w.n; ++j) {
                const int n = p * 16 + j;
                c[m * ldc + n] = q8Value(acc[j], w.rowSum[n], x.scale[m], w.scale[n], bias, n);
            }
        }
    }
}

template <int MR, int NP>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni"))) void q8Block512(const QuantRows& x, int m0,
                                                                                const QuantWeight& w, int p,
                                                                                const float* bias, float* c,
                                                                                std::size_t ldc) {
    const int k4 = w.kPadded / 4;
    __m512i acc[MR][NP];
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r)
#pragma GCC unroll 2
        for (int q = 0; q < NP; ++q) acc[r][q] = _mm512_setzero_si512();
    const std::int8_t* wp = w.packed + static_cast<std::size_t>(p) * k4 * 64;
    const std::size_t panelStride = static_cast<std::size_t>(k4) * 64;
    const std::uint8_t* xr = x.data.data() + static_cast<std::size_t>(m0) * x.kPadded;
    for (int g = 0; g < k4; ++g) {
        __m512i wv[NP];
#pragma GCC unroll 2
        for (int q = 0; q < NP; ++q) wv[q] = _mm512_loadu_si512(wp + q * panelStride + g * 64);
#pragma GCC unroll 8
        for (int r = 0; r < MR; ++r) {
            std::int32_t a;
            std::memcpy(&a, xr + static_cast<std::size_t>(r) * x.kPadded + 4 * g, 4);
            const __m512i av = _mm512_set1_epi32(a);
#pragma GCC unroll 2
            for (int q = 0; q < NP; ++q) acc[r][q] = _mm512_dpbusd_epi32(acc[r][q], av, wv[q]);
        }
    }
#pragma GCC unroll 2
    for (int q = 0; q < NP; ++q) {
        const int n0 = (p + q) * 16;
        const int valid = std::min(16, w.n - n0);
        const __mmask16 mask = static_cast<__mmask16>((1u << valid) - 1u);
        const __m512 ws = _mm512_maskz_loadu_ps(mask, w.scale + n0);
        const __m512i rs = _mm512_slli_epi32(_mm512_cvtps_epi32(_mm512_maskz_loadu_ps(mask, w.rowSum + n0)), 7);
        const __m512 bv = bias ? _mm512_maskz_loadu_ps(mask, bias + n0) : _mm512_setzero_ps();
#pragma GCC unroll 8
        for (int r = 0; r < MR; ++r) {
            const __m512 s = _mm512_mul_ps(ws, _mm512_set1_ps(x.scale[m0 + r]));
            const __m512 v = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(acc[r][q], rs)), s);
            _mm512_mask_storeu_ps(c + (m0 + r) * ldc + n0, mask, _mm512_add_ps(v, bv));
        }
    }
}

template <int NP>
void q8Rows512(const QuantRows& x, const QuantWeight& w, int p, const float* bias, float* c, std::size_t ldc) {
    int m = 0;
    for (; m + 8 <= x.m; m += 8) q8Block512<8, NP>(x, m, w, p, bias, c, ldc);
    switch (x.m - m) {
    case 7: q8Block512<7, NP>(x, m, w, p, bias, c, ldc); break;
    case 6: q8Block512<6, NP>(x, m, w, p, bias, c, ldc); break;
    case 5: q8Block512<5, NP>(x, m, w, p, bias, c, ldc); break;
    case 4: q8Block512<4, NP>(x, m, w, p, bias, c, ldc); break;
    case 3: q8Block512<3, NP>(x, m, w, p, bias, c, ldc); break;
    case 2: q8Block512<2, NP>(x, m, w, p, bias, c, ldc); break;
    case 1: q8Block512<1, NP>(x, m, w, p, bias, c, ldc); break;
    default: break;
    }
}

void q8Avx512(const QuantRows& x, const QuantWeight& w, const float* bias, int p0, int p1, float* c, std::size_t ldc) {
    int p = p0;
    for (; p + 2 <= p1; p += 2) q8Rows512<2>(x, w, p, bias, c, ldc);
    if (p < p1) q8Rows512<1>(x, w, p, bias, c, ldc);
}

// AVX2 has no byte dot product without saturation, so it widens to 16 bits
// and sums pairs; the integers, and so the results, equal the other paths'.
template <int MR>
__attribute__((target("avx2,fma"))) void q8Block256(const QuantRows& x, int m0, const QuantWeight& w, int p, int half,
                                                    const float* bias, float* c, std::size_t ldc) {
    const int k4 = w.kPadded / 4;
    __m256i acc[MR][2];
#pragma GCC unroll 4
    for (int r = 0; r < MR; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_si256();
    const std::int8_t* wp = w.packed + static_cast<std::size_t>(p) * k4 * 64 + half * 32;
    const std::uint8_t* xr = x.data.data() + static_cast<std::size_t>(m0) * x.kPadded;
    for (int g = 0; g < k4; ++g) {
        const __m256i w0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wp + g * 64)));
        const __m256i w1 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wp + g * 64 + 16)));
#pragma GCC unroll 4
        for (int r = 0; r < MR; ++r) {
            const std::uint8_t* a = xr + static_cast<std::size_t>(r) * x.kPadded + 4 * g;
            const long long a4 = static_cast<long long>(a[0]) | (static_cast<long long>(a[1]) << 16) |
                                 (static_cast<long long>(a[2]) << 32) | (static_cast<long long>(a[3]) << 48);
            const __m256i av = _mm256_set1_epi64x(a4);
            acc[r][0] = _mm256_add_epi32(acc[r][0], _mm256_madd_epi16(w0, av));
            acc[r][1] = _mm256_add_epi32(acc[r][1], _mm256_madd_epi16(w1, av));
        }
    }
    for (int r = 0; r < MR; ++r) {
        alignas(32) std::int32_t pairs[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(pairs), acc[r][0]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(pairs + 8), acc[r][1]);
        for (int j = 0; j < 8; ++j) {
            const int n = p * 16 + half * 8 + j;
            if (n >= w.n) break;
            const int m = m0 + r;
            c[m * ldc + n] = q8Value(pairs[2 * j] + pairs[2 * j + 1], w.rowSum[n], x.scale[m], w.scale[n], bias, n);
        }
    }
}

void q8Avx2(const QuantRows& x, const QuantWeight& w, const float* bias, int p0, int p1, float* c, std::size_t ldc) {
    for (int p = p0; p < p1; ++p)
        for (int half = 0; half < 2; ++half) {
            int m = 0;
            for (; m + 4 <= x.m; m += 4) q8Block256<4>(x, m, w, p, half, bias, c, ldc);
            for (; m < x.m; ++m) q8Block256<1>(x, m, w, p, half, bias, c, ldc);
        }
}

// One activation row to offset bytes; the same numbers as the portable loop
// (the conversion rounds to nearest even, as roundToInt does).
__attribute__((target("avx512f,avx512bw,avx512vl"))) float quantizeRow512(const float* row, int k, std::uint8_t* q) {
    __m512 mx = _mm512_setzero_ps();
    int i = 0;
    for (; i + 16 <= k; i += 16) mx = _mm512_max_ps(mx, _mm512_abs_ps(_mm512_loadu_ps(row + i)));
    float m = _mm512_reduce_max_ps(mx);
    for (; i < k; ++i) m = std::max(m, std::fabs(row[i]));
    const float scale = m > 0 ? m / 127.0f : 1.0f;
    const float inv = 1.0f / scale;
    const __m512 vinv = _mm512_set1_ps(inv), lo = _mm512_set1_ps(-127.0f), hi = _mm512_set1_ps(127.0f);
    const __m512i offset = _mm512_set1_epi32(128);
    for (i = 0; i + 16 <= k; i += 16) {
        const __m512 v = _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(_mm512_loadu_ps(row + i), vinv), lo), hi);
        const __m512i n = _mm512_add_epi32(_mm512_cvtps_epi32(v), offset);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), _mm512_cvtepi32_epi8(n));
    }
    for (; i < k; ++i) q[i] = static_cast<std::uint8_t>(roundToInt(std::clamp(row[i] * inv, -127.0f, 127.0f)) + 128);
    return scale;
}

}  // namespace

Isa detectedIsa() {
    static const Isa isa = detect();
    return isa;
}

void setIsa(Isa isa) { isaSlot().store(std::min(isa, detectedIsa())); }

Isa activeIsa() { return isaSlot().load(std::memory_order_relaxed); }

std::size_t packedBytes(int n, int k) { return static_cast<std::size_t>((n + 15) / 16) * 16 * ((k + 3) / 4 * 4); }

void quantizeWeightRows(const float* w, int n, int k, int r0, int r1, std::int8_t* packed, float* scale,
                        float* rowSum) {
    const int k4 = (k + 3) / 4;
    (void)n;  // rows past n in the last panel stay as the caller zero-filled them
    for (int r = r0; r < r1; ++r) {
        const float* row = w + static_cast<std::size_t>(r) * k;
        float mx = 0;
        for (int i = 0; i < k; ++i) mx = std::max(mx, std::fabs(row[i]));
        const float s = mx > 0 ? mx / 127.0f : 1.0f;
        scale[r] = s;
        const int p = r / 16, j = r % 16;
        std::int8_t* dst = packed + static_cast<std::size_t>(p) * k4 * 64 + j * 4;
        std::int32_t sum = 0;
        for (int g = 0; g < k4; ++g)
            for (int b = 0; b < 4; ++b) {
                const int i = 4 * g + b;
                const int q = i < k ? roundToInt(std::clamp(row[i] / s, -127.0f, 127.0f)) : 0;
                dst[g * 64 + b] = static_cast<std::int8_t>(q);
                sum += q;
            }
        rowSum[r] = static_cast<float>(sum);
    }
}

void resizeRows(int m, int k, QuantRows& out) {
    out.m = m;
    out.kPadded = (k + 3) / 4 * 4;
    out.data.resize(static_cast<std::size_t>(m) * out.kPadded);
    out.scale.resize(m);
}

void quantizeRowRange(const float* x, int k, std::size_t ldx, int r0, int r1, QuantRows& out) {
    const bool wide = activeIsa() == Isa::Avx512;
    for (int r = r0; r < r1; ++r) {
        const float* row = x + r * ldx;
        std::uint8_t* q = out.data.data() + static_cast<std::size_t>(r) * out.kPadded;
        if (wide) {
            out.scale[r] = quantizeRow512(row, k, q);
        } else {
            float mx = 0;
            for (int i = 0; i < k; ++i) mx = std::max(mx, std::fabs(row[i]));
            const float scale = mx > 0 ? mx / 127.0f : 1.0f;
            const float inv = 1.0f / scale;
            out.scale[r] = scale;
            for (int i = 0; i < k; ++i)
                q[i] = static_cast<std::uint8_t>(roundToInt(std::clamp(row[i] * inv, -127.0f, 127.0f)) + 128);
        }
        for (int i = k; i < out.kPadded; ++i) q[i] = 128;
    }
}

void gemmQ8(const QuantRows& x, const QuantWeight& w, const float* bias, int p0, int p1, float* c, std::size_t ldc) {
    if (x.m <= 0 || p0 >= p1) return;
    switch (activeIsa()) {
    case Isa::Avx512: return q8Avx512(x, w, bias, p0, p1, c, ldc);
    case Isa::Avx2: return q8Avx2(x, w, bias, p0, p1, c, ldc);
    case Isa::Portable: return q8Portable(x, w, bias, p0, p1, c, ldc);
    }
}

}  // namespace velto::platform::speech
