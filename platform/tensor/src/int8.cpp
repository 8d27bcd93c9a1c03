#include "velto/tensor/int8.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernels.h"

namespace velto::tensor {

namespace {

// Round to nearest (ties to even) for |v| < 2^22, without a library call.
inline int round_to_int(float v) { return static_cast<int>((v + 12582912.0f) - 12582912.0f); }

constexpr int kRowPadding = int8_row_step;  // the tile kernels read whole tiles of 16 rows, in pairs

const detail::Int8Kernels& kernels() {
    const detail::Int8Kernels* k = detail::kernels().int8;
    return k ? *k : detail::scalar_int8_kernels();
}

int padded_rows(int m) { return (m + kRowPadding - 1) / kRowPadding * kRowPadding; }

}  // namespace

std::size_t int8_packed_bytes(int n, int k) { return static_cast<std::size_t>((n + 15) / 16) * 16 * ((k + 3) / 4 * 4); }

std::size_t int8_block_sums(int n, int k) {
    return static_cast<std::size_t>((n + 15) / 16) * ((k + 3) / 4 * 4 + int8_block - 1) / int8_block * 16;
}

bool quantize_int8_weight_rows(const float* w, int n, int k, int r0, int r1, std::int8_t* packed, float* scale,
                               float* row_sum) {
    const int k4 = (k + 3) / 4;
    (void)n;  // rows past n in the last panel stay as the caller zero-filled them
    bool all_finite = true;
    for (int r = r0; r < r1; ++r) {
        const float* row = w + static_cast<std::size_t>(r) * k;
        float mx = 0;
        bool finite = true;
        for (int i = 0; i < k; ++i) {
            const float a = std::fabs(row[i]);
            finite &= a <= std::numeric_limits<float>::max();  // false for NaN too
            mx = std::max(mx, a);
        }
        // A NaN would reach the integer conversion below: such a row becomes zeros.
        if (!finite) mx = 0;
        all_finite &= finite;
        // A tiny (subnormal) largest value: mx / 127 can round to zero, and 0 / 0 is NaN.
        const float s = mx > 0 ? std::max(mx / 127.0f, std::numeric_limits<float>::denorm_min()) : 1.0f;
        scale[r] = s;
        const int p = r / 16, j = r % 16;
        std::int8_t* dst = packed + static_cast<std::size_t>(p) * k4 * 64 + j * 4;
        std::int32_t sum = 0;
        for (int g = 0; g < k4; ++g)
            for (int b = 0; b < 4; ++b) {
                const int i = 4 * g + b;
                const int q = i < k && finite ? round_to_int(std::clamp(row[i] / s, -127.0f, 127.0f)) : 0;
                dst[g * 64 + b] = static_cast<std::int8_t>(q);
                sum += q;
            }
        row_sum[r] = static_cast<float>(sum);
    }
    return all_finite;
}

void int8_weight_block_sums(const std::int8_t* packed, int n, int k, int p0, int p1, std::int32_t* block_sum) {
    (void)n;
    const int k4 = (k + 3) / 4, blocks = (4 * k4 + int8_block - 1) / int8_block;
    for (int p = p0; p < p1; ++p) {
        const std::int8_t* panel = packed + static_cast<std::size_t>(p) * k4 * 64;
        std::int32_t* out = block_sum + static_cast<std::size_t>(p) * blocks * 16;
        std::fill(out, out + blocks * 16, 0);
        for (int g = 0; g < k4; ++g) {
            std::int32_t* sums = out + (4 * g / int8_block) * 16;
            for (int j = 0; j < 16; ++j)
                for (int b = 0; b < 4; ++b) sums[j] += panel[(g * 16 + j) * 4 + b];
        }
    }
}

void resize_int8_rows(int m, int k, int group, bool asymmetric, Int8Rows& out) {
    out.m = m;
    out.k_padded = (k + 3) / 4 * 4;
    out.group = group > 0 && group % int8_block == 0 && group < out.k_padded ? group : out.k_padded;
    out.asymmetric = asymmetric;
    // Rows past m are whole-tile padding whose results are never stored.
    const std::size_t rows = static_cast<std::size_t>(padded_rows(m));
    if (out.data.size() < rows * out.k_padded) out.data.resize(rows * out.k_padded);
    out.scale.assign(rows * out.groups(), 1.0f);
    out.zero.assign(rows * out.groups(), 0.0f);
}

void quantize_int8_rows(const float* x, int k, std::size_t ldx, int r0, int r1, Int8Rows& out) {
    const detail::Int8Kernels& kt = kernels();
    const std::size_t groups = static_cast<std::size_t>(out.groups());
    for (int r = r0; r < r1; ++r)
        kt.quantize_row(x + r * ldx, k, out.k_padded, out.group, out.asymmetric,
                        out.data.data() + static_cast<std::size_t>(r) * out.k_padded, out.scale.data() + r * groups,
                        out.zero.data() + r * groups);
}

void quantize_int8_tensor(const float* x, int m, int k, std::size_t ldx, Int8Rows& out) {
    resize_int8_rows(m, k, 0, true, out);
    float lo = 0.0f, hi = 0.0f;
    bool finite = true;
    for (int r = 0; r < m; ++r)
        for (int i = 0; i < k; ++i) {
            lo = std::min(lo, x[r * ldx + i]);
            hi = std::max(hi, x[r * ldx + i]);
            finite &= std::fabs(x[r * ldx + i]) <= std::numeric_limits<float>::max();  // false for NaN too
        }
    if (!finite) {
        // Codes of zero under a NaN scale: every product is NaN, for the caller's check to see.
        std::fill(out.scale.begin(), out.scale.end(), std::numeric_limits<float>::quiet_NaN());
        for (int r = 0; r < m; ++r)
            std::fill_n(out.data.data() + static_cast<std::size_t>(r) * out.k_padded, out.k_padded, std::uint8_t{0});
        return;
    }
    float scale = hi > lo ? (hi - lo) / 255.0f : 1.0f;
    if (!(scale <= std::numeric_limits<float>::max())) scale = hi / 255.0f - lo / 255.0f;  // hi − lo overflowed
    scale = std::max(scale, std::numeric_limits<float>::denorm_min());  // a subnormal range: −lo / 0 is infinite
    const int zero = std::clamp(round_to_int(-lo / scale), 0, 255);
    std::fill(out.scale.begin(), out.scale.end(), scale);
    std::fill(out.zero.begin(), out.zero.end(), static_cast<float>(zero));
    for (int r = 0; r < m; ++r) {
        std::uint8_t* q = out.data.data() + static_cast<std::size_t>(r) * out.k_padded;
        for (int i = 0; i < k; ++i)
            q[i] = static_cast<std::uint8_t>(std::clamp(round_to_int(x[r * ldx + i] / scale) + zero, 0, 255));
        std::fill(q + k, q + out.k_padded, static_cast<std::uint8_t>(zero));
    }
}

void int8_gemm(const Int8Rows& x, const Int8Weight& w, const float* bias, int p0, int p1, float* c, std::size_t ldc) {
    int8_gemm_rows(x, 0, x.m, w, bias, p0, p1, c, ldc);
}

void int8_gemm_rows(const Int8Rows& x, int m0, int m1, const Int8Weight& w, const float* bias, int p0, int p1, float* c,
                    std::size_t ldc) {
    m1 = std::min(m1, x.m);
    if (m0 % int8_row_step != 0 || m0 >= m1 || p0 >= p1) return;
    // The rows' view starts at a whole tile, so the padding below stays whole too.
    const std::size_t at = static_cast<std::size_t>(m0), groups = static_cast<std::size_t>(x.groups());
    const detail::Int8RowsView xv{m1 - m0,
                                  x.k_padded,
                                  x.group,
                                  x.data.data() + at * x.k_padded,
                                  x.scale.data() + at * groups,
                                  x.zero.data() + at * groups};
    const detail::Int8WeightView wv{w.n, w.k_padded, w.panels, w.packed, w.scale, w.block_sum};
    kernels().gemm(xv, wv, bias, p0, p1, c + at * ldc, ldc);
}

}  // namespace velto::tensor
