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

#if defined(__AVX512F__)
// 16 consecutive scales or biases as floats.
inline __m512 ld16(int type, const void* p, std::size_t i) {
    if (type == kF32) return _mm512_loadu_ps(static_cast<const float*>(p) + i);
    const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const std::uint16_t*>(p) + i));
    if (type == kF16) return _mm512_cvtph_ps(h);
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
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
