// AVX-VNNI byte products of 4-bit weights (VEX dpbusd on 256-bit registers:
// Intel's 12th generation on, AMD Zen 5): each dpbusd multiplies 4 codes of
// 8 weight rows with 4 bytes of one activation row and adds them up in 32
// bits. The AVX2 file's panels and float steps, so its results to the bit.
#include "kernels_q4_int8_avx2.h"

namespace velto::tensor::detail {

namespace {

struct VnniDot {
    static constexpr std::size_t tokens = 4;  // 4 float and 4 integer accumulators

    template <std::size_t T>
    static void half(const std::uint32_t* codes, const std::int8_t* const (&xq)[T], std::size_t col, __m256i (&dot)[T],
                     bool add) {
        if (!add) {
            for (std::size_t t = 0; t < T; ++t) dot[t] = _mm256_setzero_si256();
        }
        const __m256i nibble = _mm256_set1_epi8(15);
#pragma GCC unroll 4
        for (std::size_t j = 0; j < 4; ++j) {
            const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(codes + j * kP));
            const __m256i even = _mm256_and_si256(c, nibble), odd = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
#pragma GCC unroll 4
            for (std::size_t t = 0; t < T; ++t) {
                const std::int8_t* at = xq[t] + col + 8 * j;
                dot[t] = _mm256_dpbusd_avx_epi32(dot[t], even, _mm256_set1_epi32(word_at(at)));
                dot[t] = _mm256_dpbusd_avx_epi32(dot[t], odd, _mm256_set1_epi32(word_at(at + 4)));
                __asm__("" : "+x"(dot[t]));
            }
        }
    }
};

const Q4Int8Kernels byte_kernels{"avxvnni", kP, pack_panel, product<VnniDot>};

}  // namespace

const Q4Int8Kernels* avxvnni_q4_int8_kernels() { return &byte_kernels; }

}  // namespace velto::tensor::detail
