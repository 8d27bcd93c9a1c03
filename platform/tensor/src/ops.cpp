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
               const AttentionShape& sh, float* out, ThreadPool& pool) {
    const auto& kt = detail::kernels();
    const std::size_t d = sh.head_dim, group = sh.heads / sh.kv_heads, row = sh.kv_heads * d;
    const float scale = 1.0f / std::sqrt(float(d));
    // One task per query position and key/value head: the query heads that
    // share the head read its keys and values once.
    pool.run(len * sh.kv_heads, [&](std::size_t task, std::size_t) {
        thread_local std::vector<float> scores;
        const std::size_t t = task / sh.kv_heads, j = task % sh.kv_heads;
        const std::size_t n = pos0 + t + 1;
        if (scores.size() < n * group) scores.resize(n * group);
        const float* qh = q + (t * sh.heads + j * group) * d;
        for (std::size_t u = 0; u < n; ++u) {
            const float* k = k_cache + u * row + j * d;
            for (std::size_t g = 0; g < group; ++g) scores[g * n + u] = kt.dot(qh + g * d, k, d) * scale;
        }
        float* o = out + (t * sh.heads + j * group) * d;
        for (std::size_t g = 0; g < group; ++g) softmax(scores.data() + g * n, n);
        std::fill(o, o + group * d, 0.0f);
        for (std::size_t u = 0; u < n; ++u) {
            const float* v = v_cache + u * row + j * d;
            for (std::size_t g = 0; g < group; ++g) kt.axpy(o + g * d, scores[g * n + u], v, d);
        }
    });
}

}  // namespace velto::tensor
