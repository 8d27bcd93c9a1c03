// The panel packing shared by the byte-product kernel files (AVX2 and up).
// Internal linkage, so each kernel file gets its own copy built with its own
// -m flags.
#pragma once

#include "kernels_x86.h"

#include <utility>

namespace velto::tensor::detail {
namespace {

// Where a panel's parts start (the layout of Q4Int8Kernels).
template <std::size_t P>
struct Panel {
    const std::uint8_t* codes;  // [k / 4][P][4]
    const float* scales;  // [k / 64][P]
    const float* biases;  // [k / group_size][P]

    Panel(const std::uint8_t* at, std::size_t k)
        : codes(at), scales(reinterpret_cast<const float*>(at + P * k)), biases(scales + P * (k / 64)) {}
};

// One row's 64-column block of nibbles as 64 bytes in column order: byte n
// of the block holds column 2n in its low nibble and 2n + 1 in its high one.
inline void unpack_block(const std::uint8_t* codes, std::uint32_t* out) {
    const __m256i mask = _mm256_set1_epi8(15);
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes));
    const __m256i lo = _mm256_and_si256(raw, mask), hi = _mm256_and_si256(_mm256_srli_epi16(raw, 4), mask);
    // Per 128-bit half: columns 0-15 and 32-47, then 16-31 and 48-63.
    const __m256i a = _mm256_unpacklo_epi8(lo, hi), b = _mm256_unpackhi_epi8(lo, hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(a, b, 0x31));
}

template <std::size_t P>
void pack_panel_rows(const Q4Rows& w, std::size_t r0, std::size_t rows, std::uint8_t* dst) {
    const std::size_t k = w.row_bytes * 2, blocks = k / 64, per_group = w.group_size / 64;
    auto* codes = reinterpret_cast<std::uint32_t*>(dst);
    alignas(32) std::uint32_t unpacked[16];
    for (std::size_t i = 0; i < P; ++i) {
        for (std::size_t b = 0; b < blocks; ++b) {
            std::uint32_t* to = codes + b * 16 * P + i;
            if (i < rows) unpack_block(w.codes + (r0 + i) * w.row_bytes + 32 * b, unpacked);
            for (std::size_t j = 0; j < 16; ++j) to[j * P] = i < rows ? unpacked[j] : 0;
        }
    }
    auto* scales = reinterpret_cast<float*>(dst + P * k);
    float* biases = scales + P * blocks;
    for (std::size_t i = 0; i < P; ++i) {
        const std::size_t at = (r0 + i) * w.groups;
        for (std::size_t b = 0; b < blocks; ++b)
            scales[b * P + i] = i < rows ? ld(w.scale_type, w.scales, at + b / per_group) : 0.0f;
        for (std::size_t g = 0; g < w.groups; ++g)
            biases[g * P + i] = i < rows ? ld(w.scale_type, w.biases, at + g) : 0.0f;
    }
}

// Four bytes of q as one 32-bit word.
inline int word_at(const std::int8_t* q) {
    int v;
    __builtin_memcpy(&v, q, 4);
    return v;
}

}  // namespace
}  // namespace velto::tensor::detail
