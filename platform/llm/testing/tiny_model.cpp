#include "velto/llm/testing/tiny_model.h"

#include "velto/tensor/dtype.h"
#include "velto/tensor/safetensors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace velto::llm::testing {

namespace vt = velto::tensor;

namespace {

// splitmix64: simple, fast and the same everywhere.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    float uniform(float a) { return (float(next() >> 40) * 0x1.0p-24f * 2.0f - 1.0f) * a; }  // [-a, a)
};

}  // namespace

TinyModelSpec qwen3_1_7b_shapes() {
    TinyModelSpec s;
    s.hidden = 2048;
    s.layers = 28;
    s.intermediate = 6144;
    s.heads = 16;
    s.kv_heads = 8;
    s.head_dim = 128;
    s.vocab = 151936;
    s.eos_token_ids = {151645, 151643};
    s.random_codes = true;
    return s;
}

void quantize_mlx(const float* w, std::size_t rows, std::size_t cols, std::size_t gs, std::vector<std::uint32_t>& codes,
                  std::vector<std::uint16_t>& scales, std::vector<std::uint16_t>& biases) {
    codes.assign(rows * cols / 8, 0);
    scales.assign(rows * cols / gs, 0);
    biases.assign(rows * cols / gs, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t g = 0; g < cols / gs; ++g) {
            const float* x = w + r * cols + g * gs;
            const float wmin = *std::min_element(x, x + gs), wmax = *std::max_element(x, x + gs);
            float s = std::max((wmax - wmin) / 15.0f, 1e-7f);
            float edge;
            if (std::fabs(wmin) > std::fabs(wmax)) {
                edge = wmin;
            } else {
                s = -s;
                edge = wmax;
            }
            const float q0 = std::nearbyint(edge / s);
            if (q0 != 0.0f) s = edge / q0;
            const float b = q0 == 0.0f ? 0.0f : edge;
            const std::uint16_t sb = vt::f32_to_bf16(s), bb = vt::f32_to_bf16(b);
            scales[r * (cols / gs) + g] = sb;
            biases[r * (cols / gs) + g] = bb;
            for (std::size_t i = 0; i < gs; ++i) {
                const float q = std::clamp(std::nearbyint((x[i] - b) / s), 0.0f, 15.0f);
                const std::size_t c = g * gs + i;
                codes[(r * cols + c) / 8] |= std::uint32_t(q) << (4 * (c % 8));
            }
        }
    }
}

void write_model(const std::filesystem::path& folder, const TinyModelSpec& s) {
    std::filesystem::create_directories(folder);
    nlohmann::ordered_json cfg = {
        {"architectures", {"Qwen3ForCausalLM"}},
        {"model_type", "qwen3"},
        {"hidden_size", s.hidden},
        {"num_hidden_layers", s.layers},
        {"intermediate_size", s.intermediate},
        {"num_attention_heads", s.heads},
        {"num_key_value_heads", s.kv_heads},
        {"head_dim", s.head_dim},
        {"vocab_size", s.vocab},
        {"max_position_embeddings", s.max_position_embeddings},
        {"rope_theta", s.rope_theta},
        {"rope_scaling", nullptr},
        {"rms_norm_eps", 1e-6},
        {"tie_word_embeddings", s.tied},
        {"attention_bias", false},
        {"hidden_act", "silu"},
        {"bos_token_id", s.eos_token_ids.empty() ? 0 : s.eos_token_ids.back()},
        {"eos_token_id", s.eos_token_ids},
        {"torch_dtype", "bfloat16"},
        {"quantization", {{"group_size", s.group_size}, {"bits", 4}}},
    };
    std::ofstream(folder / "config.json") << cfg.dump(2);

    auto rng = std::make_shared<Rng>(Rng{s.seed});
    std::vector<vt::TensorSource> ts;
    auto norm = [&](const std::string& name, std::size_t n) {
        ts.push_back({name, vt::DType::BF16, {std::int64_t(n)}, [rng, n](std::byte* out, std::size_t) {
                          for (std::size_t i = 0; i < n; ++i) {
                              const std::uint16_t v = vt::f32_to_bf16(1.0f + rng->uniform(0.2f));
                              std::memcpy(out + 2 * i, &v, 2);
                          }
                      }});
    };
    auto linear = [&](const std::string& name, std::size_t rows, std::size_t cols, float amplitude) {
        // The float weights are drawn once, when the codes are written; the
        // scales and biases computed then are written right after.
        auto sc = std::make_shared<std::vector<std::uint16_t>>();
        auto bi = std::make_shared<std::vector<std::uint16_t>>();
        const std::size_t gs = s.group_size;
        const bool fast = s.random_codes;
        ts.push_back({name + ".weight",
                      vt::DType::U32,
                      {std::int64_t(rows), std::int64_t(cols / 8)},
                      [=](std::byte* out, std::size_t n) {
                          if (fast) {
                              for (std::size_t i = 0; i + 8 <= n; i += 8) {
                                  const std::uint64_t v = rng->next();
                                  std::memcpy(out + i, &v, 8);
                              }
                              sc->resize(rows * cols / gs);
                              bi->resize(rows * cols / gs);
                              // Weights uniform in ±amplitude: s = 2a/15, b = −a.
                              for (std::size_t i = 0; i < sc->size(); ++i) {
                                  const float a = amplitude * (0.75f + 0.25f * std::fabs(rng->uniform(1.0f)));
                                  (*sc)[i] = vt::f32_to_bf16(2.0f * a / 15.0f);
                                  (*bi)[i] = vt::f32_to_bf16(-a);
                              }
                              return;
                          }
                          std::vector<float> w(rows * cols);
                          for (auto& x : w) x = rng->uniform(amplitude);
                          std::vector<std::uint32_t> codes;
                          quantize_mlx(w.data(), rows, cols, gs, codes, *sc, *bi);
                          std::memcpy(out, codes.data(), n);
                      }});
        for (auto [suffix, vec] : {std::pair{".scales", sc}, std::pair{".biases", bi}}) {
            ts.push_back({name + suffix,
                          vt::DType::BF16,
                          {std::int64_t(rows), std::int64_t(cols / gs)},
                          [v = vec](std::byte* out, std::size_t n) { std::memcpy(out, v->data(), n); }});
        }
    };
    const std::size_t H = s.hidden, D = s.head_dim;
    linear("model.embed_tokens", s.vocab, H, 1.0f);
    for (std::size_t i = 0; i < s.layers; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        norm(p + "input_layernorm.weight", H);
        norm(p + "post_attention_layernorm.weight", H);
        norm(p + "self_attn.q_norm.weight", D);
        norm(p + "self_attn.k_norm.weight", D);
        const float ah = std::sqrt(3.0f / float(H)), aq = std::sqrt(3.0f / float(s.heads * D));
        linear(p + "self_attn.q_proj", s.heads * D, H, ah);
        linear(p + "self_attn.k_proj", s.kv_heads * D, H, ah);
        linear(p + "self_attn.v_proj", s.kv_heads * D, H, ah);
        linear(p + "self_attn.o_proj", H, s.heads * D, aq * s.residual_gain);
        linear(p + "mlp.gate_proj", s.intermediate, H, ah);
        linear(p + "mlp.up_proj", s.intermediate, H, ah);
        linear(p + "mlp.down_proj", H, s.intermediate, std::sqrt(3.0f / float(s.intermediate)) * s.residual_gain);
    }
    norm("model.norm.weight", H);
    if (!s.tied) linear("lm_head", s.vocab, H, std::sqrt(3.0f / float(H)));
    vt::write_safetensors(folder / "model.safetensors", ts);
}

}  // namespace velto::llm::testing
