// The FastConformer encoder: 8x depthwise-striding subsampling, then
// conformer layers with relative-position self-attention.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "weights.h"

namespace velto::platform::speech {

// Frames after subsampling for L feature frames: three halvings, rounding up.
int subsampledLength(int frames);

// Sinusoidal table of relative positions T-1 down to -(T-1): [2T-1][d]; the
// rows spread over the pool when one is given, with the same result.
std::vector<float> relativePositions(int T, int d, ThreadPool* pool = nullptr);

// bd[i][j] = raw[i][T-1-i+j]: the score of relative position i - j.
inline std::size_t relShiftIndex(int T, int i, int j) { return static_cast<std::size_t>(T - 1 - i + j); }

// The arrays of a pass. A caller that runs many keeps them, so that their
// memory is not handed back and faulted in again every time.
struct EncoderBuffers {
    std::vector<float> x, pe, z, h, q, k, v, p, o, vt, g;
    std::vector<std::uint16_t> kb, pb, vb;  // the heads' keys, positions and values for BF16 products
};

// features: [L][featIn]; returns [T][dModel], which is buffers.x.
const std::vector<float>& runEncoder(const EncoderWeights& w, const std::vector<float>& features, int L,
                                     ThreadPool& pool, EncoderBuffers& buffers);
std::vector<float> runEncoder(const EncoderWeights& w, const std::vector<float>& features, int L, ThreadPool& pool);

}  // namespace velto::platform::speech
