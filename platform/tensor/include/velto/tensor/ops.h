// Elementwise and attention operations of transformer models, in float32.
#pragma once

#include "velto/tensor/thread_pool.h"

#include <cstddef>

namespace velto::tensor {

// out = w ⊙ x / sqrt(mean(x²) + eps) over n values (out may alias x).
void rms_norm(float* out, const float* x, const float* w, std::size_t n, float eps);

// Rotary embedding, "rotate half" layout: for i < d/2, with θ_i = p · base^(−2i/d),
// (x[i], x[i + d/2]) is rotated by θ_i. cos/sin hold d/2 values for one position.
void rope_angles(std::size_t position, std::size_t head_dim, float base, float* cos_out, float* sin_out);
void apply_rope(float* x, std::size_t head_dim, const float* cos_in, const float* sin_in);

// In-place softmax over n values (maximum subtracted first).
void softmax(float* x, std::size_t n);

// g[i] = silu(g[i]) * u[i], silu(z) = z·σ(z).
void silu_mul(float* g, const float* u, std::size_t n);

// Causal grouped-query attention over a cache. Queries q[t][h][d] for t < len
// sit at absolute positions pos0 + t and see cache positions 0 … pos0 + t.
// The cache stores position u, key/value head j at u * position_stride +
// j * head_stride (by default (u * kv_heads + j) * d). Query head h uses
// key/value head h / (heads / kv_heads). out[t][h][d].
struct AttentionShape {
    std::size_t heads = 0, kv_heads = 0, head_dim = 0;
    std::size_t head_stride = 0, position_stride = 0;  // 0: the default layout
};
// A decoding step (one query) may split a long cache between threads, which
// sums in another order; prompt rows come out the same whatever the batch.
void attention(const float* q, std::size_t len, std::size_t pos0, const float* k_cache, const float* v_cache,
               const AttentionShape& shape, float* out, ThreadPool& pool, bool decoding = false);

}  // namespace velto::tensor
