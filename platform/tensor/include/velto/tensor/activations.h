// Vectorised elementwise functions built on exp, for the speech encoder's
// activations and softmax. exp here is within 2 ulp of the exact value
// wherever that is a normal float (not bit-for-bit std::exp, and not the same
// bits on every kernel set); it rounds to 0 below about −104 and to +inf
// above about 88.7. Thread-safe; nothing throws.
#pragma once

#include <cstddef>

namespace velto::tensor {

// y[i] = exp(x[i] − shift) for i < n (y may be x); returns the sum of the y[i]
// (a softmax's denominator when shift is the largest x).
float exp_shifted(const float* x, float shift, float* y, std::size_t n);

// x[i] = x[i] · σ(x[i]) in place, σ(v) = 1 / (1 + exp(−v)); σ(v) is 0 below
// about −88.7, where exp(−v) overflows.
void silu(float* x, std::size_t n);

// y[i] = a[i] · σ(b[i]) (y may be a or b): the gated linear unit.
void glu(const float* a, const float* b, float* y, std::size_t n);

}  // namespace velto::tensor
