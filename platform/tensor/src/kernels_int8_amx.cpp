// AMX int8 kernel: tile dot products of 32 activation rows by 32 weight rows,
// one group of columns at a time, each group's integers folded into float
// accumulators with the group's scales. Widths that are not a multiple of 64
// go to the AVX-512 VNNI kernel.
//
// Written against the AMX-INT8 specification; this machine's processor has no
// AMX, so the tests run it only where the CPU offers it.
#include "kernels_int8.h"
#include "kernels_x86.h"

namespace velto::tensor::detail {

namespace {

// Tiles: 0 … 3 accumulators (activation tile a, weight tile b at 2a + b),
// 4 and 5 activations, 6 and 7 weights.
void gemm(const Int8RowsView& x, const Int8WeightView& w, const float* bias, int p0, int p1, float* c,
          std::size_t ldc) {
    if (x.k_padded % kInt8Block != 0 || x.group % kInt8Block != 0) {
        avx512_int8_kernels()->gemm(x, w, bias, p0, p1, c, ldc);
        return;
    }
    TileConfig cfg;
    for (int t = 0; t < 8; ++t) {
        cfg.rows[t] = 16;
        cfg.colsb[t] = 64;
    }
    _tile_loadconfig(&cfg);
    const int k4 = w.k_padded / 4, groups = int8_groups(x), blocks = int8_blocks(w.k_padded);
    const int steps = x.k_padded / kInt8Block, per_group = x.group / kInt8Block;
    const std::size_t panel = static_cast<std::size_t>(k4) * 64;
    alignas(64) std::int32_t dot[4][256];
    alignas(64) float acc[4][256];
    // The activation rows are padded to a multiple of 32, so whole tiles can be read.
    for (int m0 = 0; m0 < x.m; m0 += 32) {
        const std::uint8_t* a0 = x.data + static_cast<std::size_t>(m0) * x.k_padded;
        const std::uint8_t* a1 = a0 + static_cast<std::size_t>(16) * x.k_padded;
        for (int p = p0; p < p1; p += 2) {
            const bool two = p + 1 < p1;
            const std::int8_t* b0 = w.packed + static_cast<std::size_t>(p) * panel;
            const std::int8_t* b1 = b0 + panel;
            for (auto& t : acc)
                for (int i = 0; i < 256; i += 16) _mm512_store_ps(t + i, _mm512_setzero_ps());
            for (int g = 0; g < groups; ++g) {
                _tile_zero(0);
                _tile_zero(1);
                _tile_zero(2);
                _tile_zero(3);
                const int s1 = (g + 1) * per_group < steps ? (g + 1) * per_group : steps;
                for (int s = g * per_group; s < s1; ++s) {
                    _tile_loadd(4, a0 + 64 * s, x.k_padded);
                    _tile_loadd(5, a1 + 64 * s, x.k_padded);
                    _tile_loadd(6, b0 + 1024 * s, 64);
                    _tile_dpbusd(0, 4, 6);
                    _tile_dpbusd(2, 5, 6);
                    if (two) {
                        _tile_loadd(7, b1 + 1024 * s, 64);
                        _tile_dpbusd(1, 4, 7);
                        _tile_dpbusd(3, 5, 7);
                    }
                }
                _tile_stored(0, dot[0], 64);
                _tile_stored(1, dot[1], 64);
                _tile_stored(2, dot[2], 64);
                _tile_stored(3, dot[3], 64);
                for (int q = 0; q < 4; ++q) {
                    const int pq = p + q % 2, r0 = m0 + 16 * (q / 2);
                    if (pq >= p1) continue;
                    const std::int32_t* sums = w.block_sum + static_cast<std::size_t>(pq) * blocks * 16;
                    __m512i s = _mm512_setzero_si512();
                    for (int b = group_first_block(x, g), e = group_end_block(x, g); b < e; ++b)
                        s = _mm512_add_epi32(s, _mm512_loadu_si512(sums + b * 16));
                    const __m512 sum = _mm512_cvtepi32_ps(s);
                    for (int r = 0; r < 16; ++r) {
                        const std::size_t at = static_cast<std::size_t>(r0 + r) * groups + g;
                        const __m512 xs = _mm512_set1_ps(x.scale[at]);
                        // Whole numbers below 2^24: exact in float.
                        const __m512 d = _mm512_fnmadd_ps(sum, _mm512_set1_ps(x.zero[at]),
                                                          _mm512_cvtepi32_ps(_mm512_load_si512(dot[q] + 16 * r)));
                        _mm512_store_ps(acc[q] + 16 * r, _mm512_fmadd_ps(d, xs, _mm512_load_ps(acc[q] + 16 * r)));
                    }
                }
            }
            for (int q = 0; q < 4; ++q) {
                const int pq = p + q % 2, r0 = m0 + 16 * (q / 2), n0 = pq * 16;
                if (pq >= p1) continue;
                const int valid = w.n - n0 < 16 ? w.n - n0 : 16;
                const __mmask16 mask = static_cast<__mmask16>((1u << valid) - 1u);
                const __m512 ws = _mm512_maskz_loadu_ps(mask, w.scale + n0);
                const __m512 bv = bias ? _mm512_maskz_loadu_ps(mask, bias + n0) : _mm512_setzero_ps();
                for (int r = 0; r < 16 && r0 + r < x.m; ++r)
                    _mm512_mask_storeu_ps(c + (r0 + r) * ldc + n0, mask,
                                          _mm512_fmadd_ps(_mm512_load_ps(acc[q] + 16 * r), ws, bv));
            }
        }
    }
    _tile_release();
}

}  // namespace

const Int8Kernels* amx_int8_kernels() {
    static const Int8Kernels table{avx512_int8_kernels()->quantize_row, gemm};
    return &table;
}

}  // namespace velto::tensor::detail
