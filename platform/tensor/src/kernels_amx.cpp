// AMX tile kernels for the 4-bit matrix-matrix product. AMX multiplies BF16
// values only, so both operands are split into two BF16 parts, each rounded
// to nearest: scale × code exactly (it has at most 15 significant bits for
// BF16 and F16 scales), the activations to within 2^-16. Of the four part
// products the low · low one is left out, so each term is within 2^-15 of
// its float value (and sums, whose errors cancel, far closer).
#include "kernels_x86.h"

namespace velto::tensor::detail {

namespace {

// v rounded to the nearest BF16 value (ties to even), as a float; v minus it
// is exact.
inline __m512 bf16_round(__m512 v) {
    const __m512i b = _mm512_castps_si512(v);
    const __m512i odd = _mm512_and_si512(_mm512_srli_epi32(b, 16), _mm512_set1_epi32(1));
    const __m512i r = _mm512_add_epi32(b, _mm512_add_epi32(odd, _mm512_set1_epi32(0x7FFF)));
    return _mm512_castsi512_ps(_mm512_and_si512(r, _mm512_set1_epi32(int(0xFFFF0000u))));
}

// The BF16 bits of values that bf16_round leaves unchanged.
inline __m256i bf16_bits(__m512 v) { return _mm512_cvtepi32_epi16(_mm512_srli_epi32(_mm512_castps_si512(v), 16)); }

inline float bf16_round(float v) {
    unsigned u;
    __builtin_memcpy(&u, &v, 4);
    u = (u + 0x7FFFu + ((u >> 16) & 1u)) & 0xFFFF0000u;
    __builtin_memcpy(&v, &u, 4);
    return v;
}

inline std::uint16_t bf16_bits(float v) {
    unsigned u;
    __builtin_memcpy(&u, &v, 4);
    return std::uint16_t(u >> 16);
}

// Elements i … i + 15 of a BF16, F16 or F32 array (those in m; zeros elsewhere).
inline __m512 load16(int type, const void* p, std::size_t i, __mmask16 m) {
    if (type == kF32) return _mm512_maskz_loadu_ps(m, static_cast<const float*>(p) + i);
    const __m256i h = _mm256_maskz_loadu_epi16(m, static_cast<const std::uint16_t*>(p) + i);
    if (type == kF16) return _mm512_cvtph_ps(h);
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
}

inline __m512i join(__m256i lo, __m256i hi) { return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1); }

// Column c of a packed weight row sits at (c / 32) * 512 + c % 32: the rows
// of a tile of 16 take turns in chunks of 32, so every 16 × 32 block is 1 KiB
// in one piece.
inline std::size_t wslot(std::size_t c) { return (c / 32) * 512 + c % 32; }

// 32-bit pairs of BF16 values: column 2j from a, column 2j + 1 from b (both
// already BF16 values held as floats).
inline __m512i bf16_pairs(__m512 a, __m512 b) {
    return _mm512_ternarylogic_epi32(_mm512_srli_epi32(_mm512_castps_si512(a), 16), _mm512_castps_si512(b),
                                     _mm512_set1_epi32(int(0xFFFF0000u)), 0xF8);  // a >> 16 | (b & mask)
}

void pack_weight_tile(const Q4Rows& w, std::size_t r0, std::size_t rows, std::size_t kp, std::uint16_t* dst) {
    const std::size_t cols = w.row_bytes * 2, part = 16 * kp;
    const __m512i nibble = _mm512_set1_epi32(15);
    // Chunk by chunk, so the stores run through each part in order.
    for (std::size_t c0 = 0; c0 < cols; c0 += 32) {
        std::uint16_t* out = dst + wslot(c0);
        const std::size_t group = c0 / w.group_size;
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t r = r0 + i;
            const __m512 s = _mm512_set1_ps(ld(w.scale_type, w.scales, r * w.groups + group));
            // Lane j: byte j, which holds column 2j in its low nibble and 2j + 1 in its high one.
            const std::uint8_t* codes = w.codes + r * w.row_bytes + c0 / 2;
            // The codes come from memory once per product: ask for them well ahead.
            _mm_prefetch(reinterpret_cast<const char*>(codes + 512), _MM_HINT_T0);
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes));
            const __m512i b = _mm512_cvtepu8_epi32(raw);
            const __m512 even = _mm512_mul_ps(s, _mm512_cvtepi32_ps(_mm512_and_si512(b, nibble)));
            const __m512 odd = _mm512_mul_ps(s, _mm512_cvtepi32_ps(_mm512_srli_epi32(b, 4)));
            const __m512 eh = bf16_round(even), oh = bf16_round(odd);
            _mm512_storeu_si512(out + 32 * i, bf16_pairs(eh, oh));
            _mm512_storeu_si512(out + part + 32 * i, bf16_pairs(_mm512_sub_ps(even, eh), _mm512_sub_ps(odd, oh)));
        }
        for (std::size_t i = rows; i < 16; ++i) {
            _mm512_storeu_si512(out + 32 * i, _mm512_setzero_si512());
            _mm512_storeu_si512(out + part + 32 * i, _mm512_setzero_si512());
        }
    }
    // The biases, then zeros.
    for (std::size_t ch = cols / 32; ch < kp / 32; ++ch) {
        for (std::size_t i = 0; i < 512; ++i) dst[ch * 512 + i] = dst[part + ch * 512 + i] = 0;
    }
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t at = (r0 + i) * w.groups;
        for (std::size_t g = 0; g < w.groups; g += 16) {
            const __mmask16 m = w.groups - g >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (w.groups - g)) - 1);
            const __m512 b = load16(w.scale_type, w.biases, at + g, m);
            const __m512 bh = bf16_round(b);
            std::uint16_t* out = dst + wslot(cols + g) + 32 * i;
            _mm256_mask_storeu_epi16(out, m, bf16_bits(bh));
            _mm256_mask_storeu_epi16(out + part, m, bf16_bits(bf16_round(_mm512_sub_ps(b, bh))));
        }
    }
}

// Two BF16 parts of 32 floats as 32-bit pairs (lane j: parts of columns 2j, 2j + 1).
inline void split2(__m512 a, __m512 b, __m512i out[2]) {
    const __m512 ah = bf16_round(a), bh = bf16_round(b);
    out[0] = join(bf16_bits(ah), bf16_bits(bh));
    out[1] = join(bf16_bits(bf16_round(_mm512_sub_ps(a, ah))), bf16_bits(bf16_round(_mm512_sub_ps(b, bh))));
}

void pack_x_tile(const float* x, std::size_t ldx, std::size_t rows, std::size_t k, std::size_t group_size,
                 std::size_t kp, std::uint16_t* dst) {
    auto* d32 = reinterpret_cast<std::uint32_t*>(dst);
    const std::size_t part = kp * 8;  // 32-bit pairs per part; pair q of row t at q * 16 + t
    for (std::size_t c0 = 0; c0 < k; c0 += 32) {
        __m512i r[2][16];
        for (std::size_t t = 0; t < 16; ++t) {
            __m512i parts[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
            if (t < rows) split2(_mm512_loadu_ps(x + t * ldx + c0), _mm512_loadu_ps(x + t * ldx + c0 + 16), parts);
            r[0][t] = parts[0];
            r[1][t] = parts[1];
        }
        for (int p = 0; p < 2; ++p) {
            transpose16(r[p]);
            std::uint32_t* out = d32 + p * part + c0 * 8;
            for (int j = 0; j < 16; ++j) _mm512_storeu_si512(out + 16 * j, r[p][j]);
        }
    }
    // The group sums, then zeros.
    const std::size_t groups = k / group_size;
    for (int p = 0; p < 2; ++p) {
        for (std::size_t i = k * 8; i < part; ++i) d32[p * part + i] = 0;
    }
    for (std::size_t t = 0; t < rows; ++t) {
        const float* xr = x + t * ldx;
        for (std::size_t g = 0; g < groups; ++g) {
            __m512 sum = _mm512_setzero_ps();
            for (std::size_t c = g * group_size; c < (g + 1) * group_size; c += 16) {
                sum = _mm512_add_ps(sum, _mm512_loadu_ps(xr + c));
            }
            const float total = _mm512_reduce_add_ps(sum), h = bf16_round(total);
            const std::size_t c = k + g;
            auto* slot = reinterpret_cast<std::uint16_t*>(d32 + c / 2 * 16 + t) + c % 2;
            slot[0] = bf16_bits(h);
            slot[2 * part] = bf16_bits(bf16_round(total - h));
        }
    }
}

// y[t][i] for t < tokens, i < rows. Four accumulator tiles cover a pair of
// weight tiles by a pair of activation tiles over the whole width; every
// output comes from the same sequence of tile products whatever the other
// rows and tokens are.
void product(const std::uint16_t* w, std::size_t rows, const std::uint16_t* x, std::size_t tokens, std::size_t kp,
             float* y, std::size_t ldy) {
    TileConfig cfg;
    for (int t = 0; t < 8; ++t) {
        cfg.rows[t] = 16;
        cfg.colsb[t] = 64;
    }
    _tile_loadconfig(&cfg);
    const std::size_t tile = 16 * kp;  // one part of 16 rows or tokens
    alignas(64) float c[4][256];
    for (std::size_t t0 = 0; t0 < tokens; t0 += 32) {
        const std::uint16_t* x0 = x + (t0 / 16) * 2 * tile;  // both parts of a tile, then the next tile's
        const std::uint16_t* x1 = x0 + 2 * tile;
        for (std::size_t r0 = 0; r0 < rows; r0 += 32) {
            const std::uint16_t* w0 = w + (r0 / 16) * 2 * tile;
            const std::uint16_t* w1 = w0 + 2 * tile;
            _tile_zero(0);
            _tile_zero(1);
            _tile_zero(2);
            _tile_zero(3);
            for (std::size_t o = 0; o < kp * 16; o += 512) {  // 32 columns of 16 rows or tokens
#define VELTO_DP4()          \
    _tile_dpbf16ps(0, 4, 6); \
    _tile_dpbf16ps(1, 4, 7); \
    _tile_dpbf16ps(2, 5, 6); \
    _tile_dpbf16ps(3, 5, 7)
                _tile_loadd(4, w0 + o, 64);
                _tile_loadd(5, w1 + o, 64);
                _tile_loadd(6, x0 + o, 64);
                _tile_loadd(7, x1 + o, 64);
                VELTO_DP4();  // x high · w high
                _tile_loadd(6, x0 + tile + o, 64);
                _tile_loadd(7, x1 + tile + o, 64);
                VELTO_DP4();  // x low · w high
                _tile_loadd(4, w0 + tile + o, 64);
                _tile_loadd(5, w1 + tile + o, 64);
                _tile_loadd(6, x0 + o, 64);
                _tile_loadd(7, x1 + o, 64);
                VELTO_DP4();  // x high · w low
#undef VELTO_DP4
            }
            _tile_stored(0, c[0], 64);
            _tile_stored(1, c[1], 64);
            _tile_stored(2, c[2], 64);
            _tile_stored(3, c[3], 64);
            // c[2 wi + xi][i * 16 + t]: weight row r0 + 16 wi + i, token t0 + 16 xi + t.
            for (std::size_t q = 0; q < 4; ++q) {
                const std::size_t rb = r0 + 16 * (q / 2), tb = t0 + 16 * (q % 2);
                if (rb >= rows || tb >= tokens) continue;
                const std::size_t rn = rows - rb < 16 ? rows - rb : 16, tn = tokens - tb < 16 ? tokens - tb : 16;
                for (std::size_t t = 0; t < tn; ++t) {
                    float* out = y + (tb + t) * ldy + rb;
                    for (std::size_t i = 0; i < rn; ++i) out[i] = c[q][i * 16 + t];
                }
            }
        }
    }
    _tile_release();
}

const AmxKernels amx{pack_weight_tile, pack_x_tile, product};

}  // namespace

const AmxKernels* amx_kernels() { return &amx; }

}  // namespace velto::tensor::detail
