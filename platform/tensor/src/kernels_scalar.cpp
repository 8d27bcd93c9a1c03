#include "kernels.h"

#include <cstring>

#include "velto/tensor/dtype.h"

namespace velto::tensor::detail {

namespace {

constexpr std::size_t kMr = 4;
constexpr std::size_t kNr = 8;

float ld(int type, const void* p, std::size_t i) {
    return load_float(type == kBF16 ? DType::BF16 : type == kF16 ? DType::F16 : DType::F32, p, i);
}

// The float kernels, and the same over 16-bit codes (widened exactly).
template <class T>
float dot_of(const float* a, const T* b, std::size_t n) {
    float s = 0.0f;
    for (std::size_t i = 0; i < n; ++i) s += a[i] * float(b[i]);
    return s;
}

float dot(const float* a, const float* b, std::size_t n) { return dot_of(a, b, n); }
float dot_i16(const float* q, const std::int16_t* c, std::size_t n) { return dot_of(q, c, n); }

float dot_bf16(const std::uint16_t* w, const float* b, std::size_t n) {
    float s = 0.0f;
    for (std::size_t i = 0; i < n; ++i) s += bf16_to_f32(w[i]) * b[i];
    return s;
}

float dot_i8(const std::int8_t* q, const float* b, std::size_t n) {
    float s = 0.0f;
    for (std::size_t i = 0; i < n; ++i) s += float(q[i]) * b[i];
    return s;
}

template <class T>
void axpy_of(float* y, float a, const T* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) y[i] += a * float(x[i]);
}

void axpy(float* y, float a, const float* x, std::size_t n) { axpy_of(y, a, x, n); }

template <class T>
void axpy_rows(float* y, const float* a, const T* x, std::size_t rows, std::size_t stride, std::size_t n) {
    for (std::size_t u = 0; u < rows; ++u) axpy_of(y, a[u], x + u * stride, n);
}

template <class T>
void dot_rows(const float* q, const T* x, std::size_t rows, std::size_t stride, std::size_t n, float* out) {
    for (std::size_t u = 0; u < rows; ++u) out[u] = dot_of(q, x + u * stride, n);
}

void q4_matvec(const Q4Rows& w, const std::int16_t* xq, const float* xscale, const float* gsum, float* y,
               std::size_t r0, std::size_t r1) {
    const std::size_t blocks = w.row_bytes / 32;
    const std::size_t per_group = w.group_size / 64;
    for (std::size_t r = r0; r < r1; ++r) {
        const std::uint8_t* c = w.codes + r * w.row_bytes;
        float acc = 0.0f, bias = 0.0f;
        for (std::size_t b = 0; b < blocks; ++b) {
            std::int32_t p = 0;
            for (std::size_t i = 0; i < 32; ++i) {
                p += std::int32_t(c[b * 32 + i] & 15) * xq[b * 64 + i];
                p += std::int32_t(c[b * 32 + i] >> 4) * xq[b * 64 + 32 + i];
            }
            acc += float(p) * (xscale[b] * ld(w.scale_type, w.scales, r * w.groups + b / per_group));
        }
        for (std::size_t g = 0; g < w.groups; ++g) bias += ld(w.scale_type, w.biases, r * w.groups + g) * gsum[g];
        y[r] = acc + bias;
    }
}

void q4_dequant(const Q4Rows& w, std::size_t r, std::size_t k0, std::size_t kc, float* dst) {
    const std::uint8_t* c = w.codes + r * w.row_bytes;
    for (std::size_t b = k0 / 64; b < (k0 + kc) / 64; ++b) {
        const std::size_t g = r * w.groups + b * 64 / w.group_size;
        const float s = ld(w.scale_type, w.scales, g);
        const float o = ld(w.scale_type, w.biases, g);
        for (std::size_t i = 0; i < 32; ++i) {
            dst[i] = s * float(c[b * 32 + i] & 15) + o;
            dst[32 + i] = s * float(c[b * 32 + i] >> 4) + o;
        }
        dst += 64;
    }
}

void gemm_tile(const float* const* w, const float* xp, std::size_t kc, float* out, bool accumulate) {
    float acc[kMr][kNr] = {};
    if (accumulate) std::memcpy(acc, out, sizeof acc);
    for (std::size_t k = 0; k < kc; ++k) {
        for (std::size_t i = 0; i < kMr; ++i) {
            const float a = w[i][k];
            for (std::size_t j = 0; j < kNr; ++j) acc[i][j] += a * xp[k * kNr + j];
        }
    }
    std::memcpy(out, acc, sizeof acc);
}

const KernelTable table{"scalar",
                        kMr,
                        kNr,
                        dot,
                        axpy,
                        axpy_rows<float>,
                        dot_rows<float>,
                        q4_matvec,
                        q4_dequant,
                        gemm_tile,
                        nullptr,
                        nullptr,
                        dot_bf16,
                        dot_i8,
                        dot_i16,
                        dot_rows<std::int16_t>,
                        axpy_rows<std::int16_t>};

}  // namespace

const KernelTable& scalar_kernels() { return table; }

}  // namespace velto::tensor::detail
