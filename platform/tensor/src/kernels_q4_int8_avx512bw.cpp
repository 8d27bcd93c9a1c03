// AVX-512 byte products of 4-bit weights without VNNI (the first AVX-512
// generation): maddubs multiplies 4 codes of 16 weight rows with 4 bytes of
// one activation row and adds pairs in 16 bits; eight such sums of
// 15 × 127 × 2 stay below 2^15, so 32 columns add up in 16 bits before madd
// widens them to 32. The sums are exact, so every result is the VNNI
// kernel's to the bit.
#include "kernels_q4_int8_avx512.h"

namespace velto::tensor::detail {

namespace {

struct MaddubsDot {
    static constexpr std::size_t tokens = 8;  // 8 float, 8 integer and 8 16-bit accumulators

    // The four words' even and odd codes stay in registers while each row of
    // x passes over them (one 16-bit sum at a time: no accumulators spilled).
    template <std::size_t T>
    static void half(const std::uint32_t* codes, const std::int8_t* const (&xq)[T], std::size_t col, __m512i (&dot)[T],
                     bool add) {
        const __m512i nibble = _mm512_set1_epi8(15), ones = _mm512_set1_epi16(1);
        __m512i even[4], odd[4];
#pragma GCC unroll 4
        for (std::size_t j = 0; j < 4; ++j) {
            const __m512i c = _mm512_load_si512(codes + j * kP);
            even[j] = _mm512_and_si512(c, nibble);
            odd[j] = _mm512_and_si512(_mm512_srli_epi32(c, 4), nibble);
        }
#pragma GCC unroll 12
        for (std::size_t t = 0; t < T; ++t) {
            const std::int8_t* at = xq[t] + col;
            __m512i part = _mm512_setzero_si512();
#pragma GCC unroll 4
            for (std::size_t j = 0; j < 4; ++j) {
                const __m512i lo = _mm512_maddubs_epi16(even[j], _mm512_set1_epi32(word_at(at + 8 * j)));
                const __m512i hi = _mm512_maddubs_epi16(odd[j], _mm512_set1_epi32(word_at(at + 8 * j + 4)));
                part = _mm512_add_epi16(part, _mm512_add_epi16(lo, hi));
            }
            const __m512i wide = _mm512_madd_epi16(part, ones);
            dot[t] = add ? _mm512_add_epi32(dot[t], wide) : wide;
        }
    }
};

const Q4Int8Kernels byte_kernels{"maddubs512", kP, pack_panel, product<MaddubsDot>};

}  // namespace

const Q4Int8Kernels* avx512bw_q4_int8_kernels() { return &byte_kernels; }

}  // namespace velto::tensor::detail
