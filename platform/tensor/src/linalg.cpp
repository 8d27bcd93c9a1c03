#include "velto/tensor/linalg.h"

#include "kernels.h"
#include "velto/tensor/ops.h"
#include "velto/platform/error.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace velto::tensor {

namespace pe = velto::platform;
using detail::KernelTable;

namespace {

constexpr std::size_t kKc = 128;  // columns per packing task and per gemm block
constexpr std::size_t kMaxTilesPerTask = 4;  // gemm tiles of weight rows per task

[[noreturn]] void bad(const std::string& what) { pe::raise(pe::make_error(pe::domain::runtime, 3, what)); }

int scale_code(DType t) { return t == DType::BF16 ? detail::kBF16 : t == DType::F16 ? detail::kF16 : detail::kF32; }

detail::Q4Rows q4_rows(const QuantizedMatrix& w) {
    return {w.codes, w.cols / 2, w.scales, w.biases, scale_code(w.scale_dtype), w.cols / w.group_size, w.group_size};
}

// Position inside a 64-column block of column c in block order.
inline std::size_t block_slot(std::size_t c) { return (c & ~std::size_t(63)) + ((c & 1) ? 32 : 0) + ((c & 63) >> 1); }

// A block holding NaN or infinity: codes of zero under a NaN scale, so its
// products are NaN for the caller's check to see.
template <class Code>
float not_finite_block(Code* q, std::size_t n) {
    std::fill(q, q + n, Code{0});
    return std::numeric_limits<float>::quiet_NaN();
}

// One 64-column block of x as 16-bit integers in block order (even columns,
// then odd ones); returns the block's scale (NaN for a block not finite).
// Rounds to nearest even like lrint.
float quantize_block(const float* x, std::int16_t* xq) {
#if defined(__SSE2__)
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 m = _mm_setzero_ps(), bad = _mm_setzero_ps();
    for (std::size_t c = 0; c < 64; c += 4) {
        const __m128 v = _mm_loadu_ps(x + c);
        m = _mm_max_ps(m, _mm_and_ps(v, abs_mask));
        bad = _mm_add_ps(bad, _mm_sub_ps(v, v));  // NaN once any v is NaN or infinite
    }
    if (_mm_movemask_ps(_mm_cmpunord_ps(bad, bad))) return not_finite_block(xq, 64);
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    const float mx = _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
    const float scale = mx > 0.0f ? mx / 32767.0f : 1.0f;
    const __m128 inv = _mm_set1_ps(1.0f / scale);
    const auto q = [&](std::size_t c) {
        return _mm_castsi128_ps(_mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(x + c), inv)));
    };
    const auto pick = [](__m128 a, __m128 b, __m128 d, __m128 e, auto sel) {
        return _mm_packs_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, sel)),
                               _mm_castps_si128(_mm_shuffle_ps(d, e, sel)));
    };
    for (std::size_t c = 0; c < 64; c += 16) {
        const __m128 a = q(c), b = q(c + 4), d = q(c + 8), e = q(c + 12);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xq + c / 2),
                         pick(a, b, d, e, std::integral_constant<int, _MM_SHUFFLE(2, 0, 2, 0)>{}));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xq + 32 + c / 2),
                         pick(a, b, d, e, std::integral_constant<int, _MM_SHUFFLE(3, 1, 3, 1)>{}));
    }
#else
    float mx = 0.0f;
    bool finite = true;
    for (std::size_t c = 0; c < 64; ++c) {
        mx = std::max(mx, std::fabs(x[c]));
        finite &= std::fabs(x[c]) <= std::numeric_limits<float>::max();  // false for NaN too
    }
    if (!finite) return not_finite_block(xq, 64);
    const float scale = mx > 0.0f ? mx / 32767.0f : 1.0f, inv = 1.0f / scale;
    for (std::size_t c = 0; c < 64; ++c) xq[block_slot(c)] = std::int16_t(std::lrint(x[c] * inv));
#endif
    return scale;
}

// Per-thread scratch that grows and is kept between calls.
std::vector<float>& scratch(std::size_t slot, std::size_t n) {
    thread_local std::vector<float> buf[5];
    if (buf[slot].size() < n) buf[slot].resize(n);
    return buf[slot];
}

// Per-thread scratch starting on a cache line (a tile row must not straddle two).
template <class T>
T* aligned_scratch(std::size_t slot, std::size_t n) {
    thread_local std::vector<T> buf[2];
    constexpr std::size_t pad = 64 / sizeof(T);
    if (buf[slot].size() < n + pad) buf[slot].resize(n + pad);
    const auto at = reinterpret_cast<std::uintptr_t>(buf[slot].data());
    return reinterpret_cast<T*>((at + 63) & ~std::uintptr_t(63));
}

// Packs X[m][k] into panels of nr rows: xp[p][k][j] = X[p*nr + j][k] (zero past m);
// columns in block order when block_order is set.
void pack_x(const KernelTable& kt, const float* x, std::size_t m, std::size_t ldx, std::size_t k, bool block_order,
            float* xp, ThreadPool& pool) {
    const std::size_t nr = kt.nr;
    const std::size_t panels = (m + nr - 1) / nr;
    const std::size_t kchunks = (k + kKc - 1) / kKc;
    pool.run(panels * kchunks, [&](std::size_t task, std::size_t) {
        const std::size_t p = task / kchunks;
        const std::size_t c0 = (task % kchunks) * kKc, c1 = std::min(k, c0 + kKc);
        float* dst = xp + p * k * nr;
        for (std::size_t j = 0; j < nr; ++j) {
            const std::size_t row = p * nr + j;
            if (row >= m) {
                for (std::size_t c = c0; c < c1; ++c) dst[c * nr + j] = 0.0f;
                continue;
            }
            const float* src = x + row * ldx;
            if (block_order) {
                for (std::size_t c = c0; c < c1; ++c) dst[block_slot(c) * nr + j] = src[c];
            } else {
                for (std::size_t c = c0; c < c1; ++c) dst[c * nr + j] = src[c];
            }
        }
    });
}

// The shared matrix-matrix driver. rows(r, buf) returns all k columns of
// weight row r (in the packing's column order), either in place or written
// into buf. Each task takes a few gemm tiles of weight rows and runs every
// tile over the whole width at once, so each output is written exactly once.
template <class RowSource>
void gemm(const KernelTable& kt, std::size_t n, std::size_t k, const float* x, std::size_t m, std::size_t ldx,
          bool block_order, float* y, std::size_t ldy, ThreadPool& pool, RowSource&& rows) {
    if (m == 0 || n == 0) return;
    const std::size_t mr = kt.mr, nr = kt.nr;
    const std::size_t panels = (m + nr - 1) / nr;
    std::vector<float>& xp = scratch(4, panels * k * nr);
    pack_x(kt, x, m, ldx, k, block_order, xp.data(), pool);

    // Keep the dequantised rows of one task within about half a megabyte (L2).
    const std::size_t tiles = std::clamp<std::size_t>((512u * 1024u) / (k * 4 * mr), 1, kMaxTilesPerTask);
    const std::size_t nc = mr * tiles;
    const std::size_t tasks = (n + nc - 1) / nc;
    pool.run(tasks, [&](std::size_t task, std::size_t) {
        const std::size_t r0 = task * nc, nrows = std::min(nc, n - r0);
        // Rows a whole number of pages apart would share one set of L1 ways
        // and evict each other; one cache line of padding spreads them out.
        const std::size_t ldw = k + 16;
        std::vector<float>& wbuf = scratch(0, nc * ldw);
        std::vector<float>& tile = scratch(1, nc * nr);
        std::vector<float>& zeros = scratch(2, k);
        std::fill(zeros.begin(), zeros.begin() + long(k), 0.0f);
        const float* ptr[kMaxTilesPerTask * 16];
        for (std::size_t i = 0; i < nc; ++i) ptr[i] = i < nrows ? rows(r0 + i, wbuf.data() + i * ldw) : zeros.data();
        const float* wp[kMaxTilesPerTask * 16];
        for (std::size_t p = 0; p < panels; ++p) {
            const float* panel = xp.data() + p * k * nr;
            const std::size_t jn = std::min(nr, m - p * nr);
            // Column blocks small enough for the panel slice and the weight
            // slices of every tile to stay in L1 while the tiles take turns.
            for (std::size_t k0 = 0; k0 < k; k0 += kKc) {
                const std::size_t kc = std::min(kKc, k - k0);
                for (std::size_t i = 0; i < nc; ++i) wp[i] = ptr[i] + k0;
                for (std::size_t s = 0; s * mr < nrows; ++s) {
                    kt.gemm_tile(wp + s * mr, panel + k0 * nr, kc, tile.data() + s * mr * nr, k0 != 0);
                }
            }
            for (std::size_t s = 0; s * mr < nrows; ++s) {
                const float* t = tile.data() + s * mr * nr;
                const std::size_t in = std::min(mr, nrows - s * mr);
                for (std::size_t j = 0; j < jn; ++j) {
                    float* out = y + (p * nr + j) * ldy + r0 + s * mr;
                    for (std::size_t i = 0; i < in; ++i) out[i] = t[i * nr + j];
                }
            }
        }
    });
}

}  // namespace

DenseMatrix DenseMatrix::f32(const float* data, std::size_t rows, std::size_t cols, std::size_t stride) {
    return {rows, cols, stride ? stride : cols, DType::F32, data};
}

DenseMatrix DenseMatrix::from(const TensorView& t) {
    if (t.rank() != 2 || t.dtype == DType::U32) bad("Tensor '" + t.name + "' is not a float matrix");
    return {std::size_t(t.dim(0)), std::size_t(t.dim(1)), std::size_t(t.dim(1)), t.dtype, t.data};
}

QuantizedMatrix QuantizedMatrix::from(const TensorView& weight, const TensorView& scales, const TensorView& biases,
                                      std::size_t group_size, std::size_t bits) {
    const std::string& name = weight.name;
    if (bits != 4) bad("Tensor '" + name + "': " + std::to_string(bits) + "-bit quantisation is not supported");
    if (group_size == 0 || group_size % 64 != 0)
        bad("Tensor '" + name + "': group size " + std::to_string(group_size) + " is not supported");
    if (weight.dtype != DType::U32 || weight.rank() != 2) bad("Tensor '" + name + "' is not a packed U32 matrix");
    const std::size_t rows = std::size_t(weight.dim(0));
    const std::size_t cols = std::size_t(weight.dim(1)) * 8;
    if (cols % group_size != 0) bad("Tensor '" + name + "': width is not a multiple of the group size");
    for (const TensorView* t : {&scales, &biases}) {
        if (t->dtype == DType::U32 || t->rank() != 2 || std::size_t(t->dim(0)) != rows ||
            std::size_t(t->dim(1)) != cols / group_size) {
            bad("Tensor '" + t->name + "' does not match the shape of '" + name + "'");
        }
    }
    if (scales.dtype != biases.dtype) bad("Tensor '" + name + "': scales and biases differ in type");
    QuantizedMatrix q;
    q.rows = rows;
    q.cols = cols;
    q.group_size = group_size;
    q.bits = bits;
    q.codes = reinterpret_cast<const std::uint8_t*>(weight.data);
    q.scale_dtype = scales.dtype;
    q.scales = scales.data;
    q.biases = biases.data;
    return q;
}

void QuantizedMatrix::dequantize_row(std::size_t r, float* out) const {
    const std::uint8_t* c = codes + r * (cols / 2);
    const std::size_t groups = cols / group_size;
    for (std::size_t i = 0; i < cols; ++i) {
        const unsigned q = (c[i / 2] >> (4 * (i & 1))) & 15u;
        const std::size_t g = r * groups + i / group_size;
        out[i] = load_float(scale_dtype, scales, g) * float(q) + load_float(scale_dtype, biases, g);
    }
}

void matvec_range(const DenseMatrix& w, const float* x, float* y, std::size_t r0, std::size_t r1) {
    const KernelTable& kt = detail::kernels();
    if (w.dtype == DType::F32) {
        for (std::size_t r = r0; r < r1; ++r)
            y[r] = kt.dot(static_cast<const float*>(w.data) + r * w.stride, x, w.cols);
    } else if (w.dtype == DType::BF16) {
        const auto* rows = static_cast<const std::uint16_t*>(w.data);
        for (std::size_t r = r0; r < r1; ++r) y[r] = kt.dot_bf16(rows + r * w.stride, x, w.cols);
    } else {
        std::vector<float>& row = scratch(0, w.cols);
        for (std::size_t r = r0; r < r1; ++r) {
            for (std::size_t c = 0; c < w.cols; ++c) row[c] = load_float(w.dtype, w.data, r * w.stride + c);
            y[r] = kt.dot(row.data(), x, w.cols);
        }
    }
}

void Int8RowMatrix::quantize(const float* w, std::size_t rows, std::size_t cols, std::int8_t* q, float* scale) {
    for (std::size_t r = 0; r < rows; ++r) {
        const float* wr = w + r * cols;
        float mx = 0.0f;
        for (std::size_t c = 0; c < cols; ++c) mx = std::max(mx, std::fabs(wr[c]));
        // A subnormal largest value: mx / 127 can round to zero (then w / 0 is
        // infinite) or down (then a code passes 127), hence the floor and the clamp.
        const float s = mx > 0.0f ? std::max(mx / 127.0f, std::numeric_limits<float>::denorm_min()) : 1.0f;
        for (std::size_t c = 0; c < cols; ++c)
            q[r * cols + c] = std::int8_t(std::nearbyint(std::clamp(wr[c] / s, -127.0f, 127.0f)));
        scale[r] = s;
    }
}

void matvec_range(const Int8RowMatrix& w, const float* x, float* y, std::size_t r0, std::size_t r1) {
    const KernelTable& kt = detail::kernels();
    for (std::size_t r = r0; r < r1; ++r) y[r] = w.scale[r] * kt.dot_i8(w.q + r * w.cols, x, w.cols);
}

void matvec(const DenseMatrix& w, const float* x, float* y, ThreadPool& pool) {
    pool.parallel_for(w.rows, 16, [&](std::size_t r0, std::size_t r1) { matvec_range(w, x, y, r0, r1); });
}

namespace {

// matvec_rows; with `gated`, ws and ys are gate and up, their pieces are
// taken in pairs and ys[0] becomes silu(gate · x) ⊙ (up · x).
void one_token_products(std::span<const QuantizedMatrix* const> ws, const float* x, std::size_t n_x, std::size_t ldx,
                        std::span<float* const> ys, bool gated, ThreadPool& pool) {
    if (ws.empty() || n_x == 0) return;
    const std::size_t cols = ws[0]->cols, gs = ws[0]->group_size;
    for (const auto* w : ws) {
        if (w->cols != cols || w->group_size != gs) bad("matvec: matrices of different widths share one input");
    }
    const KernelTable& kt = detail::kernels();
    // Each x as 16-bit integers with one scale per 64 columns (relative error
    // below 2^-15 of the block's largest value), in block order.
    const std::size_t blocks = cols / 64, groups = cols / gs;
    thread_local std::vector<std::int16_t> xq_buf;
    if (xq_buf.size() < n_x * cols) xq_buf.resize(n_x * cols);
    std::vector<float>& side = scratch(3, n_x * (blocks + groups));
    float* xscale = side.data();
    float* gsum = side.data() + n_x * blocks;
    for (std::size_t t = 0; t < n_x; ++t) {
        const float* xt = x + t * ldx;
        for (std::size_t b = 0; b < blocks; ++b)
            xscale[t * blocks + b] = quantize_block(xt + 64 * b, xq_buf.data() + t * cols + 64 * b);
        // Each group summed in column order; the groups' chains interleaved.
        float* gt = gsum + t * groups;
        std::fill(gt, gt + groups, 0.0f);
        for (std::size_t i = 0; i < gs; ++i) {
            for (std::size_t g = 0; g < groups; ++g) gt[g] += xt[g * gs + i];
        }
    }
    const std::int16_t* xq = xq_buf.data();
    // Tasks take long runs of consecutive rows (one read stream per thread)
    // that shrink towards the end of the pass, so the threads finish together.
    // Several vectors that a kernel cannot take at once pass over a run one
    // after another: it is kept short enough to stay in L2 meanwhile.
    struct Piece {
        std::uint32_t matrix, r0, r1;
    };
    thread_local std::vector<Piece> piece_buf;
    std::vector<Piece>& pieces = piece_buf;  // the workers read the caller's list
    pieces.clear();
    std::size_t left = 0;
    const std::size_t n_ws = gated ? 1 : ws.size();  // gated: up's rows go with gate's
    for (std::size_t i = 0; i < n_ws; ++i) left += ws[i]->rows;
    const bool at_once = n_x == 1 || kt.q4_matvec_rows;
    // A run is an even share of what is left: each read stream as long as it
    // can be (half of that made the decode 5 % slower).
    const std::size_t share = pool.size(), longest = (at_once ? 4096 : 64) / (gated ? 2 : 1);
    for (std::size_t i = 0, r = 0; i < n_ws;) {
        if (r == ws[i]->rows) {
            ++i;
            r = 0;
            continue;
        }
        const std::size_t n =
            std::min(ws[i]->rows - r, std::clamp<std::size_t>((left / share + 3) & ~std::size_t(3), 16, longest));
        pieces.push_back({std::uint32_t(i), std::uint32_t(r), std::uint32_t(r + n)});
        r += n;
        left -= n;
    }
    const auto run = [&](std::size_t m, std::size_t r0, std::size_t r1) {
        const detail::Q4Rows q = q4_rows(*ws[m]);
        const std::size_t rows = ws[m]->rows;
        if (kt.q4_matvec_rows && n_x > 1) {
            kt.q4_matvec_rows(q, xq, xscale, gsum, n_x, ys[m], rows, r0, r1);
            return;
        }
        for (std::size_t t = 0; t < n_x; ++t)
            kt.q4_matvec(q, xq + t * cols, xscale + t * blocks, gsum + t * groups, ys[m] + t * rows, r0, r1);
    };
    pool.run(pieces.size(), [&](std::size_t task, std::size_t) {
        const Piece p = pieces[task];
        run(p.matrix, p.r0, p.r1);
        if (!gated) return;
        run(1, p.r0, p.r1);
        const std::size_t rows = ws[0]->rows;
        for (std::size_t t = 0; t < n_x; ++t) silu_mul(ys[0] + t * rows + p.r0, ys[1] + t * rows + p.r0, p.r1 - p.r0);
    });
}

}  // namespace

void matvec_rows(std::span<const QuantizedMatrix* const> ws, const float* x, std::size_t n_x, std::size_t ldx,
                 std::span<float* const> ys, ThreadPool& pool) {
    one_token_products(ws, x, n_x, ldx, ys, false, pool);
}

void matvec_gated(const QuantizedMatrix& gate, const QuantizedMatrix& up, const float* x, std::size_t n_x,
                  std::size_t ldx, float* g, float* u, ThreadPool& pool) {
    if (gate.rows != up.rows) bad("matvec: gate and up differ in shape");
    const QuantizedMatrix* ws[2] = {&gate, &up};
    float* ys[2] = {g, u};
    one_token_products(ws, x, n_x, ldx, ys, true, pool);
}

void matvec(std::span<const QuantizedMatrix* const> ws, const float* x, std::span<float* const> ys, ThreadPool& pool) {
    matvec_rows(ws, x, 1, 0, ys, pool);
}

void matvec(const QuantizedMatrix& w, const float* x, float* y, ThreadPool& pool) {
    const QuantizedMatrix* ws[1] = {&w};
    float* ys[1] = {y};
    matvec(ws, x, ys, pool);
}

void matmul(const DenseMatrix& w, const float* x, std::size_t rows_x, std::size_t ldx, float* y, std::size_t ldy,
            ThreadPool& pool) {
    const KernelTable& kt = detail::kernels();
    gemm(kt, w.rows, w.cols, x, rows_x, ldx, false, y, ldy, pool, [&](std::size_t r, float* buf) -> const float* {
        if (w.dtype == DType::F32) return static_cast<const float*>(w.data) + r * w.stride;
        for (std::size_t c = 0; c < w.cols; ++c) buf[c] = load_float(w.dtype, w.data, r * w.stride + c);
        return buf;
    });
}

namespace {

ByteRounding rounding_in_use;

// Row x of k columns as bytes in pair order, q = round(x / scale[c / n])
// with the scale 1/127 of the largest magnitude of each n columns; gsum[g]
// sums group g of the rounded values (q · scale, stretch by stretch) or of x
// (in column order). Rounds to nearest even like lrint. A block holding NaN
// or infinity gets codes of zero and a NaN scale.
void quantize_row_bytes(const float* x, std::size_t k, std::size_t gs, ByteRounding how, std::int8_t* q, float* scale,
                        float* gsum) {
    const std::size_t n = how.columns, per_group = gs / n;
    std::fill(gsum, gsum + k / gs, 0.0f);
    for (std::size_t b = 0; b < k / n; ++b) {
        const float* xb = x + n * b;
        std::int8_t* qb = q + n * b;
#if defined(__SSE2__)
        const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 m = _mm_setzero_ps(), bad = _mm_setzero_ps();
        for (std::size_t c = 0; c < n; c += 4) {
            const __m128 v = _mm_loadu_ps(xb + c);
            m = _mm_max_ps(m, _mm_and_ps(v, abs_mask));
            bad = _mm_add_ps(bad, _mm_sub_ps(v, v));  // NaN once any v is NaN or infinite
        }
        const bool finite = !_mm_movemask_ps(_mm_cmpunord_ps(bad, bad));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        const float mx = _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
        const __m128 inv = _mm_set1_ps(mx > 0.0f ? 127.0f / mx : 0.0f);
        // Eight columns: the even ones, then the odd ones, as 16-bit integers.
        const auto pairs = [&](std::size_t c) {
            const __m128 a = _mm_mul_ps(_mm_loadu_ps(xb + c), inv), d = _mm_mul_ps(_mm_loadu_ps(xb + c + 4), inv);
            return _mm_packs_epi32(_mm_cvtps_epi32(_mm_shuffle_ps(a, d, _MM_SHUFFLE(2, 0, 2, 0))),
                                   _mm_cvtps_epi32(_mm_shuffle_ps(a, d, _MM_SHUFFLE(3, 1, 3, 1))));
        };
        // The codes' sum as they are stored: each byte offset by 128, summed
        // eight at a time.
        __m128i sums = _mm_setzero_si128();
        for (std::size_t c = 0; c < n; c += 16) {
            const __m128i codes = _mm_packs_epi16(pairs(c), pairs(c + 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(qb + c), codes);
            sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_xor_si128(codes, _mm_set1_epi8(-128)), _mm_setzero_si128()));
        }
        const int code_sum = _mm_cvtsi128_si32(_mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums))) - 128 * int(n);
#else
        float mx = 0.0f;
        bool finite = true;
        for (std::size_t c = 0; c < n; ++c) {
            mx = std::max(mx, std::fabs(xb[c]));
            finite &= std::fabs(xb[c]) <= std::numeric_limits<float>::max();  // false for NaN too
        }
        const float inv = mx > 0.0f && finite ? 127.0f / mx : 0.0f;
        for (std::size_t c = 0; c < n; ++c)
            qb[(c & ~std::size_t(7)) + ((c & 1) ? 4 : 0) + ((c & 7) >> 1)] =
                std::int8_t(finite ? std::lrint(xb[c] * inv) : 0);
        int code_sum = 0;
        for (std::size_t c = 0; c < n; ++c) code_sum += qb[c];
#endif
        // A block that is not finite has a NaN scale, so its sum is NaN whatever the codes.
        scale[b] = finite ? mx / 127.0f : not_finite_block(qb, n);
        if (how.rounded_sums) gsum[b / per_group] += scale[b] * float(code_sum);
    }
    if (how.rounded_sums) return;
    for (std::size_t g = 0; g < k / gs; ++g) {
        float s = 0.0f;
        for (std::size_t c = g * gs; c < (g + 1) * gs; ++c) s += x[c];
        gsum[g] = s;
    }
}

// The rows of several matrices cut into tasks of `block` rows, each within
// one matrix: a task's matrix and first row.
class RowBlocks {
public:
    RowBlocks(std::span<const QuantizedMatrix* const> ws, std::size_t block) : block_(block), first_(ws.size() + 1, 0) {
        for (std::size_t i = 0; i < ws.size(); ++i) first_[i + 1] = first_[i] + (ws[i]->rows + block - 1) / block;
    }
    std::size_t tasks() const { return first_.back(); }
    std::pair<std::size_t, std::size_t> operator()(std::size_t task) const {
        const std::size_t i = std::size_t(std::upper_bound(first_.begin(), first_.end(), task) - first_.begin()) - 1;
        return {i, (task - first_[i]) * block_};
    }

private:
    std::size_t block_;
    std::vector<std::size_t> first_;
};

// The byte products: the batch rounded once, then each task packs a block of
// weight rows into panels and runs the whole batch over them.
void byte_products(const detail::Q4Int8Kernels& q8, std::span<const QuantizedMatrix* const> ws, const float* x,
                   std::size_t rows_x, std::size_t ldx, std::span<float* const> ys, std::size_t ldy, ThreadPool& pool) {
    const ByteRounding how = rounding_in_use;
    const std::size_t k = ws[0]->cols, gs = ws[0]->group_size, blocks = k / how.columns, groups = k / gs;
    thread_local std::vector<std::int8_t> q_buf;
    thread_local std::vector<float> side_buf;
    if (q_buf.size() < rows_x * k) q_buf.resize(rows_x * k);
    if (side_buf.size() < rows_x * (blocks + groups)) side_buf.resize(rows_x * (blocks + groups));
    std::int8_t* q = q_buf.data();
    float* scale = side_buf.data();
    float* gsum = scale + rows_x * blocks;
    pool.parallel_for(rows_x, 8, [&](std::size_t t0, std::size_t t1) {
        for (std::size_t t = t0; t < t1; ++t)
            quantize_row_bytes(x + t * ldx, k, gs, how, q + t * k, scale + t * blocks, gsum + t * groups);
    });
    const detail::Q8Batch batch{q, scale, gsum, rows_x, k, gs, how.columns};

    // Blocks of weight rows whose panels stay in L2 (about half a MiB).
    const std::size_t p_rows = q8.panel_rows, panel = detail::q4_panel_bytes(p_rows, k, gs);
    const std::size_t per_task = std::clamp<std::size_t>((512u << 10) / panel, 1, 128 / p_rows);
    const std::size_t block = per_task * p_rows;
    const RowBlocks tasks(ws, block);
    pool.run(tasks.tasks(), [&](std::size_t task, std::size_t) {
        const auto [i, r0] = tasks(task);
        const QuantizedMatrix& w = *ws[i];
        const detail::Q4Rows rows = q4_rows(w);
        const std::size_t n = std::min(block, w.rows - r0);
        const std::size_t n_panels = (n + p_rows - 1) / p_rows;
        std::uint8_t* packed = aligned_scratch<std::uint8_t>(0, n_panels * panel);
        for (std::size_t p = 0; p < n_panels; ++p)
            q8.pack_panel(rows, r0 + p * p_rows, std::min(p_rows, n - p * p_rows), packed + p * panel);
        q8.product(packed, n_panels, n, batch, ys[i] + r0, ldy ? ldy : w.rows);
    });
}

// ys[i] rows are ldy apart, or ws[i]->rows apart when ldy is 0.
void q4_products(std::span<const QuantizedMatrix* const> ws, const float* x, std::size_t rows_x, std::size_t ldx,
                 std::span<float* const> ys, std::size_t ldy, ThreadPool& pool, Activations activations) {
    if (ws.empty() || rows_x == 0) return;
    const KernelTable& kt = detail::kernels();
    const std::size_t cols = ws[0]->cols, gs = ws[0]->group_size;
    bool tiles = kt.amx != nullptr;
    for (const auto* w : ws) {
        if (w->cols != cols || w->group_size != gs) bad("matmul: matrices of different widths share one input");
        // Float scales can have more significant bits than two BF16 parts hold.
        tiles = tiles && w->scale_dtype != DType::F32;
    }
    if (!tiles && activations == Activations::bytes && kt.q4_int8) {
        byte_products(*kt.q4_int8, ws, x, rows_x, ldx, ys, ldy, pool);
        return;
    }
    if (!tiles) {
        for (std::size_t i = 0; i < ws.size(); ++i) {
            const detail::Q4Rows q = q4_rows(*ws[i]);
            gemm(kt, ws[i]->rows, cols, x, rows_x, ldx, true, ys[i], ldy ? ldy : ws[i]->rows, pool,
                 [&](std::size_t r, float* buf) -> const float* {
                     kt.q4_dequant(q, r, 0, cols, buf);
                     return buf;
                 });
        }
        return;
    }
    const detail::AmxKernels& amx = *kt.amx;
    const std::size_t kp = (cols + cols / gs + 31) / 32 * 32;
    const std::size_t xtiles = (rows_x + 31) / 32 * 2;
    std::uint16_t* xp = aligned_scratch<std::uint16_t>(0, xtiles * 2 * 16 * kp);
    pool.run(xtiles, [&](std::size_t j, std::size_t) {
        const std::size_t t0 = j * 16, n = t0 < rows_x ? std::min<std::size_t>(16, rows_x - t0) : 0;
        amx.pack_x_tile(x + t0 * ldx, ldx, n, cols, gs, kp, xp + j * 2 * 16 * kp);
    });
    // Blocks of weight rows whose packed parts stay in L2 (about 1 MiB).
    const std::size_t block = std::clamp<std::size_t>((1u << 20) / (kp * 4) / 32 * 32, 32, 128);
    const RowBlocks tasks(ws, block);
    pool.run(tasks.tasks(), [&](std::size_t task, std::size_t) {
        const auto [i, r0] = tasks(task);
        const QuantizedMatrix& w = *ws[i];
        const detail::Q4Rows q = q4_rows(w);
        const std::size_t rows = std::min(block, w.rows - r0);
        const std::size_t padded = (rows + 31) / 32 * 32;
        std::uint16_t* wbuf = aligned_scratch<std::uint16_t>(1, padded * 2 * kp);
        for (std::size_t t = 0; t < padded / 16; ++t) {
            const std::size_t first_row = t * 16,
                              n = first_row < rows ? std::min<std::size_t>(16, rows - first_row) : 0;
            amx.pack_weight_tile(q, r0 + first_row, n, kp, wbuf + t * 2 * 16 * kp);
        }
        amx.product(wbuf, rows, xp, rows_x, kp, ys[i] + r0, ldy ? ldy : w.rows);
    });
}

}  // namespace

void matmul(std::span<const QuantizedMatrix* const> ws, const float* x, std::size_t rows_x, std::size_t ldx,
            std::span<float* const> ys, ThreadPool& pool, Activations activations) {
    q4_products(ws, x, rows_x, ldx, ys, 0, pool, activations);
}

void matmul(const QuantizedMatrix& w, const float* x, std::size_t rows_x, std::size_t ldx, float* y, std::size_t ldy,
            ThreadPool& pool, Activations activations) {
    const QuantizedMatrix* ws[1] = {&w};
    float* ys[1] = {y};
    q4_products(ws, x, rows_x, ldx, ys, ldy, pool, activations);
}

std::vector<double> weight_pass_seconds(std::span<const QuantizedMatrix* const> ws, std::size_t max_vectors,
                                        ThreadPool& pool) {
    if (ws.empty() || max_vectors == 0) return {};
    constexpr int kTimings = 3;
    std::size_t widest = 0, tallest = 0;
    for (const auto* w : ws) {
        widest = std::max(widest, w->cols);
        tallest = std::max(tallest, w->rows);
    }
    // Any finite input will do: the products take as long whatever the values.
    std::vector<float> x(max_vectors * widest), y(max_vectors * tallest);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(int(i % 17) - 8) / 8.0f;
    const auto pass = [&](std::size_t n) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const QuantizedMatrix* w : ws) {
            const QuantizedMatrix* one[1] = {w};
            float* out[1] = {y.data()};
            matvec_rows(one, x.data(), n, w->cols, out, pool);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    pass(1);  // the weights' pages and the threads' scratch in place first
    std::vector<double> seconds(max_vectors, std::numeric_limits<double>::infinity());
    // In turn, so a drift of the machine's speed meets every count alike.
    for (int i = 0; i < kTimings; ++i) {
        for (std::size_t n = 1; n <= max_vectors; ++n) seconds[n - 1] = std::min(seconds[n - 1], pass(n));
    }
    return seconds;
}

void set_byte_rounding(ByteRounding rounding) {
    if (rounding.columns != 32 && rounding.columns != 64) bad("byte rounding: 32 or 64 columns per scale");
    rounding_in_use = rounding;
}

ByteRounding byte_rounding() { return rounding_in_use; }

const char* kernel_name() { return detail::kernels().name; }

const char* byte_products_name() {
    const KernelTable& kt = detail::kernels();
    return kt.q4_int8 && !kt.amx ? kt.q4_int8->name : nullptr;
}

}  // namespace velto::tensor
