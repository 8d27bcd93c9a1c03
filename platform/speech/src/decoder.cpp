#include "decoder.h"

#include <algorithm>
#include <cmath>

#include "velto/tensor/linalg.h"

namespace velto::platform::speech {

namespace {

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// A product's input vector: its floats and, for grouped int8 weights, its
// codes, made once before the job that reads them.
struct Input {
    const float* x;
    const tensor::Int8Rows* codes = nullptr;
};

void quantizeInput(const float* x, int n, tensor::Int8Rows& codes) {
    tensor::resize_int8_rows(1, n, tensor::int8_block, true, codes);
    tensor::quantize_int8_rows(x, n, static_cast<std::size_t>(n), 0, 1, codes);
}

// Rows [r0, r1) of w x, w [n][cols] read in the form `rounded` gives; grouped
// weights take whole panels of 16 rows, so r0 is a multiple of 16 and r1 too
// unless it is n.
void rowsProduct(const float* w, const RoundedRows& rounded, int n, int cols, Input in, float* y, std::size_t r0,
                 std::size_t r1) {
    const auto rowCount = static_cast<std::size_t>(n), width = static_cast<std::size_t>(cols);
    const float* x = in.x;
    if (rounded.grouped.packed)
        tensor::int8_gemm_rows(*in.codes, 0, 1, rounded.grouped, nullptr, static_cast<int>(r0 / 16),
                               static_cast<int>((r1 + 15) / 16), y, rowCount);
    else if (rounded.q)
        tensor::matvec_range(tensor::Int8RowMatrix{rowCount, width, rounded.q, rounded.scale}, x, y, r0, r1);
    else if (rounded.bf16)
        tensor::matvec_range(tensor::DenseMatrix{rowCount, width, width, tensor::DType::BF16, rounded.bf16}, x, y, r0,
                             r1);
    else tensor::matvec_range(tensor::DenseMatrix::f32(w, rowCount, width), x, y, r0, r1);
}

// Runs fn(r0, r1) over [0, n) in ranges of whole panels of 16 rows (the
// last one possibly shorter).
template <typename Fn>
void forPanels(ThreadPool& pool, int n, Fn fn) {
    pool.parallel_for(static_cast<std::size_t>(n + 15) / 16, 1, [&](std::size_t p0, std::size_t p1) {
        fn(p0 * 16, std::min(static_cast<std::size_t>(n), p1 * 16));
    });
}

bool isRounded(const RoundedRows& r) { return r.bf16 || r.q || r.grouped.packed; }

// y = l x + b for one vector, the bias joined to each task's rows so the
// product is one job.
void vectorProduct(const Linear& l, const float* x, float* y, ThreadPool& pool) {
    thread_local tensor::Int8Rows codes;
    const Input in{x, &codes};  // this thread's codes, which the pool's tasks read while it waits for them
    if (l.rounded.grouped.packed) quantizeInput(x, l.in, codes);
    forPanels(pool, l.out, [&](std::size_t r0, std::size_t r1) {
        rowsProduct(l.w, l.rounded, l.out, l.in, in, y, r0, r1);
        if (l.b)
            for (std::size_t r = r0; r < r1; ++r) y[r] += l.b[r];
    });
}

// One matrix of n floats rounded to `form` into buffers of `store`.
RoundedRows rounded(const float* w, int rows, int cols, DecoderWeightForm form,
                    std::deque<std::vector<std::byte>>& store, ThreadPool& pool) {
    const std::size_t n = static_cast<std::size_t>(rows) * cols;
    RoundedRows r;
    if (form == DecoderWeightForm::Bf16) {
        auto* out = reinterpret_cast<std::uint16_t*>(store.emplace_back(n * sizeof(std::uint16_t)).data());
        pool.parallel_for(n, 1 << 14, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) out[i] = tensor::f32_to_bf16(w[i]);
        });
        r.bf16 = out;
    } else if (form == DecoderWeightForm::Int8) {
        auto* q = reinterpret_cast<std::int8_t*>(store.emplace_back(n).data());
        auto* scale =
            reinterpret_cast<float*>(store.emplace_back(static_cast<std::size_t>(rows) * sizeof(float)).data());
        pool.parallel_for(static_cast<std::size_t>(rows), 64, [&](std::size_t b, std::size_t e) {
            tensor::Int8RowMatrix::quantize(w + b * cols, e - b, static_cast<std::size_t>(cols), q + b * cols,
                                            scale + b);
        });
        r.q = q;
        r.scale = scale;
    } else if (form == DecoderWeightForm::Int8Grouped) {
        r.grouped = quantizeInt8Weight(w, rows, cols, store, pool);
    }
    return r;
}

}  // namespace

LstmState freshLstmState(const DecoderWeights& w) {
    LstmState s;
    s.h.assign(w.lstm.size(), std::vector<float>(w.hidden, 0.0f));
    s.c = s.h;
    s.output.assign(w.hidden, 0.0f);
    s.input.assign(w.hidden, 0.0f);
    s.products.assign(8 * static_cast<std::size_t>(w.hidden), 0.0f);
    s.next.assign(w.hidden, 0.0f);
    return s;
}

void predictStep(const DecoderWeights& w, int token, LstmState& s, ThreadPool& pool) {
    const int H = w.hidden;
    if (token >= 0) std::copy_n(w.embed + static_cast<std::size_t>(token) * H, H, s.input.begin());
    else std::fill(s.input.begin(), s.input.end(), 0.0f);
    const float* input = s.input.data();
    float* gates = s.products.data();
    float* recurrent = gates + 4 * static_cast<std::size_t>(H);
    for (std::size_t n = 0; n < w.lstm.size(); ++n) {
        const auto& L = w.lstm[n];
        const float* h = s.h[n].data();
        float* c = s.c[n].data();
        if (L.wxRounded.grouped.packed) {
            quantizeInput(input, H, s.inputCodes);
            quantizeInput(h, H, s.hCodes);
        }
        // One job per layer: each task takes a range of units, computes
        // their four gates' rows of both products and updates their cells.
        forPanels(pool, H, [&](std::size_t u0, std::size_t u1) {
            for (std::size_t g = 0; g < 4; ++g) {
                const std::size_t r0 = g * H + u0, r1 = g * H + u1;
                rowsProduct(L.wx, L.wxRounded, 4 * H, H, {input, &s.inputCodes}, gates, r0, r1);
                rowsProduct(L.wh, L.whRounded, 4 * H, H, {h, &s.hCodes}, recurrent, r0, r1);
            }
            for (std::size_t i = u0; i < u1; ++i) {
                const float ig = sigmoid(gates[i] + recurrent[i] + L.bias[i]);
                const float fg = sigmoid(gates[H + i] + recurrent[H + i] + L.bias[H + i]);
                const float gg = std::tanh(gates[2 * H + i] + recurrent[2 * H + i] + L.bias[2 * H + i]);
                const float og = sigmoid(gates[3 * H + i] + recurrent[3 * H + i] + L.bias[3 * H + i]);
                c[i] = fg * c[i] + ig * gg;
                s.next[i] = og * std::tanh(c[i]);  // the old state is still read by other units' products
            }
        });
        s.h[n].swap(s.next);
        input = s.h[n].data();
    }
    std::copy_n(input, H, s.output.begin());
}

void projectPrediction(const JointWeights& joint, const LstmState& state, float* out, ThreadPool& pool) {
    const Linear& p = joint.pred;
    if (!isRounded(p.rounded)) {  // the float products as the encoder projection's
        applyLinear(p, state.output.data(), 1, p.in, out, p.out, pool);
        return;
    }
    vectorProduct(p, state.output.data(), out, pool);
}

void jointLogits(const JointWeights& joint, const float* encProjected, const float* predProjected, float* logits,
                 ThreadPool& pool) {
    const Linear& o = joint.out;
    thread_local std::vector<float> buffer;
    buffer.resize(o.in);
    float* z = buffer.data();  // this thread's, which the pool's tasks read while it waits for them
    for (int i = 0; i < o.in; ++i) z[i] = std::max(0.0f, encProjected[i] + predProjected[i]);
    vectorProduct(o, z, logits, pool);
}

void roundDecoderWeights(DecoderWeights& dec, JointWeights& joint, DecoderWeightForm form,
                         std::deque<std::vector<std::byte>>& store, ThreadPool& pool) {
    const int H = dec.hidden;
    // The gates' rows are taken in whole panels of 16, which need H to be a
    // multiple of 16; otherwise the codes multiply the float input.
    if (form == DecoderWeightForm::Int8Grouped && H % 16 != 0) form = DecoderWeightForm::Int8;
    for (auto& L : dec.lstm) {
        L.wxRounded = rounded(L.wx, 4 * H, H, form, store, pool);
        L.whRounded = rounded(L.wh, 4 * H, H, form, store, pool);
    }
    for (Linear* l : {&joint.pred, &joint.out}) l->rounded = rounded(l->w, l->out, l->in, form, store, pool);
}

std::vector<DecodedToken> decodeGreedy(const JointWeights& joint, const DecoderWeights& dec,
                                       const std::vector<int>& durations, int maxSymbols, const std::vector<float>& enc,
                                       int T, LstmState& state, ThreadPool& pool, std::vector<float>* projected) {
    std::vector<DecodedToken> tokens;
    if (T <= 0) return tokens;
    const int Hj = joint.enc.out, blank = dec.vocab;
    std::vector<float> own;
    std::vector<float>& encProj = projected ? *projected : own;
    encProj.resize(static_cast<std::size_t>(T) * Hj);  // every element written by the projection
    applyLinear(joint.enc, enc.data(), T, joint.enc.in, encProj.data(), Hj, pool);

    std::vector<float> predProj(Hj), logits(joint.out.out);
    auto project = [&] { projectPrediction(joint, state, predProj.data(), pool); };
    predictStep(dec, -1, state, pool);
    project();

    int t = 0, run = 0;
    while (t < T) {
        jointLogits(joint, encProj.data() + static_cast<std::size_t>(t) * Hj, predProj.data(), logits.data(), pool);
        const int k = static_cast<int>(std::max_element(logits.begin(), logits.begin() + blank + 1) - logits.begin());
        const auto durBegin = logits.begin() + blank + 1;
        const int d = durations[std::max_element(durBegin, durBegin + static_cast<long>(durations.size())) - durBegin];
        if (k == blank) {
            t += std::max(d, 1);
            run = 0;
            continue;
        }
        tokens.push_back({k, t, d});
        predictStep(dec, k, state, pool);
        project();
        if (d > 0) {
            t += d;
            run = 0;
        } else if (++run >= maxSymbols) {
            t += 1;
            run = 0;
        }
    }
    return tokens;
}

}  // namespace velto::platform::speech
