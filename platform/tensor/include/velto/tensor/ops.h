// Elementwise and attention operations of transformer models, in float32
// (the attention's key/value cache in 16-bit codes).
#pragma once

#include "velto/tensor/thread_pool.h"

#include <cstddef>
#include <cstdint>

namespace velto::tensor {

// out = w ⊙ x / sqrt(mean(x²) + eps) over n values (out may alias x).
void rms_norm(float* out, const float* x, const float* w, std::size_t n, float eps);

// Rotary embedding, "rotate half" layout: for i < d/2, with θ_i = p · base^(−2i/d),
// (x[i], x[i + d/2]) is rotated by θ_i. cos/sin hold d/2 values for one position.
void rope_angles(std::size_t position, std::size_t head_dim, float base, float* cos_out, float* sin_out);
void apply_rope(float* x, std::size_t head_dim, const float* cos_in, const float* sin_in);

// In-place softmax over n values (maximum subtracted first). Both take exp
// from the kernel table (velto/tensor/activations.h: within 2 ulp).
void softmax(float* x, std::size_t n);

// g[i] = silu(g[i]) * u[i], silu(z) = z·σ(z).
void silu_mul(float* g, const float* u, std::size_t n);

// The key/value cache keeps each position's key or value head as head_dim
// 16-bit codes and one scale: value i is about code i × scale. The codes of
// n values are round(x[i] / s) (ties to even) with s = max|x| / 32767, so the
// largest magnitude maps to ±32767 and every value is within s / 2. Returns
// s: 0 with zero codes for values all zero or too small for a scale; NaN
// with zero codes if a value is not finite, so what attends to it comes out
// NaN, as it would from the values themselves.
float quantize_kv(const float* x, std::size_t n, std::int16_t* codes);

// Causal grouped-query attention over a cache. Queries q[t][h][d] for t < len
// sit at absolute positions pos0 + t and see cache positions 0 … pos0 + t.
// The cache stores position u, key/value head j at u * position_stride +
// j * head_stride (by default (u * kv_heads + j) * d; both multiples of d),
// and its scale at that offset / d. Query head h uses key/value head
// h / (heads / kv_heads). out[t][h][d].
struct AttentionShape {
    std::size_t heads = 0, kv_heads = 0, head_dim = 0;
    std::size_t head_stride = 0, position_stride = 0;  // 0: the default layout
};
// One layer's keys or values in the cache.
struct KvCodes {
    std::int16_t* codes;
    float* scales;
};
// Prompt rows come out the same whatever the batch: each sum runs over the
// positions in order, a query's positions past its own adding zeros. Reads
// the cache only.
void attention(const float* q, std::size_t len, std::size_t pos0, const KvCodes& keys, const KvCodes& values,
               const AttentionShape& shape, float* out, ThreadPool& pool);

// The per-head steps of a few new tokens before their attention: an RMS norm
// of every query and key head (weights of head_dim values), then the rotary
// embedding of each token's position (cos and sin: head_dim / 2 values a token).
struct HeadNorms {
    const float* q_weight;
    const float* k_weight;
    float eps;
    const float* cos;
    const float* sin;
};
// Attention of decoding steps in one parallel pass: the projections q
// [len][heads][d], k and v [len][kv_heads][d] of the tokens at pos0 … pos0 +
// len − 1 are normed and rotated as `norms` says, their keys and values are
// written into the cache (quantize_kv), and token t attends to the cache's
// positions 0 … pos0 + t as stored, its own included. Each key is read once
// for all the tokens. The cache is cut into spans of fixed positions whose
// partial softmaxes are merged, so token t's row is bit-for-bit the same
// whether it comes alone or with others.
void attention_step(const float* q, const float* k, const float* v, std::size_t len, std::size_t pos0,
                    const KvCodes& keys, const KvCodes& values, const AttentionShape& shape, const HeadNorms& norms,
                    float* out, ThreadPool& pool);

}  // namespace velto::tensor
