#include "velto/tensor/ops.h"

#include "kernels.h"
#include "velto/tensor/activations.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - mx);
        sum += x[i];
    }
    const float inv = 1.0f / sum;
    for (std::size_t i = 0; i < n; ++i) x[i] *= inv;
}

void silu_mul(float* g, const float* u, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) g[i] = g[i] / (1.0f + std::exp(-g[i])) * u[i];
}

void attention_step(const float* q, const float* k, const float* v, std::size_t len, std::size_t pos0, float* k_cache,
                    float* v_cache, const AttentionShape& sh, const HeadNorms& norms, float* out, ThreadPool& pool) {
    if (len == 0) return;
    const auto& kt = detail::kernels();
    const std::size_t d = sh.head_dim, G = sh.heads, KV = sh.kv_heads, group = G / KV, half = d / 2;
    const std::size_t hs = sh.head_stride ? sh.head_stride : d;
    const std::size_t ps = sh.position_stride ? sh.position_stride : KV * d;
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
        if (local.size() < len * (group + 1) * d + len * group * span)
            local.resize(len * (group + 1) * d + len * group * span);
        float* qn = local.data();  // [len][group][d]
        float* kn = qn + len * group * d;  // [len][d]
        float* sc = kn + len * d;  // [len][group][span]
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
        }
        // The new positions come from kn and v here; only the first span's
        // task writes them into the cache, where no task of this pass reads.
        if (c == 0) {
            for (std::size_t t = 0; t < len; ++t) {
                std::copy_n(kn + t * d, d, k_cache + (pos0 + t) * ps + j * hs);
                std::copy_n(v + (t * KV + j) * d, d, v_cache + (pos0 + t) * ps + j * hs);
            }
        }
        for (std::size_t u = u0; u < u1; ++u) {
            const bool cached = u < pos0;
            const float* key = cached ? k_cache + u * ps + j * hs : kn + (u - pos0) * d;
            // The hardware prefetcher stops at page boundaries (in the
            // default layout, every position): fetch a few positions ahead.
            if (u + kAhead < std::min(u1, pos0)) {
                for (std::size_t i = 0; i < d; i += 16) {
                    __builtin_prefetch(key + kAhead * ps + i);
                    __builtin_prefetch(v_cache + (u + kAhead) * ps + j * hs + i);
                }
            }
            // Tokens before u's own do not see it.
            for (std::size_t t = cached ? 0 : u - pos0; t < len; ++t) {
                for (std::size_t g = 0; g < group; ++g)
                    sc[(t * group + g) * span + u - u0] = kt.dot(qn + (t * group + g) * d, key, d) * scale;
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
                float* pr = part + ((c * len + t) * G + j * group + g) * (d + 2);
                std::fill(pr + 2, pr + 2 + d, 0.0f);
                // Cached rows, then the new ones: the same sums as one run of rows.
                kt.axpy_rows(pr + 2, s, v_cache + u0 * ps + j * hs, from_cache, ps, d);
                if (m > from_cache) {
                    const std::size_t first_new = u0 + from_cache - pos0;
                    kt.axpy_rows(pr + 2, s + from_cache, v + (first_new * KV + j) * d, m - from_cache, KV * d, d);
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

void attention(const float* q, std::size_t len, std::size_t pos0, const float* k_cache, const float* v_cache,
               const AttentionShape& sh, float* out, ThreadPool& pool) {
    const auto& kt = detail::kernels();
    const std::size_t d = sh.head_dim, group = sh.heads / sh.kv_heads;
    const std::size_t hs = sh.head_stride ? sh.head_stride : d;
    const std::size_t ps = sh.position_stride ? sh.position_stride : sh.kv_heads * d;
    const float scale = 1.0f / std::sqrt(float(d));
    // One task per key/value head and run of query positions: the query heads
    // that share the head read its keys and values once, and the run finds
    // them still in L2. The longest runs (the last positions) go first.
    constexpr std::size_t run = 16;
    const std::size_t runs = (len + run - 1) / run;
    pool.run(runs * sh.kv_heads, [&](std::size_t task, std::size_t) {
        thread_local std::vector<float> scores;
        const std::size_t b = runs - 1 - task / sh.kv_heads, j = task % sh.kv_heads;
        for (std::size_t t = b * run; t < std::min(len, (b + 1) * run); ++t) {
            const std::size_t n = pos0 + t + 1;
            if (scores.size() < n * group) scores.resize(n * group);
            const float* qh = q + (t * sh.heads + j * group) * d;
            for (std::size_t g = 0; g < group; ++g) {
                float* s = scores.data() + g * n;
                kt.dot_rows(qh + g * d, k_cache + j * hs, n, ps, d, s);
                for (std::size_t u = 0; u < n; ++u) s[u] *= scale;
            }
            float* o = out + (t * sh.heads + j * group) * d;
            for (std::size_t g = 0; g < group; ++g) softmax(scores.data() + g * n, n);
            std::fill(o, o + group * d, 0.0f);
            for (std::size_t g = 0; g < group; ++g) {
                kt.axpy_rows(o + g * d, scores.data() + g * n, v_cache + j * hs, n, ps, d);
            }
        }
    });
}

}  // namespace velto::tensor
