// The weights of a loaded model, as views into mapped files or owned buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "velto/tensor/int8.h"
#include "velto/tensor/thread_pool.h"

namespace velto::platform::speech {

using tensor::ThreadPool;

// How an int8 product quantises its input: one scale and zero point per row
// and group of 64 columns. The others are kept for the precision benchmark:
// symmetric groups, one symmetric scale per row (the scheme before groups)
// and one scale and zero point for the whole tensor (common int8 exports).
enum class ActivationScales { Group, SymmetricGroup, Row, Tensor };

// A matrix of the decoder's one-vector products in the smaller form they
// read instead of its floats: BF16, int8 codes with one scale per row, or
// int8 codes packed as the encoder's (grouped.packed), which multiply the
// input's codes. None set: the floats.
struct RoundedRows {
    const std::uint16_t* bf16 = nullptr;
    const std::int8_t* q = nullptr;
    const float* scale = nullptr;
    tensor::Int8Weight grouped{};
};

// y = x . W^T (+ b), W either float [out][in] or int8 quantised per row.
struct Linear {
    int out = 0, in = 0;
    const float* w = nullptr;
    tensor::Int8Weight q;
    bool quantized = false;
    const float* b = nullptr;
    ActivationScales scales = ActivationScales::Group;
    RoundedRows rounded{};  // what the decoder's one-vector products read
};

struct Norm {
    const float* gamma = nullptr;
    const float* beta = nullptr;
};

// Which of the attention's products (the scores against the keys and the
// relative positions, and the probabilities times the values) multiply BF16
// values with float sums, where the kernel set multiplies BF16; the others,
// and all of them elsewhere, multiply floats.
enum class AttentionProducts { Float32, Bf16, Bf16Scores, Bf16Values };

struct ConformerLayer {
    Norm normFF1, normAtt, normConv, normFF2, normOut;
    Linear ff1In, ff1Out, ff2In, ff2Out;
    Linear q, k, v, out, pos;
    const float* posBiasU = nullptr;  // [heads][dk]
    const float* posBiasV = nullptr;
    Linear pw1, pw2;
    const float* dwWeight = nullptr;  // [d][kernel]
    std::vector<float> dwTaps;  // the same transposed, [kernel][d], so a tap reads consecutive channels
    const float* dwBias = nullptr;
    std::vector<float> bnScale, bnShift;  // batch norm folded with its statistics
    AttentionProducts attention = AttentionProducts::Float32;
};

struct EncoderWeights {
    int featIn = 0, dModel = 0, heads = 0, channels = 0, kernel = 0;
    bool xscaling = false;
    const float* conv0W = nullptr;  // [C][3][3]
    const float* conv0B = nullptr;
    const float* conv2W = nullptr;  // depthwise [C][3][3]
    const float* conv2B = nullptr;
    Linear conv3;  // pointwise C -> C
    const float* conv5W = nullptr;
    const float* conv5B = nullptr;
    // The three 3x3 convolutions' taps transposed, [9][C], so a tap reads
    // consecutive channels.
    std::vector<float> conv0Taps, conv2Taps, conv5Taps;
    Linear conv6;
    Linear proj;  // C * freq -> d_model
    std::vector<ConformerLayer> layers;
};

struct LstmLayer {
    const float* wx = nullptr;  // [4H][in], gates i, f, g, o
    const float* wh = nullptr;  // [4H][H]
    const float* bias = nullptr;
    RoundedRows wxRounded{}, whRounded{};
};

struct DecoderWeights {
    int hidden = 0, vocab = 0;  // vocab excludes the blank
    const float* embed = nullptr;  // [vocab + 1][hidden]
    std::vector<LstmLayer> lstm;
};

struct JointWeights {
    Linear enc, pred, out;  // out: vocab + 1 + durations logits
};

// The form of the decoder's weights: the prediction network's and the
// joint's one-vector products (not the joint's batched encoder projection).
// Int8 multiplies the codes with the float input; Int8Grouped with the
// input's codes, quantised per 64 columns as the encoder's activations.
enum class DecoderWeightForm { Float32, Bf16, Int8, Int8Grouped };
// Rounds those weights of dec and joint to `form` (rounding to nearest,
// ties to even), into buffers appended to `store`.
void roundDecoderWeights(DecoderWeights& dec, JointWeights& joint, DecoderWeightForm form,
                         std::deque<std::vector<std::byte>>& store, ThreadPool& pool);

// The shape of an int8 weight [n][k], without its codes.
tensor::Int8Weight int8Shape(int n, int k);
// The block sums of q's codes, into a buffer appended to `store`.
const std::int32_t* int8BlockSums(const tensor::Int8Weight& q, std::deque<std::vector<std::byte>>& store,
                                  ThreadPool& pool);
// A float weight w [n][k] quantised into an int8 weight, its codes, scales
// and block sums in buffers appended to `store`; the rows' code sums go to
// *rowSums and whether every weight was finite to *finite, when given.
tensor::Int8Weight quantizeInt8Weight(const float* w, int n, int k, std::deque<std::vector<std::byte>>& store,
                                      ThreadPool& pool, const float** rowSums = nullptr, bool* finite = nullptr);

// y[m][n] = x[m] . W[n] + b[n], spread over the pool.
void applyLinear(const Linear& l, const float* x, int m, std::size_t ldx, float* y, std::size_t ldy, ThreadPool& pool);

// One product of applyLinears. prepare, when set, writes rows [r0, r1) of
// x before they are read; of products sharing an input, the first one's runs.
struct LinearCall {
    const Linear* l;
    const float* x;
    int m;
    std::size_t ldx;
    float* y;
    std::size_t ldy;
    void (*prepare)(const void* context, int r0, int r1) = nullptr;
    const void* context = nullptr;
};
// Weight panels per task of one pass of int8 products over `threads`
// threads, the products having panels[i] panels and ranges[i] ranges of
// rows: 4, so a core keeps its activation rows for more panels, unless 2
// spread the tasks more evenly over the threads (4 on 1 thread; 2 where 4
// would leave a thread idle for a round that 2 fills, as 16 tasks on 3).
int panelsPerTask(std::span<const int> panels, std::span<const int> ranges, int threads);

// Several products that do not read each other's outputs, with the results
// of applyLinear one by one; int8 products reading the same input quantise it
// once, and up to four of them run in one pass over the pool.
void applyLinears(std::span<const LinearCall> calls, ThreadPool& pool);

}  // namespace velto::platform::speech
