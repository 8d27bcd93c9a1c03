// The int8 matrix product of the speech encoder: C = X · Wᵀ with W quantised
// per output row at load and X quantised per call, accumulated in integers
// and scaled in float.
//
// X is stored as offset bytes, x ≈ scale · (u8 − zero), with one scale and
// zero point per row and group of columns. Groups of 64 columns keep an
// outlier channel from coarsening the steps of every other channel of its
// row; a group of the whole row (the scheme before groups) and one scale and
// zero point for the whole tensor (the scheme of common int8 exports) are
// there for the precision benchmark.
//
// Every kernel set computes the same integers; results differ by at most the
// rounding of the float epilogue (exact up to it for groups of at most 512
// columns; wider groups round the integer sums to float first). Functions are thread-safe on disjoint
// outputs; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto::tensor {

// Columns per block of the weights' column sums, and the smallest group.
inline constexpr int int8_block = 64;

// An int8 weight [n][k], w = scale[r] · q, packed in panels of 16 rows by
// groups of 4 columns: byte ((p · k_padded / 4 + g) · 16 + j) · 4 + b holds
// q[16p + j][4g + b]. Rows and columns past n and k are zero. block_sum holds
// the sums of q over each block of 64 columns, [panels][blocks][16].
struct Int8Weight {
    int n = 0, k = 0;
    int k_padded = 0;  // k rounded up to 4
    int panels = 0;  // n rounded up to 16, divided by 16
    const std::int8_t* packed = nullptr;
    const float* scale = nullptr;
    const std::int32_t* block_sum = nullptr;
};

// Bytes of the packed codes of an [n][k] weight, and entries of its block sums.
std::size_t int8_packed_bytes(int n, int k);
std::size_t int8_block_sums(int n, int k);
// Quantises rows [r0, r1) of a float weight [n][k] (symmetric, max |w| maps
// to 127) into packed codes and scales of the sizes above, and row_sum[r] =
// the sum of row r's codes; disjoint ranges may run in parallel. False when
// a weight is NaN or infinite (its row is then all zero codes).
bool quantize_int8_weight_rows(const float* w, int n, int k, int r0, int r1, std::int8_t* packed, float* scale,
                               float* row_sum);
// The block sums of panels [p0, p1) of packed codes.
void int8_weight_block_sums(const std::int8_t* packed, int n, int k, int p0, int p1, std::int32_t* block_sum);

// Activations quantised per row and group: x = scale[m][g] · (u8 − zero[m][g]).
struct Int8Rows {
    int m = 0, k_padded = 0;
    int group = 0;  // columns per scale: a multiple of 64 below k_padded, or k_padded
    bool asymmetric = false;
    std::vector<std::uint8_t> data;  // [m][k_padded], padded with the zero point
    std::vector<float> scale, zero;  // [m][groups]; the zero points are whole numbers

    int groups() const { return (k_padded + group - 1) / group; }
};

// Sizes `out` for m rows of width k in groups of `group` columns (a multiple
// of 64; anything else, 0 included, means the whole row), then quantises
// rows [r0, r1) of x: symmetric (max |x| of a group maps to 127) or
// asymmetric (min(x, 0) … max(x, 0) of a group in 255 steps, which halves
// the steps of one-sided inputs such as ReLU outputs); disjoint ranges may
// run in parallel.
void resize_int8_rows(int m, int k, int group, bool asymmetric, Int8Rows& out);
void quantize_int8_rows(const float* x, int k, std::size_t ldx, int r0, int r1, Int8Rows& out);
// Quantises all of x [m][k] with one scale and zero point for the whole
// tensor, asymmetrically (the dynamic uint8 scheme of common int8 exports).
void quantize_int8_tensor(const float* x, int m, int k, std::size_t ldx, Int8Rows& out);

// C[m][n] = X[m] · W[n] (+ bias[n]) for all rows m and the weight panels [p0, p1).
void int8_gemm(const Int8Rows& x, const Int8Weight& w, const float* bias, int p0, int p1, float* c, std::size_t ldc);
// The same for rows [m0, m1) only, m0 a multiple of int8_row_step (C's rows
// still counted from row 0); each row's result is the whole product's.
inline constexpr int int8_row_step = 32;
void int8_gemm_rows(const Int8Rows& x, int m0, int m1, const Int8Weight& w, const float* bias, int p0, int p1, float* c,
                    std::size_t ldc);

}  // namespace velto::tensor
