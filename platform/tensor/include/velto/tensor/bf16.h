// Matrix products of BF16 values summed in floats, where the kernel set in
// use multiplies BF16 natively (AVX-512 BF16); bf16_products() says whether
// it does, and the other functions must not be called when it does not.
// Every value is rounded to BF16 to nearest, ties to even (within 2^-8 of
// itself), so a product term is within about 2^-7 of its float value; the
// sums are kept in floats. Values below the smallest normal float count as
// zero, as the instructions take them.
// Thread-safe (each call works on the calling thread); nothing throws.
//
// The right operand of a product is n rows of k values, packed once into the
// layout the kernel reads; the left one is rows of BF16 values from
// bf16_round_rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velto::tensor {

bool bf16_products();

// Rows of a right operand per panel: a product reads rows from a multiple of it on.
inline constexpr std::size_t bf16_panel_rows = 16;

// BF16 values that n packed rows of k values take, and that a left row of k
// values takes (k rounded up to even).
std::size_t bf16_packed_size(std::size_t n, std::size_t k);
inline std::size_t bf16_row_width(std::size_t k) { return (k + 1) / 2 * 2; }

// Packs n rows of k floats into dst (bf16_packed_size(n, k) values): row j
// at src + j * ld, or with `transposed`, value c of row j at src[c * ld + j].
void bf16_pack(const float* src, std::size_t ld, std::size_t n, std::size_t k, bool transposed, std::uint16_t* dst);

// m rows of k floats (ld apart) as rows of bf16_row_width(k) BF16 values at dst.
void bf16_round_rows(const float* src, std::size_t ld, std::size_t m, std::size_t k, std::uint16_t* dst);

// c[i][j] = a[i] · b[first + j] for i < m, j < n: a from bf16_round_rows, b
// packed rows of k values, first a multiple of bf16_panel_rows; c rows ldc apart.
void bf16_product(const std::uint16_t* a, std::size_t m, const std::uint16_t* b, std::size_t first, std::size_t n,
                  std::size_t k, float* c, std::size_t ldc);

}  // namespace velto::tensor
