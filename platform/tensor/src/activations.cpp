#include "velto/tensor/activations.h"

#include "kernels.h"

namespace velto::tensor {

namespace {

const detail::ExpKernels& kernels() {
    const detail::ExpKernels* k = detail::kernels().exp;
    return k ? *k : detail::scalar_exp_kernels();
}

}  // namespace

float exp_shifted(const float* x, float shift, float* y, std::size_t n) { return kernels().exp_sum(x, shift, y, n); }

void silu(float* x, std::size_t n) { kernels().silu(x, n); }

void glu(const float* a, const float* b, float* y, std::size_t n) { kernels().glu(a, b, y, n); }

}  // namespace velto::tensor
