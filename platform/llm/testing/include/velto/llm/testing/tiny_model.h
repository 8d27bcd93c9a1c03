// Writes Qwen3 model folders in the real MLX format (config.json and
// model.safetensors with 4-bit affine weights) from a seeded generator, for
// tests and benchmarks. The same spec and seed always give the same bytes.
#pragma once

#include "velto/llm/runtime.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace velto::llm::testing {

struct TinyModelSpec {
    std::size_t hidden = 64, layers = 2, intermediate = 128;
    std::size_t heads = 4, kv_heads = 2, head_dim = 16;
    std::size_t vocab = 256, max_position_embeddings = 40960;
    std::size_t group_size = 64;
    float rope_theta = 1000000.0f;
    bool tied = true;
    std::vector<std::int32_t> eos_token_ids{1, 2};
    std::uint64_t seed = 1;
    // Scales the attention and MLP outputs so that the layers, not the
    // residual copy of the input embedding, decide the next token.
    float residual_gain = 4.0f;
    // Draw codes, scales and biases directly instead of quantising float
    // weights (same format, much faster for full-size shapes).
    bool random_codes = false;
};

// The Qwen3-1.7B shapes.
TinyModelSpec qwen3_1_7b_shapes();

void write_model(const std::filesystem::path& folder, const TinyModelSpec& spec);

// MLX affine 4-bit quantisation of a row-major [rows, cols] matrix: packed
// u32 codes and BF16 scales and biases, as mlx.core.quantize computes them.
void quantize_mlx(const float* w, std::size_t rows, std::size_t cols, std::size_t group_size,
                  std::vector<std::uint32_t>& codes, std::vector<std::uint16_t>& scales,
                  std::vector<std::uint16_t>& biases);

// A tokenizer that knows no tokens, for containers driven by token ids.
struct NullTokenizer : Tokenizer {
    std::vector<TokenId> encode(std::string_view, bool) const override { return {}; }
    std::string decode(std::span<const TokenId>, bool) const override { return {}; }
    std::optional<TokenId> convert_token_to_id(std::string_view) const override { return std::nullopt; }
    std::optional<std::string> convert_id_to_token(TokenId) const override { return std::nullopt; }
    std::optional<std::string> bos_token() const override { return std::nullopt; }
    std::optional<std::string> eos_token() const override { return std::nullopt; }
    std::optional<std::string> unknown_token() const override { return std::nullopt; }
    std::vector<TokenId> apply_chat_template(const std::vector<Value>&, const std::optional<std::vector<Value>>&,
                                             const Value::Object&) const override {
        return {};
    }
};

}  // namespace velto::llm::testing
