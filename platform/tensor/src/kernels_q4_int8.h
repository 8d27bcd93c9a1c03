// The panel layout shared by the byte-product kernel files (AVX2 and up).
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
    const std::uint32_t* codes;  // [k / 8][P]
    const float* scales;  // [k / 64][P]
    const float* biases;  // [k / group_size][P]

    Panel(const std::uint8_t* at, std::size_t k)
        : codes(reinterpret_cast<const std::uint32_t*>(at)),
          scales(reinterpret_cast<const float*>(at + P * k / 2)),
          biases(scales + P * (k / 64)) {}
};

// A panel's scales and biases; transpose(rows, words_at, out) writes the
// codes: out[j * P + i] = word j of row i, for 8 × P words at a time.
template <std::size_t P, class Transpose>
void pack_panel_rows(const Q4Rows& w, std::size_t r0, std::size_t rows, std::uint8_t* dst, Transpose&& transpose) {
    const std::size_t k = w.row_bytes * 2, words = k / 8, blocks = k / 64, per_group = w.group_size / 64;
    auto* codes = reinterpret_cast<std::uint32_t*>(dst);
    const std::uint8_t* src[P];
    for (std::size_t i = 0; i < P; ++i) src[i] = i < rows ? w.codes + (r0 + i) * w.row_bytes : nullptr;
    transpose(src, words, codes);
    auto* scales = reinterpret_cast<float*>(dst + P * k / 2);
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
