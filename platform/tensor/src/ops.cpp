#include "velto/tensor/ops.h"

#include "kernels.h"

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

void attention(const float* q, std::size_t len, std::size_t pos0, const float* k_cache, const float* v_cache,
               const AttentionShape& sh, float* out, ThreadPool& pool, bool decoding) {
    const auto& kt = detail::kernels();
    const std::size_t d = sh.head_dim, group = sh.heads / sh.kv_heads;
    const std::size_t hs = sh.head_stride ? sh.head_stride : d;
    const std::size_t ps = sh.position_stride ? sh.position_stride : sh.kv_heads * d;
    const float scale = 1.0f / std::sqrt(float(d));
    constexpr std::size_t span = 256;
    constexpr std::size_t kAhead = 8;  // positions fetched ahead
    if (decoding && len == 1 && pos0 + 1 > span) {
        // One new token over a long cache: split the positions into fixed
        // spans so every thread has work, then merge the partial softmaxes.
        const std::size_t n = pos0 + 1, spans = (n + span - 1) / span, G = sh.heads;
        std::vector<float> part(spans * G * (d + 2));  // per span and head: max, sum, Σ e^(s-max)·v
        pool.run(spans * sh.kv_heads, [&](std::size_t task, std::size_t) {
            thread_local std::vector<float> sc;
            const std::size_t c = task / sh.kv_heads, j = task % sh.kv_heads;
            const std::size_t u0 = c * span, u1 = std::min(n, u0 + span);
            if (sc.size() < span * group) sc.resize(span * group);
            const std::size_t m = u1 - u0;
            // Every query head that shares this key/value head is scored in
            // one pass over the keys, so each key is read from memory once.
            const float* qh = q + j * group * d;
            for (std::size_t u = u0; u < u1; ++u) {
                const float* k = k_cache + u * ps + j * hs;
                // The hardware prefetcher stops at page boundaries (in the
                // default layout, every position): fetch a few positions ahead.
                if (u + kAhead < u1) {
                    for (std::size_t i = 0; i < d; i += 16) {
                        __builtin_prefetch(k + kAhead * ps + i);
                        __builtin_prefetch(v_cache + (u + kAhead) * ps + j * hs + i);
                    }
                }
                for (std::size_t g = 0; g < group; ++g) sc[g * m + u - u0] = kt.dot(qh + g * d, k, d) * scale;
            }
            for (std::size_t g = 0; g < group; ++g) {
                float* s = sc.data() + g * m;
                const float mx = *std::max_element(s, s + m);
                float sum = 0.0f;
                for (std::size_t i = 0; i < m; ++i) {
                    s[i] = std::exp(s[i] - mx);
                    sum += s[i];
                }
                float* pr = part.data() + (c * G + j * group + g) * (d + 2);
                std::fill(pr + 2, pr + 2 + d, 0.0f);
                kt.axpy_rows(pr + 2, s, v_cache + u0 * ps + j * hs, m, ps, d);
                pr[0] = mx;
                pr[1] = sum;
            }
        });
        for (std::size_t h = 0; h < G; ++h) {
            float mx = -INFINITY;
            for (std::size_t c = 0; c < spans; ++c) mx = std::max(mx, part[(c * G + h) * (d + 2)]);
            float* o = out + h * d;
            std::fill(o, o + d, 0.0f);
            float total = 0.0f;
            for (std::size_t c = 0; c < spans; ++c) {
                const float* pr = part.data() + (c * G + h) * (d + 2);
                const float w = std::exp(pr[0] - mx);
                total += w * pr[1];
                kt.axpy(o, w, pr + 2, d);
            }
            const float inv = 1.0f / total;
            for (std::size_t i = 0; i < d; ++i) o[i] *= inv;
        }
        return;
    }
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
