// AVX-512 VNNI byte products of 4-bit weights: each dpbusd multiplies 4
// codes of 16 weight rows (the even or the odd nibbles of a word) with 4
// bytes of one activation row and adds them up in 32 bits; the sums of each
// stretch of columns with one activation scale then take both scales in float.
#include "kernels_q4_int8_avx512.h"

namespace velto::tensor::detail {

namespace {

// dot[t] (+)= 32 columns' products for row t, four bytes at a time.
struct VnniDot {
    static constexpr std::size_t tokens = 12;  // 12 integer and 12 float accumulators

    template <std::size_t T>
    static void half(const std::uint32_t* codes, const std::int8_t* const (&xq)[T], std::size_t col, __m512i (&dot)[T],
                     bool add) {
        if (!add) {
            for (std::size_t t = 0; t < T; ++t) dot[t] = _mm512_setzero_si512();
        }
        const __m512i nibble = _mm512_set1_epi8(15);
#pragma GCC unroll 2
        for (std::size_t j = 0; j < 4; ++j) {
            const __m512i c = _mm512_load_si512(codes + j * kP);
            const __m512i even = _mm512_and_si512(c, nibble), odd = _mm512_and_si512(_mm512_srli_epi32(c, 4), nibble);
#pragma GCC unroll 12
            for (std::size_t t = 0; t < T; ++t) {
                const std::int8_t* at = xq[t] + col + 8 * j;
                dpbusd_into(dot[t], even, _mm512_set1_epi32(word_at(at)));
                dpbusd_into(dot[t], odd, _mm512_set1_epi32(word_at(at + 4)));
            }
        }
    }
};

const Q4Int8Kernels byte_kernels{"vnni", kP, pack_panel, product<VnniDot>};

}  // namespace

const Q4Int8Kernels* avx512_q4_int8_kernels() { return &byte_kernels; }

}  // namespace velto::tensor::detail
