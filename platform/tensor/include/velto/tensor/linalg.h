// Matrix products of the runtimes: y = x · Wᵀ with W in Linear orientation
// ([out, in], one row per output unit), either dense or MLX 4-bit affine
// quantised (the codes stay in the mapped file; nothing is copied).
//
// The matrix-matrix products compute each output row independently of the
// others and of the number of rows, so a row's result is bit-for-bit the same
// whichever batch it is computed in.
#pragma once

#include "velto/tensor/dtype.h"
#include "velto/tensor/safetensors.h"
#include "velto/tensor/thread_pool.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velto::tensor {

// A dense matrix of BF16, F16 or F32 elements; row r starts at element r * stride.
struct DenseMatrix {
    std::size_t rows = 0, cols = 0, stride = 0;
    DType dtype = DType::F32;
    const void* data = nullptr;

    static DenseMatrix f32(const float* data, std::size_t rows, std::size_t cols, std::size_t stride = 0);
    // A rank-2 float tensor; throws a runtime-domain error otherwise.
    static DenseMatrix from(const TensorView& t);
};

// MLX affine quantisation: w[r][c] = scale[r][c/gs] * q[r][c] + bias[r][c/gs],
// q packed 8 to a little-endian u32, column 8k+j in bits 4j..4j+3 of word k.
struct QuantizedMatrix {
    std::size_t rows = 0, cols = 0, group_size = 64, bits = 4;
    const std::uint8_t* codes = nullptr;
    DType scale_dtype = DType::BF16;
    const void* scales = nullptr;
    const void* biases = nullptr;

    // Checks every shape and dtype against [rows, cols]; only 4 bits and
    // group sizes that are multiples of 64 are supported.
    static QuantizedMatrix from(const TensorView& weight, const TensorView& scales, const TensorView& biases,
                                std::size_t group_size, std::size_t bits);
    void dequantize_row(std::size_t r, float* out) const;
};

// Int8 codes with one scale per row: W[r][c] = scale[r] * q[r][c], row r at q + r * cols.
struct Int8RowMatrix {
    std::size_t rows = 0, cols = 0;
    const std::int8_t* q = nullptr;
    const float* scale = nullptr;

    // Rounds float rows to codes (nearest, ties to even) with scale = max |w| / 127
    // (1 for a row of zeros); q and scale have room for rows × cols and rows values.
    static void quantize(const float* w, std::size_t rows, std::size_t cols, std::int8_t* q, float* scale);
};

// y[r] = Σ_c W[r][c] x[c]. A BF16 row is read widened to floats, so it gives
// the float product of the widened weights to the bit.
void matvec(const DenseMatrix& w, const float* x, float* y, ThreadPool& pool);
// The rows [r0, r1) of matvec on the calling thread, each y[r] bit-for-bit
// matvec's: for callers that put several products into one job.
void matvec_range(const DenseMatrix& w, const float* x, float* y, std::size_t r0, std::size_t r1);
// The same for int8 rows, with the activations as floats: y[r] = scale[r] * Σ_c q[r][c] x[c].
void matvec_range(const Int8RowMatrix& w, const float* x, float* y, std::size_t r0, std::size_t r1);
void matvec(const QuantizedMatrix& w, const float* x, float* y, ThreadPool& pool);
// Several matrices of the same width and group size applied to one vector in
// one parallel pass (query/key/value, gate/up).
void matvec(std::span<const QuantizedMatrix* const> ws, const float* x, std::span<float* const> ys, ThreadPool& pool);
// The same for n_x vectors (rows ldx apart) in one pass over the weights: row
// t of ys[i] (at ys[i] + t * ws[i]->rows) is bit-for-bit matvec's for
// x + t * ldx, so a few tokens are checked for the cost of reading the weights once.
void matvec_rows(std::span<const QuantizedMatrix* const> ws, const float* x, std::size_t n_x, std::size_t ldx,
                 std::span<float* const> ys, ThreadPool& pool);
// The gated unit of a feed-forward layer in the same one pass: g = gate · x
// and u = up · x as matvec_rows gives them (gate and up of one shape), then
// g = silu(g) ⊙ u, each run of rows gated by the thread that computed it.
void matvec_gated(const QuantizedMatrix& gate, const QuantizedMatrix& up, const float* x, std::size_t n_x,
                  std::size_t ldx, float* g, float* u, ThreadPool& pool);

// How the quantised matrix-matrix products read their batch.
enum class Activations {
    exact,  // as floats
    // Each row rounded to bytes and multiplied with the codes as bytes, as
    // ByteRounding says, where the kernel set has byte products (AVX2,
    // AVX-512) and no AMX tiles; as floats elsewhere.
    bytes,
};

// How Activations::bytes rounds a row: one scale per `columns` columns (32
// or 64; an element is off by at most 1/254 of the largest magnitude among
// them), and the biases met by the sums of the rounded values, so that an
// output is off by Σ w·(x̂ − x), or by the exact sums, which leaves it off by
// Σ (w − bias)·(x̂ − x): the codes run 0…15, so that is about twice as much.
struct ByteRounding {
    std::size_t columns = 32;
    bool rounded_sums = true;
};
// Overrides the rounding for measuring the choice (benchmarks and tests;
// never while products run); the default restores it. Throws a runtime-domain
// error for other widths.
void set_byte_rounding(ByteRounding rounding = {});
ByteRounding byte_rounding();

// Y[m][r] = Σ_c X[m][c] W[r][c] for m < rows_x; X rows ldx apart, Y rows ldy apart.
void matmul(const DenseMatrix& w, const float* x, std::size_t rows_x, std::size_t ldx, float* y, std::size_t ldy,
            ThreadPool& pool);
void matmul(const QuantizedMatrix& w, const float* x, std::size_t rows_x, std::size_t ldx, float* y, std::size_t ldy,
            ThreadPool& pool, Activations activations = Activations::exact);
// Several matrices of the same width and group size over one batch; rows of
// ys[i] are ws[i]->rows apart.
void matmul(std::span<const QuantizedMatrix* const> ws, const float* x, std::size_t rows_x, std::size_t ldx,
            std::span<float* const> ys, ThreadPool& pool, Activations activations = Activations::exact);

// Seconds of one matvec_rows pass over every matrix of ws in turn, element
// n - 1 for n vectors at once (n = 1 … max_vectors), each the least of a few
// timings taken in turn: what several tokens cost beside one on this machine
// with the kernel set in use. Empty for no matrices or no vectors.
std::vector<double> weight_pass_seconds(std::span<const QuantizedMatrix* const> ws, std::size_t max_vectors,
                                        ThreadPool& pool);

// Name of the kernel set in use ("amx", "avx512", "avx2" or "scalar").
const char* kernel_name();
// How the set in use multiplies bytes for Activations::bytes: "vnni"
// (AVX-512 dpbusd), "maddubs" (AVX2 pairs), or nullptr when it does not.
const char* byte_products_name();

}  // namespace velto::tensor
