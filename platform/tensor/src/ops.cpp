#include "velto/tensor/ops.h"

#include "kernels.h"
#include "velto/tensor/activations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace velto::tensor {

void rms_norm(float* out, const float* x, const float* w, std::size_t n, float eps) {
    float ss = 0.0f;
    for (std::size_t i = 0; i < n; ++i) ss += x[i] * x[i];
    const float inv = 1.0f / std::sqrt(ss / float(n) + eps);
    for (std::size_t i = 0; i < n; ++i) out[i] = w[i] * (x[i] * inv);
}

void rope_angles(std::size_t position, std::size_t head_dim, float base, float* cos_out, float* sin_out) {
    const std::size_t half = head_dim / 2;
    const float lb = std::log(base);
    for (std::size_t i = 0; i < half; ++i) {
        const float freq = std::exp(-float(i) * lb / float(half));
        const float theta = float(position) * freq;
        cos_out[i] = std::cos(theta);
        sin_out[i] = std::sin(theta);
    }
}

void apply_rope(float* x, std::size_t head_dim, const float* c, const float* s) {
    const std::size_t half = head_dim / 2;
    for (std::size_t i = 0; i < half; ++i) {
        const float a = x[i], b = x[i + half];
        x[i] = a * c[i] - b * s[i];
        x[i + half] = a * s[i] + b * c[i];
    }
}

void softmax(float* x, std::size_t n) {
    if (n == 0) return;
    const float mx = *std::max_element(x, x + n);
    const float inv = 1.0f / exp_shifted(x, mx, x, n);
    for (std::size_t i = 0; i < n; ++i) x[i] *= inv;
}

void silu_mul(float* g, const float* u, std::size_t n) {
    // In pieces that stay in L1 between the two passes.
    constexpr std::size_t piece = 1024;
    for (std::size_t i0 = 0; i0 < n; i0 += piece) {
        const std::size_t m = std::min(piece, n - i0);
        silu(g + i0, m);
        for (std::size_t i = i0; i < i0 + m; ++i) g[i] *= u[i];
    }
}

float quantize_kv(const float* x, std::size_t n, std::int16_t* codes) {
    constexpr float top = 32767.0f;
    // Adding and taking away 1.5 · 2^23 rounds to the nearest whole number
    // (ties to even) below 2^22, without a library call. The clamp keeps a
    // subnormal scale's quotients in range.
    constexpr float shift = 12582912.0f;
    float largest = 0.0f;
    bool finite = true;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four at a time, the same exact steps as the loops below (the quotient
    // is a true division either way), so the same codes and scale.
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 most = _mm_set1_ps(std::numeric_limits<float>::max());
    __m128 m = _mm_setzero_ps(), ok = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (; i + 4 <= n; i += 4) {
        const __m128 a = _mm_and_ps(_mm_loadu_ps(x + i), abs_mask);
        ok = _mm_and_ps(ok, _mm_cmple_ps(a, most));  // false for NaN too
        m = _mm_max_ps(m, a);
    }
    finite = _mm_movemask_ps(ok) == 0xf;
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    largest = _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
#endif
    for (; i < n; ++i) {
        const float a = std::fabs(x[i]);
        finite &= a <= std::numeric_limits<float>::max();  // NaN fails too
        largest = std::max(largest, a);
    }
    const float s = largest / top;
    if (!finite || s == 0.0f) {
        std::fill_n(codes, n, std::int16_t(0));
        return finite ? 0.0f : std::numeric_limits<float>::quiet_NaN();
    }
    i = 0;
#if defined(__SSE2__)
    const __m128 vs = _mm_set1_ps(s), vshift = _mm_set1_ps(shift), hi = _mm_set1_ps(top), lo = _mm_set1_ps(-top);
    const auto four = [&](std::size_t at) {
        const __m128 r = _mm_sub_ps(_mm_add_ps(_mm_div_ps(_mm_loadu_ps(x + at), vs), vshift), vshift);
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(r, lo), hi));
    };
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i), _mm_packs_epi32(four(i), four(i + 4)));
#endif
    for (; i < n; ++i) codes[i] = std::int16_t(std::clamp((x[i] / s + shift) - shift, -top, top));
    return s;
}

void attention_step(const float* q, const float* k, const float* v, std::size_t len, std::size_t pos0,
                    const KvCodes& keys, const KvCodes& values, const AttentionShape& sh, const HeadNorms& norms,
                    float* out, ThreadPool& pool) {
    if (len == 0) return;
    const auto& kt = detail::kernels();
    const std::size_t d = sh.head_dim, G = sh.heads, KV = sh.kv_heads, group = G / KV, half = d / 2;
    const std::size_t hs = sh.head_stride ? sh.head_stride : d;
    const std::size_t ps = sh.position_stride ? sh.position_stride : KV * d;
    const std::size_t scale_hs = hs / d, scale_ps = ps / d;  // the scales' strides
    const float scale = 1.0f / std::sqrt(float(d));
    constexpr std::size_t span = 256;
    constexpr std::size_t kAhead = 8;  // positions fetched ahead
    const std::size_t end = pos0 + len, spans = (end + span - 1) / span;
    // Per span, token and head: max, sum, sum of e^(s - max) v. The caller's
    // buffer, filled by every thread.
    thread_local std::vector<float> part_buf;
    if (part_buf.size() < spans * len * G * (d + 2)) part_buf.resize(spans * len * G * (d + 2));
    float* part = part_buf.data();
    // One task per span and key/value head, the query heads that share the
    // head scored together, so each key is read from memory once.
    pool.run(spans * KV, [&](std::size_t task, std::size_t) {
        const std::size_t c = task / KV, j = task % KV;
        const std::size_t u0 = c * span, u1 = std::min(end, u0 + span);
        thread_local std::vector<float> local;
        thread_local std::vector<std::int16_t> local_codes;
        if (local.size() < len * (group + 1) * d + len * group * span + 2 * len)
            local.resize(len * (group + 1) * d + len * group * span + 2 * len);
        if (local_codes.size() < 2 * len * d) local_codes.resize(2 * len * d);
        float* qn = local.data();  // [len][group][d]
        float* kn = qn + len * group * d;  // [len][d]
        float* sc = kn + len * d;  // [len][group][span]
        float* ks = sc + len * group * span;  // [len]
        float* vs = ks + len;  // [len]
        std::int16_t* kq = local_codes.data();  // [len][d]
        std::int16_t* vq = kq + len * d;  // [len][d]
        for (std::size_t t = 0; t < len; ++t) {
            const float* cs = norms.cos + t * half;
            const float* sn = norms.sin + t * half;
            for (std::size_t g = 0; g < group; ++g) {
                float* qh = qn + (t * group + g) * d;
                rms_norm(qh, q + (t * G + j * group + g) * d, norms.q_weight, d, norms.eps);
                apply_rope(qh, d, cs, sn);
            }
            rms_norm(kn + t * d, k + (t * KV + j) * d, norms.k_weight, d, norms.eps);
            apply_rope(kn + t * d, d, cs, sn);
            ks[t] = quantize_kv(kn + t * d, d, kq + t * d);
            vs[t] = quantize_kv(v + (t * KV + j) * d, d, vq + t * d);
        }
        // Every task reads the new positions from its own codes (the same
        // codes in each); only the first span's task writes them into the
        // cache, where no task of this pass reads.
        if (c == 0) {
            for (std::size_t t = 0; t < len; ++t) {
                const std::size_t at = (pos0 + t) * ps + j * hs;
                std::copy_n(kq + t * d, d, keys.codes + at);
                std::copy_n(vq + t * d, d, values.codes + at);
                keys.scales[(pos0 + t) * scale_ps + j * scale_hs] = ks[t];
                values.scales[(pos0 + t) * scale_ps + j * scale_hs] = vs[t];
            }
        }
        for (std::size_t u = u0; u < u1; ++u) {
            const bool cached = u < pos0;
            const std::size_t at = u * ps + j * hs;
            const std::int16_t* key = cached ? keys.codes + at : kq + (u - pos0) * d;
            const float key_scale = (cached ? keys.scales[u * scale_ps + j * scale_hs] : ks[u - pos0]) * scale;
            // The hardware prefetcher stops at page boundaries (in the
            // default layout, every position): fetch a few positions ahead.
            if (u + kAhead < std::min(u1, pos0)) {
                for (std::size_t i = 0; i < d; i += 32) {
                    __builtin_prefetch(key + kAhead * ps + i);
                    __builtin_prefetch(values.codes + at + kAhead * ps + i);
                }
            }
            // Tokens before u's own do not see it.
            for (std::size_t t = cached ? 0 : u - pos0; t < len; ++t) {
                for (std::size_t g = 0; g < group; ++g)
                    sc[(t * group + g) * span + u - u0] = kt.dot_i16(qn + (t * group + g) * d, key, d) * key_scale;
            }
        }
        for (std::size_t t = 0; t < len; ++t) {
            const std::size_t n = pos0 + t + 1;
            if (u0 >= n) continue;
            const std::size_t m = std::min(n, u1) - u0, from_cache = pos0 > u0 ? std::min(m, pos0 - u0) : 0;
            for (std::size_t g = 0; g < group; ++g) {
                float* s = sc + (t * group + g) * span;
                const float mx = *std::max_element(s, s + m);
                const float sum = exp_shifted(s, mx, s, m);
                // Each weight times its value's scale, for the codes.
                const float* cached_scales = values.scales + u0 * scale_ps + j * scale_hs;
                for (std::size_t i = 0; i < from_cache; ++i) s[i] *= cached_scales[i * scale_ps];
                for (std::size_t i = from_cache; i < m; ++i) s[i] *= vs[u0 + i - pos0];
                float* pr = part + ((c * len + t) * G + j * group + g) * (d + 2);
                std::fill(pr + 2, pr + 2 + d, 0.0f);
                // Cached rows, then the new ones: the same sums as one run of rows.
                kt.axpy_rows_i16(pr + 2, s, values.codes + u0 * ps + j * hs, from_cache, ps, d);
                if (m > from_cache) {
                    const std::size_t first_new = u0 + from_cache - pos0;
                    kt.axpy_rows_i16(pr + 2, s + from_cache, vq + first_new * d, m - from_cache, d, d);
                }
                pr[0] = mx;
                pr[1] = sum;
            }
        }
    });
    for (std::size_t t = 0; t < len; ++t) {
        const std::size_t n_spans = (pos0 + t + span) / span;  // spans holding positions 0 … pos0 + t
        for (std::size_t h = 0; h < G; ++h) {
            const auto at = [&](std::size_t c) { return part + ((c * len + t) * G + h) * (d + 2); };
            float mx = -INFINITY;
            for (std::size_t c = 0; c < n_spans; ++c) mx = std::max(mx, at(c)[0]);
            float* o = out + (t * G + h) * d;
            std::fill(o, o + d, 0.0f);
            float total = 0.0f;
            for (std::size_t c = 0; c < n_spans; ++c) {
                const float w = std::exp(at(c)[0] - mx);
                total += w * at(c)[1];
                kt.axpy(o, w, at(c) + 2, d);
            }
            const float inv = 1.0f / total;
            for (std::size_t i = 0; i < d; ++i) o[i] *= inv;
        }
    }
}

void attention(const float* q, std::size_t len, std::size_t pos0, const KvCodes& keys, const KvCodes& values,
               const AttentionShape& sh, float* out, ThreadPool& pool) {
    const auto& kt = detail::kernels();
    const std::size_t d = sh.head_dim, group = sh.heads / sh.kv_heads, mr = kt.mr, nr = kt.nr;
    const std::size_t hs = sh.head_stride ? sh.head_stride : d;
    const std::size_t ps = sh.position_stride ? sh.position_stride : sh.kv_heads * d;
    const std::size_t scale_hs = hs / d, scale_ps = ps / d;  // the scales' strides
    const float scale = 1.0f / std::sqrt(float(d));
    // One task per key/value head and run of query positions: the query heads
    // that share the head widen its keys and values once for the whole run.
    // Runs are shorter over long caches, so a run's scores stay within about
    // 1 MB; a row's sums are the same whatever its run. The longest runs (the
    // last positions) go first.
    const std::size_t run = std::clamp<std::size_t>((std::size_t(1) << 18) / (group * (pos0 + len)), 1, 64);
    const std::size_t runs = (len + run - 1) / run;
    // Cache positions widened to floats at a time, as panels of the gemm tiles.
    const std::size_t block = 8 * nr, dpanels = (d + nr - 1) / nr;
    pool.run(runs * sh.kv_heads, [&](std::size_t task, std::size_t) {
        const std::size_t b = runs - 1 - task / sh.kv_heads, j = task % sh.kv_heads;
        const std::size_t t0 = b * run, t1 = std::min(len, t0 + run), nq = (t1 - t0) * group;
        const std::size_t seen = pos0 + t1;  // positions the run's last query sees
        const std::size_t qtiles = (nq + mr - 1) / mr;
        const float* key_scales = keys.scales + j * scale_hs;
        const float* value_scales = values.scales + j * scale_hs;
        const std::int16_t* key_codes = keys.codes + j * hs;
        const std::int16_t* value_codes = values.codes + j * hs;
        thread_local std::vector<float> scores, wide, acc, tile, zeros;
        if (scores.size() < nq * seen) scores.resize(nq * seen);
        if (wide.size() < block * dpanels * nr) wide.resize(block * dpanels * nr);
        if (acc.size() < qtiles * dpanels * mr * nr) acc.resize(qtiles * dpanels * mr * nr);
        if (tile.size() < mr * nr) tile.resize(mr * nr);
        if (zeros.size() < std::max(block, d)) zeros.resize(std::max(block, d), 0.0f);
        // Query i of the run: position t0 + i / group, head j * group + i % group.
        const auto head_row = [&](std::size_t i) { return ((t0 + i / group) * sh.heads + j * group + i % group) * d; };
        const float* rows[64];

        // Scores of every query against the positions the run sees (those past
        // a query's own are left out of its softmax): the keys widened and
        // scaled, transposed into panels of nr positions.
        for (std::size_t u0 = 0; u0 < seen; u0 += block) {
            const std::size_t nb = std::min(block, seen - u0), kpanels = (nb + nr - 1) / nr;
            if (nb % nr) std::fill_n(wide.data() + (kpanels - 1) * d * nr, d * nr, 0.0f);
            for (std::size_t r = 0; r < nb; ++r) {
                const std::int16_t* c = key_codes + (u0 + r) * ps;
                const float ks = key_scales[(u0 + r) * scale_ps] * scale;
                float* dst = wide.data() + (r / nr) * d * nr + r % nr;
                for (std::size_t i = 0; i < d; ++i) dst[i * nr] = float(c[i]) * ks;
            }
            for (std::size_t qt = 0; qt < qtiles; ++qt) {
                for (std::size_t i = 0; i < mr; ++i)
                    rows[i] = qt * mr + i < nq ? q + head_row(qt * mr + i) : zeros.data();
                for (std::size_t p = 0; p < kpanels; ++p) {
                    kt.gemm_tile(rows, wide.data() + p * d * nr, d, tile.data(), false);
                    const std::size_t cols = std::min(nr, nb - p * nr);
                    for (std::size_t i = 0; i < mr && qt * mr + i < nq; ++i)
                        std::copy_n(tile.data() + i * nr, cols, scores.data() + (qt * mr + i) * seen + u0 + p * nr);
                }
            }
        }
        // Each query's weights over what it sees, times the values' scales;
        // zeros past its own position, which add nothing to its sums.
        for (std::size_t i = 0; i < nq; ++i) {
            const std::size_t n = pos0 + t0 + i / group + 1;
            float* s = scores.data() + i * seen;
            softmax(s, n);
            for (std::size_t u = 0; u < n; ++u) s[u] *= value_scales[u * scale_ps];
            std::fill(s + n, s + seen, 0.0f);
        }
        // The weighted sums of the values, widened into panels of nr columns;
        // every sum runs over the positions in order, block after block.
        for (std::size_t u0 = 0; u0 < seen; u0 += block) {
            const std::size_t nb = std::min(block, seen - u0);
            for (std::size_t r = 0; r < nb; ++r) {
                const std::int16_t* c = value_codes + (u0 + r) * ps;
                for (std::size_t p = 0; p < dpanels; ++p) {
                    float* dst = wide.data() + (p * nb + r) * nr;
                    const std::size_t cols = std::min(nr, d - p * nr);
                    for (std::size_t i = 0; i < cols; ++i) dst[i] = float(c[p * nr + i]);
                    for (std::size_t i = cols; i < nr; ++i) dst[i] = 0.0f;
                }
            }
            for (std::size_t qt = 0; qt < qtiles; ++qt) {
                for (std::size_t i = 0; i < mr; ++i)
                    rows[i] = qt * mr + i < nq ? scores.data() + (qt * mr + i) * seen + u0 : zeros.data();
                for (std::size_t p = 0; p < dpanels; ++p)
                    kt.gemm_tile(rows, wide.data() + p * nb * nr, nb, acc.data() + (qt * dpanels + p) * mr * nr,
                                 u0 != 0);
            }
        }
        for (std::size_t i = 0; i < nq; ++i) {
            float* o = out + head_row(i);
            const std::size_t qt = i / mr, row = i % mr;
            for (std::size_t p = 0; p < dpanels; ++p)
                std::copy_n(acc.data() + ((qt * dpanels + p) * mr + row) * nr, std::min(nr, d - p * nr), o + p * nr);
        }
    });
}

}  // namespace velto::tensor
