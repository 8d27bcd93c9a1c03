// Per-ISA kernel table. The kernel translation units are compiled with their
// own -m flags, so they include nothing but this header and intrinsics (no
// inline library code that the linker could share with baseline code).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velto::tensor::detail {

// Float type codes of scales and biases, as in DType.
enum : int { kBF16 = 0, kF16 = 1, kF32 = 2 };

// Rows of an MLX 4-bit affine matrix. Within each 64-column block the codes
// are read as all low nibbles (even columns) followed by all high nibbles
// (odd columns); the activations are permuted the same way ("block order").
struct Q4Rows {
    const std::uint8_t* codes;
    std::size_t row_bytes;  // cols / 2
    const void* scales;
    const void* biases;
    int scale_type;
    std::size_t groups;  // per row
    std::size_t group_size;  // multiple of 64
};

// Tile kernels of the quantised matrix-matrix product (AMX). kp is the packed
// width: the columns, then one per group (biases against group sums of x),
// then zeros up to a multiple of 32.
struct AmxKernels {
    // Weight rows [r0, r0 + rows) of one tile of 16 (zeros past rows) as two
    // BF16 parts adding up to scale × code, then the biases: 2 × 16 × kp
    // values; column c of row i at (c / 32) * 512 + i * 32 + c % 32.
    void (*pack_weight_tile)(const Q4Rows& w, std::size_t r0, std::size_t rows, std::size_t kp, std::uint16_t* dst);
    // Activation rows [0, rows) of one tile of 16 (zeros past rows) as two
    // BF16 parts adding up to about x, then the group sums: 2 × 16 × kp values.
    void (*pack_x_tile)(const float* x, std::size_t ldx, std::size_t rows, std::size_t k, std::size_t group_size,
                        std::size_t kp, std::uint16_t* dst);
    // y[t][i] for t < tokens, i < rows from the packed weight rows and
    // activation tiles (both padded to a multiple of 32 with zeros).
    void (*product)(const std::uint16_t* w, std::size_t rows, const std::uint16_t* x, std::size_t tokens,
                    std::size_t kp, float* y, std::size_t ldy);
};

// Operands of the int8 products (velto/tensor/int8.h gives the layouts).
struct Int8RowsView {
    int m, k_padded, group;
    const std::uint8_t* data;  // rows padded to a multiple of 32
    const float* scale;  // [m][groups]
    const float* zero;  // [m][groups], whole numbers
};
struct Int8WeightView {
    int n, k_padded, panels;
    const std::int8_t* packed;
    const float* scale;
    const std::int32_t* block_sum;  // [panels][blocks of 64 columns][16]
};
struct Int8Kernels {
    // One row of k floats as offset bytes, q = round(x / s) + z with one
    // scale s and zero point z per group of columns, padded with z up to
    // k_padded: symmetric (max |x| maps to 127, z = 128) or asymmetric
    // (min(x, 0) … max(x, 0) in 255 steps). Every set rounds the same way.
    void (*quantize_row)(const float* x, int k, int k_padded, int group, bool asymmetric, std::uint8_t* q, float* scale,
                         float* zero);
    // c[m][n] = x[m] . w[n] (+ bias[n]) for m < x.m and the panels [p0, p1).
    void (*gemm)(const Int8RowsView& x, const Int8WeightView& w, const float* bias, int p0, int p1, float* c,
                 std::size_t ldc);
};

// A batch of activation rows rounded to bytes for the quantised products:
// q[t][c] * scale[t][c / scale_cols] ≈ x[t][c] with |q| ≤ 127 (scale_cols 32
// or 64), within each 8 columns the even ones first ("pair order", as a word
// of 4-bit codes holds them), and gsum[t][g] the sum over group g that meets
// the biases (of the rounded values, or of x itself).
struct Q8Batch {
    const std::int8_t* q;  // tokens rows of k
    const float* scale;  // tokens rows of k / scale_cols
    const float* gsum;  // tokens rows of k / group_size
    std::size_t tokens, k, group_size, scale_cols;
};

// Byte products of 4-bit weights with a Q8Batch. A panel holds panel_rows
// weight rows: for every 8 columns the rows' 32-bit words of codes, then per
// 64 columns the rows' scales, then per group their biases, as floats.
struct Q4Int8Kernels {
    const char* name;
    std::size_t panel_rows;
    // Weight rows [r0, r0 + rows) as one panel at dst (zeros past rows).
    void (*pack_panel)(const Q4Rows& w, std::size_t r0, std::size_t rows, std::uint8_t* dst);
    // y[t][i] for t < x.tokens and i < rows from n_panels consecutive panels
    // (rows past the last panel's are not written). Each y[t][i] is summed in
    // one fixed order, whatever the tokens or panels around it.
    void (*product)(const std::uint8_t* panels, std::size_t n_panels, std::size_t rows, const Q8Batch& x, float* y,
                    std::size_t ldy);
};

// Bytes of one panel of rows of k columns.
inline std::size_t q4_panel_bytes(std::size_t panel_rows, std::size_t k, std::size_t group_size) {
    return panel_rows * (k / 2 + 4 * (k / 64 + k / group_size));
}

// Elementwise functions of one exp each. exp is within 2 ulp of the exact
// value wherever that is a normal float, rounds to 0 below about −104 and to
// +inf above about 88.7.
struct ExpKernels {
    // y[i] = exp(x[i] − shift) for i < n (y may be x); returns the sum of y.
    float (*exp_sum)(const float* x, float shift, float* y, std::size_t n);
    // x[i] = x[i] · σ(x[i]), σ(v) = 1 / (1 + exp(−v)) (0 where exp(−v) overflows).
    void (*silu)(float* x, std::size_t n);
    // y[i] = a[i] · σ(b[i]) (y may be a or b).
    void (*glu)(const float* a, const float* b, float* y, std::size_t n);
};

// Products of BF16 values summed in floats (vdpbf16ps). The left operand is
// rows of BF16 values; the right one is cut into panels of 16 rows that hold
// their values in pairs along the summed width, as the instruction reads
// them: of k values per row, pairs = (k + 1) / 2; panel p starts at
// p * 32 * pairs, pair q of its row l at 32 q + 2 l. Rounding to BF16 is to
// nearest, ties to even; zeros fill the rows past n and the value past an
// odd k.
struct Bf16Kernels {
    // n rows of k floats, row j at src + j * ld, as panels at dst.
    void (*pack_rows)(const float* src, std::size_t ld, std::size_t n, std::size_t k, std::uint16_t* dst);
    // The same from the transposed source: value c of row j at src[c * ld + j].
    void (*pack_columns)(const float* src, std::size_t ld, std::size_t n, std::size_t k, std::uint16_t* dst);
    // m rows of k floats as rows of 2 * pairs BF16 values, ldd apart.
    void (*round_rows)(const float* src, std::size_t ld, std::size_t m, std::size_t k, std::uint16_t* dst,
                       std::size_t ldd);
    // c[i][j] = sum over q < pairs of a[i][2q] b[j][2q] + a[i][2q + 1] b[j][2q + 1]
    // for i < m, j < n (row i of a at a + i * lda, b as panels).
    void (*product)(const std::uint16_t* a, std::size_t lda, std::size_t m, const std::uint16_t* b, std::size_t n,
                    std::size_t pairs, float* c, std::size_t ldc);
};

struct KernelTable {
    const char* name;
    std::size_t mr;  // weight rows per gemm tile
    std::size_t nr;  // activation rows per packed panel
    float (*dot)(const float* a, const float* b, std::size_t n);
    void (*axpy)(float* y, float a, const float* x, std::size_t n);
    // y[i] += sum_u a[u] x[u * stride + i] for i < n, u < rows in order (one
    // axpy per row, with y kept in registers).
    void (*axpy_rows)(float* y, const float* a, const float* x, std::size_t rows, std::size_t stride, std::size_t n);
    // out[u] = sum_i q[i] x[u * stride + i] for u < rows, i < n.
    void (*dot_rows)(const float* q, const float* x, std::size_t rows, std::size_t stride, std::size_t n, float* out);
    // y[r] = sum_c w[r][c] x[c] for r in [r0, r1). x comes as 16-bit integers
    // in block order, xq[c] * xscale[c / 64] ≈ x[c]; gsum[g] is the exact sum
    // of x over group g (for the biases).
    void (*q4_matvec)(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum, float* y,
                      std::size_t r0, std::size_t r1);
    // Columns [k0, k0 + kc) of row r, dequantised in block order; both multiples of 64.
    void (*q4_dequant)(const Q4Rows& w, std::size_t r, std::size_t k0, std::size_t kc, float* dst);
    // out[i][j] (+)= sum_k w[i][k] xp[k][j] for i < mr, j < nr (packed panel of
    // nr columns); adds to out when accumulate is set.
    void (*gemm_tile)(const float* const* w, const float* xp, std::size_t kc, float* out, bool accumulate);
    const AmxKernels* amx;  // nullptr: quantised matrix products use gemm_tile
    // q4_matvec for n_x vectors at once (xq, xscale and gsum of vector t at t
    // times their one-vector sizes; y of vector t at y + t * ldy), each result
    // bit-for-bit q4_matvec's. nullptr: q4_matvec once per vector.
    void (*q4_matvec_rows)(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum,
                           std::size_t n_x, float* y, std::size_t ldy, std::size_t r0, std::size_t r1);
    // dot of a BF16 row with floats: bit-for-bit dot(the row widened to floats, x, n).
    float (*dot_bf16)(const std::uint16_t* w, const float* x, std::size_t n);
    // sum_i q[i] x[i] for int8 codes q, in float (one fixed order per set).
    float (*dot_i8)(const std::int8_t* q, const float* x, std::size_t n);
    // dot, dot_rows and axpy_rows over rows of 16-bit codes (the key/value
    // cache's form): bit-for-bit the float kernels over the codes widened.
    float (*dot_i16)(const float* q, const std::int16_t* c, std::size_t n);
    void (*dot_rows_i16)(const float* q, const std::int16_t* c, std::size_t rows, std::size_t stride, std::size_t n,
                         float* out);
    void (*axpy_rows_i16)(float* y, const float* a, const std::int16_t* c, std::size_t rows, std::size_t stride,
                          std::size_t n);
    const Int8Kernels* int8 = nullptr;  // nullptr: the portable ones
    const Q4Int8Kernels* q4_int8 = nullptr;  // nullptr: quantised products of a batch in floats only
    const ExpKernels* exp = nullptr;  // nullptr: the portable ones
    const Bf16Kernels* bf16 = nullptr;  // nullptr: the CPU has no BF16 products
};

// The AVX-512 table's q4_matvec_rows (its own file).
void q4_matvec_rows_avx512(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum,
                           std::size_t n_x, float* y, std::size_t ldy, std::size_t r0, std::size_t r1);

const KernelTable& scalar_kernels();
const KernelTable* avx2_kernels();  // nullptr when not compiled in
const KernelTable* avxvnni_kernels();  // avx2_kernels() with AVX-VNNI Q4 products; nullptr when not compiled in
const KernelTable* avx512_kernels();  // nullptr when not compiled in
const AmxKernels* amx_kernels();  // nullptr when not compiled in
const Int8Kernels& scalar_int8_kernels();
const Int8Kernels* avx2_int8_kernels();  // nullptr when not compiled in
const Int8Kernels* avxvnni_int8_kernels();  // AVX-VNNI (VEX, 256 bits); nullptr when not compiled in
const Int8Kernels* avx512_int8_kernels();  // AVX-512 VNNI; nullptr when not compiled in
const Int8Kernels* amx_int8_kernels();  // nullptr when not compiled in
const Q4Int8Kernels* avx2_q4_int8_kernels();  // nullptr when not compiled in
const Q4Int8Kernels* avxvnni_q4_int8_kernels();  // AVX-VNNI (VEX, 256 bits); nullptr when not compiled in
const Q4Int8Kernels* avx512_q4_int8_kernels();  // AVX-512 VNNI; nullptr when not compiled in
const Q4Int8Kernels* avx512bw_q4_int8_kernels();  // AVX-512 without VNNI; nullptr when not compiled in
const ExpKernels& scalar_exp_kernels();
const ExpKernels* avx2_exp_kernels();  // nullptr when not compiled in
const ExpKernels* avx512_exp_kernels();  // nullptr when not compiled in
const Bf16Kernels* avx512_bf16_kernels();  // nullptr when not compiled in

// The kernel sets, each including the ones before it (but AVX-VNNI, which
// not every AVX-512 processor has), the int8 kernels of the speech products
// and the byte products of the prompt.
enum class KernelSet { scalar, avx2, avx2_vnni, avx512, amx };
enum class Int8Set { scalar, avx2, avx2_vnni, avx512_vnni, amx };
enum class ByteSet { none, avx2, avx2_vnni, avx512, avx512_vnni };
const char* kernel_set_name(KernelSet set);

// What this CPU offers and the kernel lets the process use (AMX tiles need
// the kernel's permission as well as the CPU's feature bits).
struct CpuSets {
    bool avx2 = false;  // with FMA and F16C
    bool avx512 = false;  // F, BW, VL and DQ
    bool vnni = false;  // AVX-512 VNNI
    bool amx = false;  // tiles and BF16, permission granted
    bool amx_int8 = false;
    bool bf16 = false;  // AVX-512 BF16
    bool avx_vnni = false;  // AVX-VNNI: the VNNI products VEX-coded, on 256-bit registers
};
struct KernelChoice {
    KernelSet set;
    Int8Set int8;
    ByteSet bytes;
    bool bf16;  // the BF16 products
};
// The best set of `cpu`, or the lesser one `want` names ("scalar", "avx2",
// "avx2-vnni", "avx512"; nullptr, anything else or a set the CPU lacks: the
// best). AVX-512 goes before AVX-VNNI where the CPU has both. "avx2" runs no
// VNNI instruction, as a processor of AVX2 alone. "avx512-novnni" is AVX-512
// as a processor without VNNI has it, for measuring that kind here.
KernelChoice choose_kernels(const char* want, const CpuSets& cpu);

// The table in use: choose_kernels for this CPU and VELTO_KERNELS.
const KernelTable& kernels();
// The table VELTO_KERNELS=want gives on this CPU.
const KernelTable& kernels_for(const char* want);
// Every table this CPU can run (for tests and benchmarks).
std::size_t available_kernels(const KernelTable** out, std::size_t max);
// Overrides the table in use (tests and benchmarks); nullptr restores the default.
void set_kernels(const KernelTable* table);

}  // namespace velto::tensor::detail
