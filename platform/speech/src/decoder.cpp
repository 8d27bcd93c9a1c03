#include "decoder.h"

#include <algorithm>
#include <cmath>

#include "velto/tensor/linalg.h"

namespace velto::platform::speech {

namespace {

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

void matVec(const float* w, int rows, int cols, const float* x, float* y, ThreadPool& pool) {
    tensor::matvec(tensor::DenseMatrix::f32(w, rows, cols), x, y, pool);
}

}  // namespace

LstmState freshLstmState(const DecoderWeights& w) {
    LstmState s;
    s.h.assign(w.lstm.size(), std::vector<float>(w.hidden, 0.0f));
    s.c = s.h;
    s.output.assign(w.hidden, 0.0f);
    return s;
}

void predictStep(const DecoderWeights& w, int token, LstmState& s, ThreadPool& pool) {
    const int H = w.hidden;
    std::vector<float> input(H, 0.0f), gates(4 * H), recurrent(4 * H), h(H);
    if (token >= 0) std::copy_n(w.embed + static_cast<std::size_t>(token) * H, H, input.begin());
    for (std::size_t n = 0; n < w.lstm.size(); ++n) {
        const auto& L = w.lstm[n];
        // One job per layer: each task takes a range of units, computes
        // their four gates' rows of both products and updates their cells
        // (the products run inline on the task's thread).
        pool.parallel_for(static_cast<std::size_t>(H), 16, [&](std::size_t u0, std::size_t u1) {
            const int rows = static_cast<int>(u1 - u0);
            for (int g = 0; g < 4; ++g) {
                const std::size_t r0 = static_cast<std::size_t>(g) * H + u0;
                matVec(L.wx + r0 * H, rows, H, input.data(), gates.data() + r0, pool);
                matVec(L.wh + r0 * H, rows, H, s.h[n].data(), recurrent.data() + r0, pool);
            }
            for (std::size_t i = u0; i < u1; ++i) {
                const float ig = sigmoid(gates[i] + recurrent[i] + L.bias[i]);
                const float fg = sigmoid(gates[H + i] + recurrent[H + i] + L.bias[H + i]);
                const float gg = std::tanh(gates[2 * H + i] + recurrent[2 * H + i] + L.bias[2 * H + i]);
                const float og = sigmoid(gates[3 * H + i] + recurrent[3 * H + i] + L.bias[3 * H + i]);
                s.c[n][i] = fg * s.c[n][i] + ig * gg;
                h[i] = og * std::tanh(s.c[n][i]);  // the old state is still read by other units' products
            }
        });
        s.h[n] = h;
        input = h;
    }
    s.output = input;
}

void jointLogits(const JointWeights& joint, const float* encProjected, const float* predProjected, float* logits,
                 ThreadPool& pool) {
    const int Hj = joint.out.in;
    std::vector<float> z(Hj);
    for (int i = 0; i < Hj; ++i) z[i] = std::max(0.0f, encProjected[i] + predProjected[i]);
    matVec(joint.out.w, joint.out.out, Hj, z.data(), logits, pool);
    for (int i = 0; i < joint.out.out; ++i) logits[i] += joint.out.b[i];
}

std::vector<DecodedToken> decodeGreedy(const JointWeights& joint, const DecoderWeights& dec,
                                       const std::vector<int>& durations, int maxSymbols, const std::vector<float>& enc,
                                       int T, LstmState& state, ThreadPool& pool) {
    std::vector<DecodedToken> tokens;
    if (T <= 0) return tokens;
    const int Hj = joint.enc.out, blank = dec.vocab;
    std::vector<float> encProj(static_cast<std::size_t>(T) * Hj);
    applyLinear(joint.enc, enc.data(), T, joint.enc.in, encProj.data(), Hj, pool);

    std::vector<float> predProj(Hj), logits(joint.out.out);
    auto project = [&] { applyLinear(joint.pred, state.output.data(), 1, dec.hidden, predProj.data(), Hj, pool); };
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
