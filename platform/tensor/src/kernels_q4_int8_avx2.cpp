// AVX2 byte products of 4-bit weights: maddubs multiplies 4 codes of 8
// weight rows (the even or the odd nibbles of a word) with 4 bytes of one
// activation row and adds pairs in 16 bits; eight such sums of 15 × 127 × 2
// stay below 2^15, so half a block adds up in 16 bits before madd widens it
// to 32.
#include "kernels_q4_int8_avx2.h"

namespace velto::tensor::detail {

namespace {

struct MaddubsDot {
    static constexpr std::size_t tokens = 4;  // 4 float and 4 16-bit accumulators

    template <std::size_t T>
    static void half(const std::uint32_t* codes, const std::int8_t* const (&xq)[T], std::size_t col, __m256i (&dot)[T],
                     bool add) {
        const __m256i ones = _mm256_set1_epi16(1), nibble = _mm256_set1_epi8(15);
        __m256i part[T];
        for (std::size_t t = 0; t < T; ++t) part[t] = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (std::size_t j = 0; j < 4; ++j) {
            const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(codes + j * kP));
            const __m256i even = _mm256_and_si256(c, nibble), odd = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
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
            dot[t] = add ? _mm256_add_epi32(dot[t], wide) : wide;
        }
    }
};

const Q4Int8Kernels byte_kernels{"maddubs", kP, pack_panel, product<MaddubsDot>};

}  // namespace

const Q4Int8Kernels* avx2_q4_int8_kernels() { return &byte_kernels; }

}  // namespace velto::tensor::detail
