// AVX-512 BF16 kernels: float values rounded to BF16 (vcvtne2ps2bf16) and
// multiplied in pairs with float sums (vdpbf16ps).
#include "kernels_x86.h"

namespace velto::tensor::detail {

namespace {

constexpr std::size_t kRows = 4;  // rows of a per tile
constexpr std::size_t kPanels = 4;  // panels of b per tile: 64 columns

inline __mmask16 mask16(std::size_t n) { return n >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << n) - 1); }
inline __mmask32 mask32(std::size_t n) { return n >= 32 ? __mmask32(0xFFFFFFFFu) : __mmask32((1u << n) - 1); }

// Values [c, c + 32) of a row of k floats (zeros past k) as 32 BF16 values.
inline __m512i round32(const float* row, std::size_t c, std::size_t k) {
    const std::size_t left = k - c;
    const __m512 lo = _mm512_maskz_loadu_ps(mask16(left), row + c);
    const __m512 hi = left > 16 ? _mm512_maskz_loadu_ps(mask16(left - 16), row + c + 16) : _mm512_setzero_ps();
    return reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(hi, lo));
}

void pack_rows(const float* src, std::size_t ld, std::size_t n, std::size_t k, std::uint16_t* dst) {
    const std::size_t pairs = (k + 1) / 2;
    auto* d32 = reinterpret_cast<std::uint32_t*>(dst);
    for (std::size_t j0 = 0; j0 < n; j0 += 16) {
        std::uint32_t* panel = d32 + j0 * pairs;
        // 16 rows of 16 pairs at a time, transposed so each pair's 16 rows lie together.
        for (std::size_t c = 0; c < k; c += 32) {
            __m512i r[16];
            for (std::size_t l = 0; l < 16; ++l)
                r[l] = j0 + l < n ? round32(src + (j0 + l) * ld, c, k) : _mm512_setzero_si512();
            transpose16(r);
            for (std::size_t q = 0; q < 16 && c / 2 + q < pairs; ++q)
                _mm512_storeu_si512(panel + (c / 2 + q) * 16, r[q]);
        }
    }
}

void pack_columns(const float* src, std::size_t ld, std::size_t n, std::size_t k, std::uint16_t* dst) {
    const std::size_t pairs = (k + 1) / 2;
    auto* d32 = reinterpret_cast<std::uint32_t*>(dst);
    for (std::size_t j0 = 0; j0 < n; j0 += 16) {
        const __mmask16 m = mask16(n - j0);
        std::uint32_t* panel = d32 + j0 * pairs;
        for (std::size_t q = 0; q < pairs; ++q) {
            const __m512 even = _mm512_maskz_loadu_ps(m, src + 2 * q * ld + j0);
            const __m512 odd =
                2 * q + 1 < k ? _mm512_maskz_loadu_ps(m, src + (2 * q + 1) * ld + j0) : _mm512_setzero_ps();
            // Lane l: the even value in its low half, the odd one in its high half.
            const __m512i both = reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(odd, even));
            const __m512i lo = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(both));
            const __m512i hi = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(both, 1));
            _mm512_storeu_si512(panel + q * 16, _mm512_or_si512(lo, _mm512_slli_epi32(hi, 16)));
        }
    }
}

void round_rows(const float* src, std::size_t ld, std::size_t m, std::size_t k, std::uint16_t* dst, std::size_t ldd) {
    const std::size_t width = (k + 1) / 2 * 2;
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t c = 0; c < width; c += 32)
            _mm512_mask_storeu_epi16(dst + i * ldd + c, mask32(width - c), round32(src + i * ld, c, k));
}

// Rows [0, R) of a against panels [0, P) of b, the first `cols` columns stored.
template <std::size_t R, std::size_t P>
void tile(const std::uint16_t* a, std::size_t lda, const std::uint16_t* b, std::size_t pairs, float* c, std::size_t ldc,
          std::size_t cols) {
    // The loops over R and P unrolled, so that each accumulator is a register.
    __m512 acc[R][P];
#pragma GCC unroll 4
    for (std::size_t i = 0; i < R; ++i)
#pragma GCC unroll 4
        for (std::size_t p = 0; p < P; ++p) acc[i][p] = _mm512_setzero_ps();
    const std::size_t stride = 32 * pairs;
    for (std::size_t q = 0; q < pairs; ++q) {
        __m512bh w[P];
#pragma GCC unroll 4
        for (std::size_t p = 0; p < P; ++p)
            w[p] = reinterpret_cast<__m512bh>(_mm512_loadu_si512(b + p * stride + 32 * q));
#pragma GCC unroll 4
        for (std::size_t i = 0; i < R; ++i) {
            int pair;
            __builtin_memcpy(&pair, a + i * lda + 2 * q, 4);
            const __m512bh x = reinterpret_cast<__m512bh>(_mm512_set1_epi32(pair));
#pragma GCC unroll 4
            for (std::size_t p = 0; p < P; ++p) dpbf16_into(acc[i][p], x, w[p]);
        }
    }
#pragma GCC unroll 4
    for (std::size_t i = 0; i < R; ++i)
#pragma GCC unroll 4
        for (std::size_t p = 0; p < P; ++p)
            if (16 * p < cols) _mm512_mask_storeu_ps(c + i * ldc + 16 * p, mask16(cols - 16 * p), acc[i][p]);
}

using Tile = void (*)(const std::uint16_t*, std::size_t, const std::uint16_t*, std::size_t, float*, std::size_t,
                      std::size_t);

// tiles[R - 1][P - 1]: R rows against P panels.
const Tile tiles[kRows][kPanels] = {
    {tile<1, 1>, tile<1, 2>, tile<1, 3>, tile<1, 4>},
    {tile<2, 1>, tile<2, 2>, tile<2, 3>, tile<2, 4>},
    {tile<3, 1>, tile<3, 2>, tile<3, 3>, tile<3, 4>},
    {tile<4, 1>, tile<4, 2>, tile<4, 3>, tile<4, 4>},
};

void product(const std::uint16_t* a, std::size_t lda, std::size_t m, const std::uint16_t* b, std::size_t n,
             std::size_t pairs, float* c, std::size_t ldc) {
    for (std::size_t j0 = 0; j0 < n; j0 += 16 * kPanels) {
        const std::size_t cols = n - j0 < 16 * kPanels ? n - j0 : 16 * kPanels, panels = (cols + 15) / 16;
        for (std::size_t i0 = 0; i0 < m; i0 += kRows) {
            const std::size_t rows = m - i0 < kRows ? m - i0 : kRows;
            tiles[rows - 1][panels - 1](a + i0 * lda, lda, b + j0 * 2 * pairs, pairs, c + i0 * ldc + j0, ldc, cols);
        }
    }
}

const Bf16Kernels table{pack_rows, pack_columns, round_rows, product};

}  // namespace

const Bf16Kernels* avx512_bf16_kernels() { return &table; }

}  // namespace velto::tensor::detail
