#include "velto/tensor/bf16.h"

#include "kernels.h"

namespace velto::tensor {

namespace {

const detail::Bf16Kernels& kernels() { return *detail::kernels().bf16; }

std::size_t pairs(std::size_t k) { return (k + 1) / 2; }

}  // namespace

bool bf16_products() { return detail::kernels().bf16 != nullptr; }

std::size_t bf16_packed_size(std::size_t n, std::size_t k) {
    return (n + bf16_panel_rows - 1) / bf16_panel_rows * bf16_panel_rows * 2 * pairs(k);
}

void bf16_pack(const float* src, std::size_t ld, std::size_t n, std::size_t k, bool transposed, std::uint16_t* dst) {
    (transposed ? kernels().pack_columns : kernels().pack_rows)(src, ld, n, k, dst);
}

void bf16_round_rows(const float* src, std::size_t ld, std::size_t m, std::size_t k, std::uint16_t* dst) {
    kernels().round_rows(src, ld, m, k, dst, bf16_row_width(k));
}

void bf16_product(const std::uint16_t* a, std::size_t m, const std::uint16_t* b, std::size_t first, std::size_t n,
                  std::size_t k, float* c, std::size_t ldc) {
    kernels().product(a, bf16_row_width(k), m, b + first * 2 * pairs(k), n, pairs(k), c, ldc);
}

}  // namespace velto::tensor
