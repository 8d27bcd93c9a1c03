#include "encoder.h"

#include <algorithm>
#include <cmath>

#include "velto/tensor/activations.h"
#include "velto/tensor/bf16.h"
#include "velto/tensor/linalg.h"

namespace velto::platform::speech {

namespace {

// Runs fn(begin, end) over row blocks of [0, rows).
template <typename Fn>
void forRows(ThreadPool& pool, int rows, int block, Fn fn) {
    pool.parallel_for(static_cast<std::size_t>(rows), static_cast<std::size_t>(block),
                      [&](std::size_t b, std::size_t e) { fn(static_cast<int>(b), static_cast<int>(e)); });
}

// A per-thread buffer of at least n values, kept between calls; its
// contents are whatever the last user left.
template <typename T = float>
T* threadScratch(int slot, std::size_t n) {
    thread_local std::vector<T> buffers[4];
    if (buffers[slot].size() < n) buffers[slot].resize(n);
    return buffers[slot].data();
}

// Y[m][r] = X[m] . W[r] for m < rows.
void product(const float* w, int wRows, int cols, std::size_t ldw, const float* x, int rows, std::size_t ldx, float* y,
             std::size_t ldy, ThreadPool& pool) {
    tensor::matmul(tensor::DenseMatrix::f32(w, wRows, cols, ldw), x, rows, ldx, y, ldy, pool);
}

// Sum of f(x[i]) for i < d in double, in kLanes independent partial sums so
// the additions need not wait for each other.
template <typename F>
double laneSum(const float* x, int d, F f) {
    constexpr int kLanes = 8;
    double part[kLanes] = {};
    int i = 0;
    for (; i + kLanes <= d; i += kLanes)
        for (int l = 0; l < kLanes; ++l) part[l] += f(x[i + l]);
    for (; i < d; ++i) part[0] += f(x[i]);
    double sum = 0;
    for (double p : part) sum += p;
    return sum;
}

void normRow(const Norm& n, const float* xr, float* yr, int d) {
    const double mean = laneSum(xr, d, [](float v) { return static_cast<double>(v); }) / d;
    const double var = laneSum(xr, d, [mean](float v) { return (v - mean) * (v - mean); });
    const float inv = static_cast<float>(1.0 / std::sqrt(var / d + 1e-5));
    const float mu = static_cast<float>(mean);
    for (int i = 0; i < d; ++i) yr[i] = (xr[i] - mu) * inv * n.gamma[i] + n.beta[i];
}

// A sublayer's output still to be added into the residual stream, x +=
// scale * y, by the next pass over x.
struct Residual {
    const float* y = nullptr;
    float scale = 0.0f;
};

// Rows [r0, r1): x += the pending residual, then x = settle(x) when given
// (the last layer's output norm, in place), then z = norm(x) when given; row
// by row, so z may be the residual's own buffer.
void addAndNorm(const Norm* n, float* x, Residual pending, float* z, int d, int r0, int r1,
                const Norm* settle = nullptr) {
    for (int r = r0; r < r1; ++r) {
        float* xr = x + static_cast<std::size_t>(r) * d;
        if (pending.y) {
            const float* yr = pending.y + static_cast<std::size_t>(r) * d;
            for (int i = 0; i < d; ++i) xr[i] += pending.scale * yr[i];
        }
        if (settle) normRow(*settle, xr, xr, d);
        if (n) normRow(*n, xr, z + static_cast<std::size_t>(r) * d, d);
    }
}

// A product whose input rows are first made by prepare(r0, r1), in the same
// pass over the pool as their quantisation.
template <typename Prepare>
LinearCall prepared(LinearCall call, const Prepare& prepare) {
    call.prepare = [](const void* context, int r0, int r1) { (*static_cast<const Prepare*>(context))(r0, r1); };
    call.context = &prepare;
    return call;
}

// 3x3, stride 2, zero padding 1 over [time][freq][channels] (channel-last),
// output rows [o0, o1) of an input of T rows of which `in` holds the rows
// from inFirst on. Full convolution from one input channel when depthwise is
// false. w holds the taps tap-major, [9][C].
void convRows(const float* in, int inFirst, int T, int F, int C, bool depthwise, const float* w, const float* b,
              float* out, int o0, int o1, int Fo) {
    const std::size_t inStride = static_cast<std::size_t>(F) * (depthwise ? C : 1);
    for (int t = o0; t < o1; ++t)
        for (int f = 0; f < Fo; ++f) {
            float* o = out + (static_cast<std::size_t>(t - o0) * Fo + f) * C;
            for (int c = 0; c < C; ++c) o[c] = b[c];
            for (int dt = 0; dt < 3; ++dt) {
                const int ti = 2 * t + dt - 1;
                if (ti < 0 || ti >= T) continue;
                const float* rowIn = in + static_cast<std::size_t>(ti - inFirst) * inStride;
                for (int df = 0; df < 3; ++df) {
                    const int fi = 2 * f + df - 1;
                    if (fi < 0 || fi >= F) continue;
                    const float* tap = w + static_cast<std::size_t>(dt * 3 + df) * C;
                    if (depthwise) {
                        const float* src = rowIn + static_cast<std::size_t>(fi) * C;
                        for (int c = 0; c < C; ++c) o[c] += tap[c] * src[c];
                    } else {
                        const float v = rowIn[fi];
                        for (int c = 0; c < C; ++c) o[c] += tap[c] * v;
                    }
                }
            }
        }
}

// Adds the pending residual (and the previous layer's output norm, settle),
// then the feed-forward block; leaves its own output pending (half of it).
Residual feedForward(const Linear& in, const Linear& out, const Norm& norm, std::vector<float>& x, Residual pending,
                     const Norm* settle, int T, int d, EncoderBuffers& ws, ThreadPool& pool) {
    std::vector<float>&z = ws.z, &h = ws.h;
    h.resize(static_cast<std::size_t>(T) * in.out);
    const auto normed = [&](int r0, int r1) { addAndNorm(&norm, x.data(), pending, z.data(), d, r0, r1, settle); };
    const LinearCall first =
        prepared({&in, z.data(), T, static_cast<std::size_t>(d), h.data(), static_cast<std::size_t>(in.out)}, normed);
    applyLinears({&first, 1}, pool);
    const auto activated = [&](int r0, int r1) {
        tensor::silu(h.data() + static_cast<std::size_t>(r0) * in.out, static_cast<std::size_t>(r1 - r0) * in.out);
    };
    const LinearCall second = prepared(
        {&out, h.data(), T, static_cast<std::size_t>(in.out), z.data(), static_cast<std::size_t>(d)}, activated);
    applyLinears({&second, 1}, pool);
    return {z.data(), 0.5f};
}

// The largest of x[0] ... x[n-1], in independent partial maxima so the
// comparisons need not wait for each other (the same value in any order).
float largest(const float* x, int n) {
    constexpr int kLanes = 8;
    float part[kLanes];
    std::fill(part, part + kLanes, -INFINITY);
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int l = 0; l < kLanes; ++l) part[l] = std::max(part[l], x[i + l]);
    for (; i < n; ++i) part[0] = std::max(part[0], x[i]);
    return *std::max_element(part, part + kLanes);
}

Residual selfAttention(const ConformerLayer& L, const std::vector<float>& pe, std::vector<float>& x, Residual pending,
                       int T, int d, int heads, EncoderBuffers& ws, ThreadPool& pool) {
    const int dk = d / heads, P = 2 * T - 1;
    const std::size_t td = static_cast<std::size_t>(T) * d, ld = static_cast<std::size_t>(d);
    std::vector<float>&z = ws.z, &q = ws.q, &k = ws.k, &v = ws.v, &p = ws.p, &o = ws.o, &vt = ws.vt;
    q.resize(td);
    k.resize(td);
    v.resize(td);
    p.resize(static_cast<std::size_t>(P) * d);
    o.resize(td);
    const bool native = tensor::bf16_products();
    const bool bf16Scores =
        native && (L.attention == AttentionProducts::Bf16 || L.attention == AttentionProducts::Bf16Scores);
    const bool bf16Values =
        native && (L.attention == AttentionProducts::Bf16 || L.attention == AttentionProducts::Bf16Values);
    const std::size_t kSize = tensor::bf16_packed_size(T, dk), pSize = tensor::bf16_packed_size(P, dk),
                      vSize = tensor::bf16_packed_size(dk, T);
    if (bf16Scores) {
        ws.kb.resize(heads * kSize);
        ws.pb.resize(heads * pSize);
    }
    if (bf16Values) ws.vb.resize(heads * vSize);
    else vt.resize(td);
    const auto normed = [&](int r0, int r1) { addAndNorm(&L.normAtt, x.data(), pending, z.data(), d, r0, r1); };
    const LinearCall projections[] = {prepared({&L.q, z.data(), T, ld, q.data(), ld}, normed),
                                      {&L.k, z.data(), T, ld, k.data(), ld},
                                      {&L.v, z.data(), T, ld, v.data(), ld},
                                      {&L.pos, pe.data(), P, ld, p.data(), ld}};
    applyLinears(projections, pool);
    const float scale = 1.0f / std::sqrt(static_cast<float>(dk));

    // Values per head, transposed for the float product with the probabilities.
    const auto transposeValues = [&](std::size_t h) {
        for (int t = 0; t < T; ++t)
            for (int i = 0; i < dk; ++i) vt[(h * dk + i) * T + t] = v[static_cast<std::size_t>(t) * d + h * dk + i];
    };
    if (!bf16Scores && !bf16Values) {
        pool.run(heads, [&](std::size_t h, std::size_t) { transposeValues(h); });
    } else {
        // Or packed for the BF16 products, as are the keys and positions:
        // one task per head and operand.
        pool.run(3 * static_cast<std::size_t>(heads), [&](std::size_t task, std::size_t) {
            const std::size_t h = task / 3, col = h * dk;
            if (task % 3 == 0 && bf16Scores)
                tensor::bf16_pack(k.data() + col, ld, T, dk, false, ws.kb.data() + h * kSize);
            if (task % 3 == 1 && bf16Scores)
                tensor::bf16_pack(p.data() + col, ld, P, dk, false, ws.pb.data() + h * pSize);
            if (task % 3 == 2 && bf16Values)
                tensor::bf16_pack(v.data() + col, ld, dk, T, true, ws.vb.data() + h * vSize);
            if (task % 3 == 2 && !bf16Values) transposeValues(h);
        });
    }

    // Blocks of query rows per head, so the score arrays stay small for long
    // recordings. Rows i0 ... i1-1 read the relative positions from column
    // T - i1 on, T + rows - 1 of them.
    const int block = 32, blocks = (T + block - 1) / block;
    pool.run(static_cast<std::size_t>(heads) * blocks, [&](std::size_t task, std::size_t) {
        const int h = static_cast<int>(task) / blocks, i0 = static_cast<int>(task) % blocks * block;
        const int i1 = std::min(T, i0 + block), rows = i1 - i0, first = T - i1, width = T + rows - 1;
        // Every element of these is written before it is read.
        float* qu = threadScratch(0, 2 * static_cast<std::size_t>(rows) * dk);
        float* qv = qu + static_cast<std::size_t>(rows) * dk;
        float* ac = threadScratch(1, static_cast<std::size_t>(rows) * T);
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < dk; ++i) {
                const float qi = q[static_cast<std::size_t>(i0 + r) * d + h * dk + i];
                qu[static_cast<std::size_t>(r) * dk + i] = qi + L.posBiasU[h * dk + i];
                qv[static_cast<std::size_t>(r) * dk + i] = qi + L.posBiasV[h * dk + i];
            }
        // The position scores of row r at bd + r * ldBd, from column `first` on.
        const float* bd = nullptr;
        std::size_t ldBd = 0;
        if (bf16Scores) {
            // From the panel holding position `first` on.
            const int from = first / static_cast<int>(tensor::bf16_panel_rows) * tensor::bf16_panel_rows;
            const int n = first + width - from;
            const std::size_t wq = tensor::bf16_row_width(dk);
            std::uint16_t* qb = threadScratch<std::uint16_t>(0, 2 * rows * wq);
            tensor::bf16_round_rows(qu, dk, 2 * static_cast<std::size_t>(rows), dk, qb);
            tensor::bf16_product(qb, rows, ws.kb.data() + h * kSize, 0, T, dk, ac, T);
            float* scores = threadScratch(2, static_cast<std::size_t>(rows) * n);
            tensor::bf16_product(qb + rows * wq, rows, ws.pb.data() + h * pSize, from, n, dk, scores, n);
            bd = scores + (first - from);
            ldBd = n;
        } else {
            float* scores = threadScratch(2, static_cast<std::size_t>(rows) * width);
            product(k.data() + h * dk, T, dk, d, qu, rows, dk, ac, T, pool);
            product(p.data() + static_cast<std::size_t>(first) * d + h * dk, width, dk, d, qv, rows, dk, scores, width,
                    pool);
            bd = scores;
            ldBd = width;
        }
        for (int r = 0; r < rows; ++r) {
            const int i = i0 + r;
            float* row = ac + static_cast<std::size_t>(r) * T;
            const float* shifted = bd + r * ldBd + (relShiftIndex(T, i, 0) - first);
            for (int j = 0; j < T; ++j) row[j] = (row[j] + shifted[j]) * scale;
            const float mx = largest(row, T);
            const float inv = 1.0f / tensor::exp_shifted(row, mx, row, static_cast<std::size_t>(T));
            for (int j = 0; j < T; ++j) row[j] *= inv;
        }
        float* out = o.data() + static_cast<std::size_t>(i0) * d + h * dk;
        if (bf16Values) {
            std::uint16_t* probabilities = threadScratch<std::uint16_t>(1, rows * tensor::bf16_row_width(T));
            tensor::bf16_round_rows(ac, T, rows, T, probabilities);
            tensor::bf16_product(probabilities, rows, ws.vb.data() + h * vSize, 0, dk, T, out, d);
        } else {
            product(vt.data() + static_cast<std::size_t>(h) * dk * T, dk, T, T, ac, rows, T, out, d, pool);
        }
    });
    applyLinear(L.out, o.data(), T, d, z.data(), d, pool);
    return {z.data(), 1.0f};
}

Residual convModule(const ConformerLayer& L, std::vector<float>& x, Residual pending, int T, int d, int kernel,
                    EncoderBuffers& ws, ThreadPool& pool) {
    std::vector<float>&z = ws.z, &h = ws.h, &g = ws.g;
    h.resize(static_cast<std::size_t>(T) * 2 * d);
    const auto normed = [&](int r0, int r1) { addAndNorm(&L.normConv, x.data(), pending, z.data(), d, r0, r1); };
    const LinearCall first =
        prepared({&L.pw1, z.data(), T, static_cast<std::size_t>(d), h.data(), 2 * static_cast<std::size_t>(d)}, normed);
    applyLinears({&first, 1}, pool);
    g.resize(static_cast<std::size_t>(T) * d);
    forRows(pool, T, 4, [&](int t0, int t1) {
        for (int t = t0; t < t1; ++t) {
            const float* a = h.data() + static_cast<std::size_t>(t) * 2 * d;
            tensor::glu(a, a + d, g.data() + static_cast<std::size_t>(t) * d, static_cast<std::size_t>(d));
        }
    });
    // The depthwise convolution makes pw2's input rows in its quantisation pass.
    const int half = kernel / 2;
    const auto convolved = [&](int t0, int t1) {
        for (int t = t0; t < t1; ++t) {
            float* o = z.data() + static_cast<std::size_t>(t) * d;
            for (int c = 0; c < d; ++c) o[c] = L.dwBias ? L.dwBias[c] : 0.0f;
            for (int kk = 0; kk < kernel; ++kk) {
                const int ti = t + kk - half;
                if (ti < 0 || ti >= T) continue;
                const float* src = g.data() + static_cast<std::size_t>(ti) * d;
                const float* tap = L.dwTaps.data() + static_cast<std::size_t>(kk) * d;
                for (int c = 0; c < d; ++c) o[c] += tap[c] * src[c];
            }
            for (int c = 0; c < d; ++c) o[c] = o[c] * L.bnScale[c] + L.bnShift[c];
            tensor::silu(o, static_cast<std::size_t>(d));
        }
    };
    const LinearCall second =
        prepared({&L.pw2, z.data(), T, static_cast<std::size_t>(d), h.data(), static_cast<std::size_t>(d)}, convolved);
    applyLinears({&second, 1}, pool);
    return {h.data(), 1.0f};
}

}  // namespace

int subsampledLength(int frames) {
    int t = frames;
    for (int i = 0; i < 3; ++i) t = (t + 1) / 2;
    return t;
}

namespace {

void fillRelativePositions(int T, int d, ThreadPool* pool, std::vector<float>& pe) {
    const int P = 2 * T - 1;
    pe.resize(static_cast<std::size_t>(P) * d);
    std::vector<double> freq(static_cast<std::size_t>(d / 2));
    for (int i = 0; i < d / 2; ++i) freq[i] = std::exp(-2.0 * i * std::log(10000.0) / d);
    const auto rows = [&](std::size_t j0, std::size_t j1) {
        for (std::size_t j = j0; j < j1; ++j) {
            const double r = T - 1 - static_cast<double>(j);
            for (int i = 0; i < d / 2; ++i) {
                pe[j * d + 2 * i] = static_cast<float>(std::sin(r * freq[i]));
                pe[j * d + 2 * i + 1] = static_cast<float>(std::cos(r * freq[i]));
            }
        }
    };
    if (pool) pool->parallel_for(static_cast<std::size_t>(P), 8, rows);
    else rows(0, static_cast<std::size_t>(P));
}

}  // namespace

std::vector<float> relativePositions(int T, int d, ThreadPool* pool) {
    std::vector<float> pe;
    fillRelativePositions(T, d, pool, pe);
    return pe;
}

std::vector<float> runEncoder(const EncoderWeights& w, const std::vector<float>& features, int L, ThreadPool& pool) {
    EncoderBuffers buffers;
    runEncoder(w, features, L, pool, buffers);
    return std::move(buffers.x);
}

const std::vector<float>& runEncoder(const EncoderWeights& w, const std::vector<float>& features, int L,
                                     ThreadPool& pool, EncoderBuffers& ws) {
    const int C = w.channels, d = w.dModel;
    const int T1 = (L + 1) / 2, F1 = (w.featIn + 1) / 2;
    const int T2 = (T1 + 1) / 2, F2 = (F1 + 1) / 2;
    const int T = (T2 + 1) / 2, F3 = (F2 + 1) / 2;
    std::vector<float>&x = ws.x, &z = ws.z;
    if (L <= 0) {
        x.clear();
        return x;
    }

    // Subsampling block by block of output frames, each computing just the
    // rows of the earlier stages it reads, so the large early arrays never
    // exist for the whole recording.
    x.resize(static_cast<std::size_t>(T) * d);  // every element written by the projection
    const int block = 4;
    pool.run(static_cast<std::size_t>((T + block - 1) / block), [&](std::size_t task, std::size_t) {
        const int t0 = static_cast<int>(task) * block, t1 = std::min(T, t0 + block), rows = t1 - t0;
        const int c0 = std::max(0, 2 * t0 - 1), c1 = std::min(T2, 2 * t1);
        const int a0 = std::max(0, 2 * c0 - 1), a1 = std::min(T1, 2 * c1);
        // Every element of these is written before it is read.
        thread_local std::vector<float> a, b, c, e, f, flat;
        a.resize(static_cast<std::size_t>(a1 - a0) * F1 * C);
        convRows(features.data(), 0, L, w.featIn, C, false, w.conv0Taps.data(), w.conv0B, a.data(), a0, a1, F1);
        for (auto& v : a) v = std::max(v, 0.0f);
        b.resize(static_cast<std::size_t>(c1 - c0) * F2 * C);
        c.resize(b.size());
        convRows(a.data(), a0, T1, F1, C, true, w.conv2Taps.data(), w.conv2B, b.data(), c0, c1, F2);
        applyLinear(w.conv3, b.data(), (c1 - c0) * F2, C, c.data(), C, pool);
        for (auto& v : c) v = std::max(v, 0.0f);
        e.resize(static_cast<std::size_t>(rows) * F3 * C);
        f.resize(e.size());
        convRows(c.data(), c0, T2, F2, C, true, w.conv5Taps.data(), w.conv5B, e.data(), t0, t1, F3);
        applyLinear(w.conv6, e.data(), rows * F3, C, f.data(), C, pool);
        // Flatten channel-major, as the projection was trained: index c * F3 + f.
        flat.resize(static_cast<std::size_t>(rows) * C * F3);
        for (int t = 0; t < rows; ++t)
            for (int fr = 0; fr < F3; ++fr)
                for (int ch = 0; ch < C; ++ch)
                    flat[(static_cast<std::size_t>(t) * C + ch) * F3 + fr] =
                        std::max(f[(static_cast<std::size_t>(t) * F3 + fr) * C + ch], 0.0f);
        applyLinear(w.proj, flat.data(), rows, static_cast<std::size_t>(C) * F3,
                    x.data() + static_cast<std::size_t>(t0) * d, d, pool);
    });
    if (w.xscaling) {
        const float s = std::sqrt(static_cast<float>(d));
        for (auto& v : x) v *= s;
    }

    fillRelativePositions(T, d, &pool, ws.pe);
    const std::vector<float>& pe = ws.pe;
    z.resize(x.size());
    // A layer's last residual and output norm are applied by the next
    // layer's first pass over x.
    Residual r;
    const Norm* settle = nullptr;
    for (const auto& layer : w.layers) {
        r = feedForward(layer.ff1In, layer.ff1Out, layer.normFF1, x, r, settle, T, d, ws, pool);
        r = selfAttention(layer, pe, x, r, T, d, w.heads, ws, pool);
        r = convModule(layer, x, r, T, d, w.kernel, ws, pool);
        r = feedForward(layer.ff2In, layer.ff2Out, layer.normFF2, x, r, nullptr, T, d, ws, pool);
        settle = &layer.normOut;
    }
    if (settle)
        forRows(pool, T, 8, [&](int r0, int r1) { addAndNorm(nullptr, x.data(), r, nullptr, d, r0, r1, settle); });
    return x;
}

int panelsPerTask(std::span<const int> panels, std::span<const int> ranges, int threads) {
    if (threads < 1) threads = 1;
    // The share of the job's time its threads work: the tasks over the
    // whole rounds they take (tasks of one job are about the same size).
    const auto balance = [&](int chunk) {
        long tasks = 0;
        for (std::size_t i = 0; i < panels.size(); ++i)
            tasks += static_cast<long>((panels[i] + chunk - 1) / chunk) * ranges[i];
        if (tasks == 0) return 1.0;
        const long rounds = (tasks + threads - 1) / threads;
        return static_cast<double>(tasks) / static_cast<double>(rounds * threads);
    };
    return balance(4) >= balance(2) ? 4 : 2;
}

void applyLinears(std::span<const LinearCall> calls, ThreadPool& pool) {
    constexpr std::size_t kMaxCalls = 4;
    constexpr int kRowBlock = 4;  // rows per quantisation task
    constexpr int kRowRange = 192;  // rows per product task
    static_assert(kRowRange % tensor::int8_row_step == 0);
    // Products with the same input quantise it once, into one of the calling
    // thread's buffers (the workers must see this thread's copies).
    thread_local tensor::Int8Rows buffers[kMaxCalls];
    tensor::Int8Rows* scratch = buffers;
    const LinearCall* quantised[kMaxCalls];
    const LinearCall* owner[kMaxCalls];  // the first product of each input
    int input[kMaxCalls];
    std::size_t n = 0, inputs = 0;
    for (const LinearCall& c : calls) {
        if (c.m <= 0) continue;
        if (!c.l->quantized || n == kMaxCalls) {
            if (c.prepare) forRows(pool, c.m, kRowBlock, [&](int r0, int r1) { c.prepare(c.context, r0, r1); });
            applyLinear(*c.l, c.x, c.m, c.ldx, c.y, c.ldy, pool);
            continue;
        }
        int shared = -1;
        for (std::size_t s = 0; s < inputs; ++s) {
            const LinearCall& o = *owner[s];
            if (o.x == c.x && o.m == c.m && o.ldx == c.ldx && o.l->in == c.l->in && o.l->scales == c.l->scales)
                shared = static_cast<int>(s);
        }
        if (shared < 0) {
            owner[inputs] = &c;
            shared = static_cast<int>(inputs++);
        }
        quantised[n] = &c;
        input[n++] = shared;
    }
    if (n == 0) return;

    // The inputs' row blocks in one job (the whole-tensor scale needs the
    // whole input first, so it is quantised by the caller).
    int blocksBefore[kMaxCalls + 1] = {0};
    for (std::size_t s = 0; s < inputs; ++s) {
        const LinearCall& c = *owner[s];
        const ActivationScales scales = c.l->scales;
        int blocks = 0;
        if (scales == ActivationScales::Tensor) {
            if (c.prepare) forRows(pool, c.m, kRowBlock, [&](int r0, int r1) { c.prepare(c.context, r0, r1); });
            tensor::quantize_int8_tensor(c.x, c.m, c.l->in, c.ldx, scratch[s]);
        } else {
            const bool row = scales == ActivationScales::Row;
            tensor::resize_int8_rows(c.m, c.l->in, row ? 0 : tensor::int8_block, scales == ActivationScales::Group,
                                     scratch[s]);
            blocks = (c.m + kRowBlock - 1) / kRowBlock;
        }
        blocksBefore[s + 1] = blocksBefore[s] + blocks;
    }
    pool.run(static_cast<std::size_t>(blocksBefore[inputs]), [&](std::size_t task, std::size_t) {
        std::size_t s = 0;
        while (static_cast<int>(task) >= blocksBefore[s + 1]) ++s;
        const LinearCall& c = *owner[s];
        const int r0 = (static_cast<int>(task) - blocksBefore[s]) * kRowBlock, r1 = std::min(c.m, r0 + kRowBlock);
        if (c.prepare) c.prepare(c.context, r0, r1);
        tensor::quantize_int8_rows(c.x, c.l->in, c.ldx, r0, r1, scratch[s]);
    });

    // Then every product's panels in one job, long inputs in ranges of rows
    // whose bytes stay in a core's L2 cache while it takes several panels.
    int panels[kMaxCalls], ranges[kMaxCalls];
    for (std::size_t i = 0; i < n; ++i) {
        panels[i] = quantised[i]->l->q.panels;
        ranges[i] = (quantised[i]->m + kRowRange - 1) / kRowRange;
    }
    const int chunk = panelsPerTask({panels, n}, {ranges, n}, static_cast<int>(pool.size()));
    int tasksBefore[kMaxCalls + 1] = {0}, panelTasks[kMaxCalls];
    for (std::size_t i = 0; i < n; ++i) {
        panelTasks[i] = (panels[i] + chunk - 1) / chunk;
        tasksBefore[i + 1] = tasksBefore[i] + panelTasks[i] * ranges[i];
    }
    pool.run(static_cast<std::size_t>(tasksBefore[n]), [&](std::size_t task, std::size_t) {
        std::size_t i = 0;
        while (static_cast<int>(task) >= tasksBefore[i + 1]) ++i;
        const LinearCall& c = *quantised[i];
        const int t = static_cast<int>(task) - tasksBefore[i];
        const int m0 = t / panelTasks[i] * kRowRange, p0 = t % panelTasks[i] * chunk;
        tensor::int8_gemm_rows(scratch[input[i]], m0, m0 + kRowRange, c.l->q, c.l->b, p0,
                               std::min(c.l->q.panels, p0 + chunk), c.y, c.ldy);
    });
}

void applyLinear(const Linear& l, const float* x, int m, std::size_t ldx, float* y, std::size_t ldy, ThreadPool& pool) {
    if (m <= 0) return;
    if (l.quantized) {
        const LinearCall call{&l, x, m, ldx, y, ldy};
        applyLinears({&call, 1}, pool);
        return;
    }
    product(l.w, l.out, l.in, l.in, x, m, ldx, y, ldy, pool);
    if (l.b)
        forRows(pool, m, 16, [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r)
                for (int n = 0; n < l.out; ++n) y[r * ldy + n] += l.b[n];
        });
}

}  // namespace velto::platform::speech
