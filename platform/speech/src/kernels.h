// The int8 matrix product of the encoder, with the instruction set picked at
// run time (AVX-512 VNNI, AVX2, or portable code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto::platform::speech {

enum class Isa { Portable, Avx2, Avx512 };
Isa detectedIsa();
// Which kernels run; tests pin each in turn. Never above what the CPU has.
void setIsa(Isa isa);
Isa activeIsa();

// An int8 weight [N][K], quantised per output row (w = scale[n] * q), packed
// in panels of 16 rows by groups of 4 columns: byte ((p * K4 + g) * 16 + j) * 4 + b
// holds q[16p + j][4g + b]. Rows and columns past N and K are zero.
struct QuantWeight {
    int n = 0, k = 0;
    int kPadded = 0;  // k rounded up to 4
    int panels = 0;  // n rounded up to 16, divided by 16
    const std::int8_t* packed = nullptr;
    const float* scale = nullptr;
    const float* rowSum = nullptr;  // sum of q over each row (whole numbers)
};

// Sizes of the three arrays of a quantised [n][k] weight.
std::size_t packedBytes(int n, int k);
// Quantises rows [r0, r1) of a float weight [n][k] (symmetric, max |w| maps
// to 127) into arrays of the sizes above; rows of different calls may run in
// parallel. rowSum is stored as float: its integers are exact there.
void quantizeWeightRows(const float* w, int n, int k, int r0, int r1, std::int8_t* packed, float* scale, float* rowSum);

// Activations quantised per row: x = scale[m] * (u8 - 128).
struct QuantRows {
    int m = 0, kPadded = 0;
    std::vector<std::uint8_t> data;  // [m][kPadded]
    std::vector<float> scale;
};
// Sizes `out` for m rows of width k, then quantises rows [r0, r1) of x;
// disjoint ranges may run in parallel.
void resizeRows(int m, int k, QuantRows& out);
void quantizeRowRange(const float* x, int k, std::size_t ldx, int r0, int r1, QuantRows& out);
inline void quantizeRows(const float* x, int m, int k, std::size_t ldx, QuantRows& out) {
    resizeRows(m, k, out);
    quantizeRowRange(x, k, ldx, 0, m, out);
}

// C[m][n] = X[m] . W[n] (+ bias[n]) for all m and the panels [p0, p1).
void gemmQ8(const QuantRows& x, const QuantWeight& w, const float* bias, int p0, int p1, float* c, std::size_t ldc);

}  // namespace velto::platform::speech
