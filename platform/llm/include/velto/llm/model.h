// A Qwen3 language model in MLX format (config.json plus every
// model*.safetensors of a folder, 4-bit affine quantised or dense), run on
// the CPU. The weights stay in the memory-mapped files.
#pragma once

#include "velto/tensor/linalg.h"
#include "velto/tensor/safetensors.h"
#include "velto/tensor/thread_pool.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velto::llm {

using TokenId = std::int32_t;

// Codes of the runtime-domain errors this library raises (the tensor layer's
// file errors use 1 to 3).
enum class RuntimeCode : std::int64_t {
    InvalidConfig = 10,
    UnsupportedModel = 11,
    MissingWeights = 12,
    ContextFull = 13,
    MissingChatTemplate = 14,
    InvalidRepositoryId = 15,
    NotFinite = 16,  // a weight at load, or the logits of a step
};

struct Quantization {
    std::size_t group_size = 64, bits = 4;
};

struct ModelConfig {
    std::string model_type;
    std::size_t hidden_size = 0, num_layers = 0, intermediate_size = 0;
    std::size_t num_heads = 0, num_kv_heads = 0, head_dim = 0;
    std::size_t vocab_size = 0, max_position_embeddings = 0;
    float rope_theta = 1000000.0f;
    float rms_norm_eps = 1e-6f;
    bool tie_word_embeddings = true;
    std::vector<TokenId> eos_token_ids;
    // The "quantization" entry: defaults, and per-module overrides (nullopt:
    // that module is not quantised).
    std::optional<Quantization> quantization;
    std::vector<std::pair<std::string, std::optional<Quantization>>> quantization_overrides;

    // Parses the text of config.json; throws InvalidConfig / UnsupportedModel.
    static ModelConfig parse(const std::string& json);
};

// Keys and values of every layer for the positions computed so far, with the
// tokens they belong to (used to reuse a common prompt prefix). Each
// position's key or value head is kept as 16-bit codes with one scale
// (tensor::quantize_kv), half the memory of floats.
class KvCache {
public:
    std::size_t length() const { return tokens_.size(); }
    // Bytes kept per position: every layer's keys and values with their scales.
    std::size_t bytes_per_position() const;
    const std::vector<TokenId>& tokens() const { return tokens_; }
    // Forgets every position from `length` on.
    void truncate(std::size_t length);
    // Makes room for `positions` positions without reallocating later.
    void reserve(std::size_t positions);

private:
    friend class Model;
    // Keeps the positions computed so far and room for `positions` in all.
    void grow(std::size_t positions);
    // Maps the pages of positions below `end`, and of some beyond it, in a
    // few calls: a page fault for each page costs far more, most of all in a
    // virtual machine.
    void prepare(std::size_t end);
    void map_positions(std::size_t from, std::size_t to);

    std::size_t heads_ = 0, head_dim_ = 0;
    std::size_t capacity_ = 0;  // positions with room in every layer
    std::size_t mapped_ = 0;  // positions whose pages are mapped in every buffer
    // Per layer, head-major: position u of key/value head j as codes at
    // (j * capacity_ + u) * head_dim_ and its scale at j * capacity_ + u, so
    // one head's positions are a single stream for the attention to read.
    struct Side {
        std::unique_ptr<std::int16_t[]> codes;
        std::unique_ptr<float[]> scales;
    };
    std::vector<Side> k_, v_;
    std::vector<TokenId> tokens_;
};

class Model {
public:
    // Loads config.json and every model*.safetensors of the folder; checks
    // every tensor shape against the configuration.
    static std::shared_ptr<Model> load(const std::filesystem::path& folder);

    const ModelConfig& config() const { return config_; }
    KvCache make_cache() const;

    // Runs the tokens at positions cache.length() … onwards, appends them to
    // the cache and writes the last position's logits (vocab_size floats).
    // prefill computes rows in batches; decode is the one-token path. A
    // token's result does not depend on the batch it is computed in.
    // prefill's products read the batch as `activations` says: as bytes where
    // the processor multiplies bytes faster, or as floats.
    void prefill(std::span<const TokenId> tokens, KvCache& cache, float* logits, tensor::ThreadPool& pool,
                 tensor::Activations activations = tensor::Activations::bytes) const;
    void decode(TokenId token, KvCache& cache, float* logits, tensor::ThreadPool& pool) const;
    // Runs a few tokens as decode would one after another, reading the
    // weights once: every row's cache entries and logits (tokens.size() rows
    // of vocab_size floats) are bit-for-bit decode's. For checking drafted tokens.
    void verify(std::span<const TokenId> tokens, KvCache& cache, float* logits, tensor::ThreadPool& pool) const;
    // Seconds of the one-token products over the quantised matrices of the
    // first layers (enough of them to leave the processor's caches, or all),
    // element n - 1 for n tokens at once (n = 1 … max_tokens), measured now
    // on `pool`: what checking drafts costs beside one token on this
    // machine. Empty for a model without quantised layers.
    std::vector<double> step_seconds(std::size_t max_tokens, tensor::ThreadPool& pool) const;

    struct Linear {
        bool quantized = false;
        tensor::QuantizedMatrix q;
        tensor::DenseMatrix d;
        std::size_t rows() const { return quantized ? q.rows : d.rows; }
        std::size_t cols() const { return quantized ? q.cols : d.cols; }
    };

private:
    struct Layer {
        std::vector<float> input_norm, post_norm, q_norm, k_norm;
        Linear q, k, v, o, gate, up, down;
    };
    struct Scratch;

    Model() = default;
    // prompt: matrix products over the batch, logits of the last row only;
    // steps: the one-token products for each row, logits of every row.
    enum class Pass { prompt, steps };
    void forward(std::span<const TokenId> tokens, KvCache& cache, float* logits, Pass pass,
                 tensor::Activations activations, tensor::ThreadPool& pool) const;
    void embed(TokenId token, float* out) const;

    ModelConfig config_;
    std::vector<std::shared_ptr<const tensor::SafetensorsFile>> files_;
    Linear embed_;
    Linear lm_head_;  // the embedding itself when tied
    std::vector<Layer> layers_;
    std::vector<float> final_norm_;
};

}  // namespace velto::llm
