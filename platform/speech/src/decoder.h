// The LSTM prediction network, the joint and TDT greedy decoding. The
// one-vector products read the rounded weights where the layers carry them
// (RoundedRows), the floats otherwise.
#pragma once

#include <vector>

#include "weights.h"

namespace velto::platform::speech {

struct LstmState {
    std::vector<std::vector<float>> h, c;  // per layer
    std::vector<float> output;  // h of the last layer after the last step
    // A step's scratch, kept so that steps allocate nothing: the input, the
    // gates' products with it and with h (4H each), the new h.
    std::vector<float> input, products, next;
    tensor::Int8Rows inputCodes, hCodes;  // the input's and h's codes for grouped int8 weights
};

LstmState freshLstmState(const DecoderWeights& w);
// Feeds one token (or nothing, token < 0: the start-of-sequence zero input).
void predictStep(const DecoderWeights& w, int token, LstmState& s, ThreadPool& pool);

struct DecodedToken {
    int id = 0;
    int frame = 0;
    int duration = 0;  // in frames
};

// Greedy TDT decoding over encoder frames enc [T][dModel]; state is the
// caller's fresh decoder state and is left after the last token. The
// frames' joint projections go to *projected when given (a buffer a caller
// keeps between passes), else to one of the call's own.
std::vector<DecodedToken> decodeGreedy(const JointWeights& joint, const DecoderWeights& dec,
                                       const std::vector<int>& durations, int maxSymbols, const std::vector<float>& enc,
                                       int T, LstmState& state, ThreadPool& pool,
                                       std::vector<float>* projected = nullptr);

// The joint's projection of the prediction output, state.output, into out [joint.pred.out].
void projectPrediction(const JointWeights& joint, const LstmState& state, float* out, ThreadPool& pool);

// The joint's logits for one encoder frame (already projected) and prediction output.
void jointLogits(const JointWeights& joint, const float* encProjected, const float* predProjected, float* logits,
                 ThreadPool& pool);

}  // namespace velto::platform::speech
