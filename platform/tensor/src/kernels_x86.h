// Helpers shared by the ISA-specific kernel files. Everything here has
// internal linkage, so each kernel file gets its own copy built with its own
// -m flags (nothing is shared with baseline code by the linker).
#pragma once

#include <immintrin.h>

#include "kernels.h"

namespace velto::tensor::detail {
namespace {

// Element i of a BF16, F16 or F32 array (F16 through F16C).
inline float ld(int type, const void* p, std::size_t i) {
    if (type == kF32) {
        float v;
        __builtin_memcpy(&v, static_cast<const char*>(p) + 4 * i, 4);
        return v;
    }
    unsigned short h;
    __builtin_memcpy(&h, static_cast<const char*>(p) + 2 * i, 2);
    if (type == kF16) return _cvtsh_ss(h);
    const unsigned bits = unsigned(h) << 16;
    float v;
    __builtin_memcpy(&v, &bits, 4);
    return v;
}

// acc += the products of a and b, in acc's own register. With the intrinsics
// GCC 12 copies every accumulator of a register-blocked loop out and back in
// on each step, which cost the encoder's int8 products a sixth of their time.
#if defined(__AVX512VNNI__)
inline void dpbusd_into(__m512i& acc, __m512i u8, __m512i s8) {
    __asm__("vpdpbusd %2, %1, %0" : "+v"(acc) : "v"(u8), "v"(s8));
}
#endif
#if defined(__AVX512BF16__)
inline void dpbf16_into(__m512& acc, __m512bh a, __m512bh b) {
    __asm__("vdpbf16ps %2, %1, %0" : "+v"(acc) : "v"(a), "v"(b));
}
#endif

#if defined(__AVX512F__)
// 16 consecutive scales or biases as floats.
inline __m512 ld16(int type, const void* p, std::size_t i) {
    if (type == kF32) return _mm512_loadu_ps(static_cast<const float*>(p) + i);
    const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const std::uint16_t*>(p) + i));
    if (type == kF16) return _mm512_cvtph_ps(h);
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
}

// Transposes 16 rows of 16 32-bit values.
inline void transpose16(__m512i r[16]) {
    __m512i t[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
    }
    // u[4i + k], 128-bit lane L: column 4L + k of rows 4i … 4i + 3.
    __m512i u[16];
    for (int i = 0; i < 16; i += 4) {
        u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        const __m512i s0 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0x44), s1 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0xEE);
        const __m512i s2 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0x44),
                      s3 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0xEE);
        r[k] = _mm512_shuffle_i32x4(s0, s2, 0x88);
        r[4 + k] = _mm512_shuffle_i32x4(s0, s2, 0xDD);
        r[8 + k] = _mm512_shuffle_i32x4(s1, s3, 0x88);
        r[12 + k] = _mm512_shuffle_i32x4(s1, s3, 0xDD);
    }
}
#endif

// The AMX tile configuration (palette 1), as _tile_loadconfig reads it.
struct alignas(64) TileConfig {
    std::uint8_t palette = 1, start_row = 0;
    std::uint8_t reserved[14] = {};
    std::uint16_t colsb[16] = {};
    std::uint8_t rows[16] = {};
};

}  // namespace
}  // namespace velto::tensor::detail
