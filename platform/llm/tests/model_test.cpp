#include "velto/llm/model.h"
#include "velto/llm/runtime.h"

#include "kernels.h"
#include "tiny_models.h"
#include "velto/platform/error.h"
#include "velto/tensor/linalg.h"
#include "velto/tensor/safetensors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <nlohmann/json.hpp>
#include <thread>

namespace vl = velto::llm;
namespace vt = velto::tensor;
namespace vd = velto::tensor::detail;
namespace fs = std::filesystem;
using velto::platform::PlatformException;

namespace {

struct Golden {
    std::vector<vl::TokenId> prompt;
    std::vector<std::vector<float>> logits;  // per greedy step
    std::vector<vl::TokenId> next;
};

Golden golden(const std::string& name) {
    const char* path = std::getenv("VELTO_LLM_GOLDEN");
    EXPECT_NE(path, nullptr);
    std::ifstream in(path ? path : "");
    const auto j = nlohmann::json::parse(in)[name];
    Golden g;
    g.prompt = j["prompt"].get<std::vector<vl::TokenId>>();
    for (const auto& s : j["steps"]) {
        g.logits.push_back(s["logits"].get<std::vector<float>>());
        g.next.push_back(s["next"].get<vl::TokenId>());
    }
    return g;
}

class TempDir {
public:
    TempDir() {
        static int n = 0;
        path_ = fs::temp_directory_path() / ("velto_llm_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void expect_close(const std::vector<float>& got, const std::vector<float>& want, float relative) {
    ASSERT_EQ(got.size(), want.size());
    float scale = 0.0f;
    for (float w : want) scale = std::max(scale, std::fabs(w));
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], relative * scale) << "logit " << i;
}

// Fixed uniforms, for exact sampling checks.
class Fixed : public vl::RandomSource {
public:
    explicit Fixed(std::vector<double> v) : v_(std::move(v)) {}
    double next_uniform() override { return v_.at(i_++); }

private:
    std::vector<double> v_;
    std::size_t i_ = 0;
};

class TinyModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        velto::llm::testing::write_model(dir_->path() / "tied", vl::tests::tied_spec());
        velto::llm::testing::write_model(dir_->path() / "untied", vl::tests::untied_spec());
    }
    static void TearDownTestSuite() { delete dir_; }
    static fs::path folder(const std::string& name) { return dir_->path() / name; }
    static std::shared_ptr<vl::ModelContainer> container(const std::string& name, std::vector<vl::TokenId> stops = {}) {
        return std::make_shared<vl::ModelContainer>(
            vl::Model::load(folder(name)), std::make_shared<vl::testing::NullTokenizer>(), std::move(stops), 3);
    }
    static TempDir* dir_;
};
TempDir* TinyModel::dir_ = nullptr;

}  // namespace

TEST_F(TinyModel, LogitsAndCachedDecodingMatchTheReference) {
    velto::tensor::ThreadPool pool(3);
    for (const std::string name : {"tied", "untied"}) {
        SCOPED_TRACE(name);
        const Golden g = golden(name);
        auto model = vl::Model::load(folder(name));
        EXPECT_EQ(model->config().tie_word_embeddings, name == "tied");
        auto cache = model->make_cache();
        std::vector<float> logits(model->config().vocab_size);
        model->prefill(g.prompt, cache, logits.data(), pool, velto::tensor::Activations::exact);
        expect_close(logits, g.logits[0], 1e-4f);
        // The one-token path reads activations as 16-bit integers (still far
        // finer than the bfloat16 activations of the reference runtime).
        for (std::size_t s = 1; s < g.logits.size(); ++s) {
            model->decode(g.next[s - 1], cache, logits.data(), pool);
            expect_close(logits, g.logits[s], 5e-4f);
        }
        EXPECT_EQ(cache.length(), g.prompt.size() + g.logits.size() - 1);

        // Greedy generation gives the reference's tokens.
        auto c = container(name);
        const auto r = c->generate(g.prompt, {.max_tokens = g.next.size(), .temperature = 0.0f});
        EXPECT_EQ(r.tokens, g.next);
        EXPECT_FALSE(r.stopped);
    }
}

// Rewrites a safetensors file with its header length `past` bytes beyond a
// multiple of 4, as a writer without header padding leaves it.
void repad_header(const fs::path& file, std::size_t past) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(bytes[std::size_t(i)]);
    std::string header = bytes.substr(8, n);
    while (header.back() == ' ') header.pop_back();
    while (header.size() % 4 != past) header.push_back(' ');
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[std::size_t(i)] = char((header.size() >> (8 * i)) & 0xff);
    out += header;
    out.append(bytes, 8 + n);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << out;
}

TEST_F(TinyModel, LoadsWeightsAtAnyDataOffset) {
    const Golden g = golden("untied");
    for (std::size_t past = 1; past < 4; ++past) {
        SCOPED_TRACE("header length " + std::to_string(past) + " past a multiple of 4");
        TempDir d;
        fs::copy(folder("untied"), d.path());
        repad_header(d.path() / "model.safetensors", past);
        auto c = std::make_shared<vl::ModelContainer>(
            vl::Model::load(d.path()), std::make_shared<vl::testing::NullTokenizer>(), std::vector<vl::TokenId>{}, 2);
        EXPECT_EQ(c->generate(g.prompt, {.max_tokens = g.next.size(), .temperature = 0.0f}).tokens, g.next);
    }
}

TEST_F(TinyModel, StopSetAndTokenCapEndGeneration) {
    const Golden g = golden("untied");
    auto stopping = container("untied", {g.next[2]});
    const auto r = stopping->generate(g.prompt, {.max_tokens = 800, .temperature = 0.0f});
    EXPECT_EQ(r.tokens, std::vector<vl::TokenId>(g.next.begin(), g.next.begin() + 2));
    EXPECT_TRUE(r.stopped);

    auto c = container("untied");
    std::size_t seen = 0;
    const auto capped =
        c->generate(g.prompt, {.max_tokens = 800, .temperature = 1.0f}, nullptr, nullptr, [&](vl::TokenId) { ++seen; });
    EXPECT_EQ(capped.tokens.size(), 800u);
    EXPECT_EQ(seen, 800u);
    EXPECT_FALSE(capped.stopped);
    EXPECT_EQ(c->generate(g.prompt, {.max_tokens = 0, .temperature = 0.0f}).tokens.size(), 0u);
}

TEST(Sampling, DrawsFromTheTemperedSoftmax) {
    // logits [0, ln 3 / 2] at temperature 1/2 give p = [1/4, 3/4].
    const std::vector<float> z{0.0f, float(std::log(3.0) / 2)};
    Fixed u({0.2, 0.3, 0.99, 0.0});
    EXPECT_EQ(vl::sample_token(z, 0.5f, u), 0);
    EXPECT_EQ(vl::sample_token(z, 0.5f, u), 1);
    EXPECT_EQ(vl::sample_token(z, 0.5f, u), 1);
    EXPECT_EQ(vl::sample_token(z, 0.5f, u), 0);
    Fixed none({});
    EXPECT_EQ(vl::sample_token(std::vector<float>{1.0f, 5.0f, 5.0f, -2.0f}, 0.0f, none), 1);  // argmax, first on ties
    // Very different logits at a low temperature never overflow.
    Fixed half({0.5});
    EXPECT_EQ(vl::sample_token(std::vector<float>{-1e4f, 80.0f, 1e4f}, 0.3f, half), 2);

    // Weights computed on a pool give the same draws.
    std::vector<float> wide(50000);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = float((i * 7919) % 1000) / 100.0f;
    velto::tensor::ThreadPool pool(3);
    vl::SeededRandom alone(5), shared(5);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(vl::sample_token(wide, 0.7f, alone), vl::sample_token(wide, 0.7f, shared, &pool)) << i;
    // The first of equal largest logits, also when they lie in different parts of the pool's work.
    std::vector<float> ties(20000, 1.0f);
    ties[17000] = ties[9000] = ties[12345] = 3.0f;
    EXPECT_EQ(vl::sample_token(ties, 0.0f, none, &pool), 9000);
    EXPECT_EQ(vl::sample_token(ties, 0.0f, none), 9000);
}

// Only logits that are all equal are refused: one logit unlike the rest is a
// choice wherever it lies, above or below the others, in any part of the pool's work.
TEST(Sampling, OnlyLogitsThatAreAllEqualAreRefused) {
    const std::size_t n = 20000;  // more than one part of the pool's work
    const struct {
        const char* name;
        std::size_t at;  // the logit unlike the rest; n: none
        float value;
        vl::TokenId greedy;
    } cases[] = {
        {"varied, first largest", 0, 2.5f, 0},
        {"varied, last largest", n - 1, 2.5f, vl::TokenId(n - 1)},
        {"varied, first smallest", 0, 1.5f, 1},
        {"varied, last smallest", n - 1, 1.5f, 0},
        {"all equal", n, 0.0f, 0},
    };
    velto::tensor::ThreadPool pool(3);
    for (const auto& c : cases) {
        std::vector<float> logits(n, 2.0f);
        if (c.at < n) logits[c.at] = c.value;
        for (velto::tensor::ThreadPool* p : {static_cast<velto::tensor::ThreadPool*>(nullptr), &pool}) {
            for (const float temperature : {0.0f, 0.7f}) {
                SCOPED_TRACE(std::string(c.name) + (p ? ", pool" : "") + ", temperature " +
                             std::to_string(temperature));
                vl::SeededRandom random(3);
                std::optional<vl::TokenId> drawn;
                std::string refusal;
                try {
                    drawn = vl::sample_token(logits, temperature, random, p);
                } catch (const PlatformException& e) {
                    EXPECT_EQ(e.error().code, std::int64_t(vl::RuntimeCode::NotFinite));
                    refusal = e.error().description;
                }
                if (c.at == n) {
                    EXPECT_EQ(refusal, "The model computed logits that are all equal");
                } else {
                    EXPECT_TRUE(drawn) << refusal;
                    if (drawn && temperature == 0.0f) {
                        EXPECT_EQ(*drawn, c.greedy);
                    }
                }
            }
        }
    }
    // A single logit is no comparison.
    vl::SeededRandom random(3);
    EXPECT_EQ(vl::sample_token(std::vector<float>{7.0f}, 0.0f, random), 0);
}

TEST_F(TinyModel, SeededSamplingIsReproducible) {
    const Golden g = golden("tied");
    auto c = container("tied");
    const vl::GenerateParameters p{.max_tokens = 40, .temperature = 0.9f};
    vl::SeededRandom a(7), b(7), other(8);
    const auto first = c->generate(g.prompt, p, &a).tokens;
    c->clear_cache();
    EXPECT_EQ(container("tied")->generate(g.prompt, p, &b).tokens, first);
    EXPECT_NE(c->generate(g.prompt, p, &other).tokens, first);
}

TEST_F(TinyModel, PrefixReuseGivesTheColdRunsTokens) {
    const Golden g = golden("untied");
    std::vector<vl::TokenId> second(g.prompt.begin(), g.prompt.begin() + 14);
    for (vl::TokenId t : {8, 19, 230, 4, 61, 70}) second.push_back(t);
    const vl::GenerateParameters p{.max_tokens = 30, .temperature = 0.7f};

    auto warm = container("untied");
    vl::SeededRandom r1(3);
    warm->generate(g.prompt, p, &r1);
    vl::SeededRandom r2(5);
    const auto reused = warm->generate(second, p, &r2);
    EXPECT_EQ(reused.reused_prompt_tokens, 14u);

    vl::SeededRandom r3(5);
    const auto cold = container("untied")->generate(second, p, &r3);
    EXPECT_EQ(cold.reused_prompt_tokens, 0u);
    EXPECT_EQ(reused.tokens, cold.tokens);

    // The same prompt again reruns only its last token.
    vl::SeededRandom r4(5);
    const auto again = warm->generate(second, p, &r4);
    EXPECT_EQ(again.reused_prompt_tokens, second.size() - 1);
    EXPECT_EQ(again.tokens, cold.tokens);

    // A prompt that extends the previous one reuses all of it.
    auto longer = second;
    longer.push_back(12);
    EXPECT_EQ(warm->generate(longer, p).reused_prompt_tokens, second.size());
}

TEST_F(TinyModel, PrefillInPiecesGivesOneBatchsLogitsToTheBit) {
    // Long enough for a lone last token to see a cache of several hundred positions.
    velto::tensor::ThreadPool pool(3);
    auto model = vl::Model::load(folder("tied"));
    std::vector<vl::TokenId> prompt(600);
    for (std::size_t i = 0; i < prompt.size(); ++i) prompt[i] = vl::TokenId((i * 37 + 11) % model->config().vocab_size);
    const std::size_t V = model->config().vocab_size;
    std::vector<float> whole(V), pieces(V);
    auto cold = model->make_cache();
    model->prefill(prompt, cold, whole.data(), pool);
    for (std::size_t tail : {std::size_t(1), std::size_t(60)}) {
        SCOPED_TRACE(tail);
        auto cache = model->make_cache();
        const std::span<const vl::TokenId> all(prompt);
        model->prefill(all.first(prompt.size() - tail), cache, pieces.data(), pool);
        model->prefill(all.last(tail), cache, pieces.data(), pool);
        EXPECT_EQ(0, std::memcmp(whole.data(), pieces.data(), V * sizeof(float)));
    }
}

TEST_F(TinyModel, ConcurrentCallersWaitForEachOther) {
    const Golden g = golden("tied");
    auto c = container("tied");
    const vl::GenerateParameters p{.max_tokens = 8, .temperature = 0.0f};
    std::vector<std::vector<vl::TokenId>> out(4);
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) {
        ts.emplace_back([&, i] {
            auto prompt = g.prompt;
            prompt.resize(prompt.size() - std::size_t(i));  // different prompts race for the cache
            out[std::size_t(i)] = c->generate(prompt, p).tokens;
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(out[0], g.next);
    for (int i = 1; i < 4; ++i) {
        auto prompt = g.prompt;
        prompt.resize(prompt.size() - std::size_t(i));
        EXPECT_EQ(out[std::size_t(i)], container("tied")->generate(prompt, p).tokens);
    }
}

TEST_F(TinyModel, WeightsStayUsableAfterTheFilesAreDeleted) {
    TempDir d;
    velto::llm::testing::write_model(d.path() / "m", vl::tests::tied_spec());
    auto c = std::make_shared<vl::ModelContainer>(
        vl::Model::load(d.path() / "m"), std::make_shared<vl::testing::NullTokenizer>(), std::vector<vl::TokenId>{}, 2);
    fs::remove_all(d.path() / "m");
    const Golden g = golden("tied");
    EXPECT_EQ(c->generate(g.prompt, {.max_tokens = g.next.size(), .temperature = 0.0f}).tokens, g.next);
}

// Numbers a hostile config.json may hold: each out-of-range value, and each
// product of dimensions past any memory, is a config error naming it.
TEST(ModelConfig, RefusesNumbersOutsideTheirRange) {
    const nlohmann::json base = {
        {"model_type", "qwen3"},     {"hidden_size", 2560},       {"num_hidden_layers", 36},
        {"intermediate_size", 9728}, {"num_attention_heads", 32}, {"num_key_value_heads", 8},
        {"head_dim", 128},           {"vocab_size", 151936},      {"max_position_embeddings", 40960},
        {"rope_theta", 1000000},     {"rms_norm_eps", 1e-6},      {"eos_token_id", {151645, 151643}},
    };
    const auto c = vl::ModelConfig::parse(base.dump());
    EXPECT_EQ(c.head_dim, 128u);
    EXPECT_EQ(c.eos_token_ids, (std::vector<vl::TokenId>{151645, 151643}));
    const std::uint64_t big = std::uint64_t(1) << 32;
    const struct {
        nlohmann::json edits;
        const char* message;
    } cases[] = {
        {{{"rope_theta", 1e300}}, "rope_theta"},
        {{{"rope_theta", 1.0}}, "rope_theta"},
        {{{"rms_norm_eps", 1e-300}}, "rms_norm_eps"},
        {{{"rms_norm_eps", 2.0}}, "rms_norm_eps"},
        {{{"hidden_size", big + 1}}, "hidden_size"},
        {{{"hidden_size", 18446744073709551615u}}, "hidden_size"},
        {{{"num_attention_heads", 64}, {"head_dim", nullptr}, {"hidden_size", 32}}, "head_dim"},
        {{{"num_attention_heads", big}, {"head_dim", big}}, "query width"},
        {{{"num_attention_heads", big}}, "attention projection"},
        {{{"vocab_size", big}, {"hidden_size", big}}, "embedding"},
        {{{"intermediate_size", big}, {"hidden_size", 1u << 20}}, "feed-forward projection"},
        {{{"num_hidden_layers", big}, {"max_position_embeddings", big}}, "key/value cache"},
        {{{"eos_token_id", 4294967297u}}, "eos_token_id"},
        {{{"eos_token_id", {1, -1}}}, "eos_token_id"},
    };
    for (const auto& k : cases) {
        nlohmann::json j = base;
        for (const auto& [key, value] : k.edits.items()) {
            if (value.is_null()) j.erase(key);
            else j[key] = value;
        }
        try {
            vl::ModelConfig::parse(j.dump());
            ADD_FAILURE() << "parsed " << k.edits.dump();
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.error().code, std::int64_t(vl::RuntimeCode::InvalidConfig)) << e.what();
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(TinyModel, BadFoldersFailWithClearErrors) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        vl::RuntimeCode code;
        const char* message;
    };
    auto edit_config = [](const std::string& key, nlohmann::json value) {
        return [=](const fs::path& f) {
            auto j = nlohmann::json::parse(std::ifstream(f / "config.json"));
            if (value.is_null()) j.erase(key);
            else j[key] = value;
            std::ofstream(f / "config.json") << j.dump();
        };
    };
    // The config's text with `from` replaced.
    auto edit_text = [](const std::string& from, const std::string& to) {
        return [=](const fs::path& f) {
            std::ifstream in(f / "config.json");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            std::ofstream(f / "config.json") << text.replace(at, from.size(), to);
        };
    };
    const Case cases[] = {
        {"NaN literal", edit_text("\"rms_norm_eps\":", "\"rms_norm_eps\":NaN,\"x\":"), vl::RuntimeCode::InvalidConfig,
         "config.json is not valid JSON"},
        {"invalid UTF-8", edit_text("\"qwen3\"", "\"qwen3\",\"name\":\"\xff\""), vl::RuntimeCode::InvalidConfig,
         "config.json is not valid JSON"},
        {"not an object", [](const fs::path& f) { std::ofstream(f / "config.json") << "[1, 2]"; },
         vl::RuntimeCode::InvalidConfig, "config.json is not a JSON object"},
        {"unsupported type", edit_config("model_type", "llama"), vl::RuntimeCode::UnsupportedModel, "llama"},
        {"missing size", edit_config("hidden_size", nullptr), vl::RuntimeCode::InvalidConfig, "hidden_size"},
        {"negative size", edit_config("num_hidden_layers", -1), vl::RuntimeCode::InvalidConfig, "num_hidden_layers"},
        {"more layers than weights", edit_config("num_hidden_layers", 3), vl::RuntimeCode::MissingWeights,
         "model.layers.2"},
        {"shape mismatch", edit_config("intermediate_size", 192), vl::RuntimeCode::UnsupportedModel, "gate_proj"},
        {"no weights", [](const fs::path& f) { fs::remove(f / "model.safetensors"); }, vl::RuntimeCode::MissingWeights,
         "No model"},
        {"rope scaling", edit_config("rope_scaling", {{"type", "yarn"}}), vl::RuntimeCode::UnsupportedModel,
         "rope_scaling"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        velto::llm::testing::write_model(d.path(), vl::tests::tied_spec());
        c.damage(d.path());
        try {
            vl::Model::load(d.path());
            ADD_FAILURE() << "loaded";
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.error().code, std::int64_t(c.code)) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    TempDir d;
    velto::llm::testing::write_model(d.path(), vl::tests::tied_spec());
    auto c = std::make_shared<vl::ModelContainer>(
        vl::Model::load(d.path()), std::make_shared<vl::testing::NullTokenizer>(), std::vector<vl::TokenId>{}, 1);
    EXPECT_THROW(c->generate(std::vector<vl::TokenId>{5, 999}, {.max_tokens = 1}),
                 PlatformException);  // outside vocabulary
    EXPECT_THROW(c->generate(std::vector<vl::TokenId>{}, {.max_tokens = 1}), PlatformException);
}

namespace {

// Rewrites the model's weights with `value` (as the tensor's float type) in
// elements [from, from + count) of tensor `name`.
void poke(const fs::path& folder, const std::string& name, float value, std::size_t from, std::size_t count = 1) {
    namespace vt = velto::tensor;
    std::vector<vt::TensorData> ts;
    {
        const auto file = vt::SafetensorsFile::open(folder / "model.safetensors");
        for (const auto& [n, t] : file->tensors())
            ts.push_back({n, t.dtype, t.shape, std::vector<std::byte>(t.data, t.data + t.nbytes)});
    }
    const auto it = std::find_if(ts.begin(), ts.end(), [&](const auto& t) { return t.name == name; });
    ASSERT_NE(it, ts.end()) << name;
    for (std::size_t i = from; i < from + count; ++i) {
        if (it->dtype == vt::DType::F32) {
            std::memcpy(it->bytes.data() + 4 * i, &value, 4);
        } else {
            const std::uint16_t h = it->dtype == vt::DType::BF16 ? vt::f32_to_bf16(value) : vt::f32_to_f16(value);
            std::memcpy(it->bytes.data() + 2 * i, &h, 2);
        }
    }
    vt::write_safetensors(folder / "model.safetensors", ts);
}

}  // namespace

TEST_F(TinyModel, WeightsThatAreNotFiniteFailTheLoadNamingTheTensor) {
    const struct {
        vl::testing::TinyModelSpec spec;
        const char* tensor;
        float value;
    } cases[] = {
        {vl::tests::tied_spec(), "model.layers.0.input_layernorm.weight", NAN},
        {vl::tests::tied_spec(), "model.layers.1.self_attn.k_norm.weight", -INFINITY},
        {vl::tests::tied_spec(), "model.norm.weight", INFINITY},
        {vl::tests::tied_spec(), "model.layers.1.mlp.down_proj.scales", NAN},
        {vl::tests::tied_spec(), "model.embed_tokens.biases", INFINITY},
        {vl::tests::untied_spec(), "lm_head.scales", -INFINITY},
        {vl::tests::untied_spec(), "model.layers.0.self_attn.o_proj.biases", NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tensor);
        TempDir d;
        velto::llm::testing::write_model(d.path(), c.spec);
        poke(d.path(), c.tensor, c.value, 7);
        try {
            vl::Model::load(d.path());
            ADD_FAILURE() << "loaded";
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.error().code, std::int64_t(vl::RuntimeCode::NotFinite)) << e.what();
            EXPECT_EQ(e.error().description, "Tensor '" + std::string(c.tensor) + "': weights are not finite");
        }
    }
}

// Finite weights whose products overflow: the first step's logits are not
// finite, and the generation ends as an error instead of answering token 0.
TEST_F(TinyModel, LogitsThatAreNotFiniteEndTheGeneration) {
    TempDir d;
    velto::llm::testing::write_model(d.path(), vl::tests::tied_spec());
    poke(d.path(), "model.norm.weight", 3e38f, 0, vl::tests::tied_spec().hidden);
    auto c = std::make_shared<vl::ModelContainer>(
        vl::Model::load(d.path()), std::make_shared<vl::testing::NullTokenizer>(), std::vector<vl::TokenId>{}, 2);
    for (const float temperature : {0.0f, 0.7f}) {
        SCOPED_TRACE(temperature);
        try {
            c->generate(std::vector<vl::TokenId>{5, 9, 3}, {.max_tokens = 4, .temperature = temperature});
            ADD_FAILURE() << "generated";
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.error().code, std::int64_t(vl::RuntimeCode::NotFinite)) << e.what();
        }
    }
}

// Finite weights so huge that every logit comes out equal (the embedding's
// biases at BF16's largest value, which the tied head shares): greedy
// decoding would answer token 0 each step, sampling a uniform draw; the
// generation ends as an error instead, and the load still succeeds.
TEST_F(TinyModel, LogitsThatAreAllEqualEndTheGeneration) {
    const auto spec = vl::tests::tied_spec();
    TempDir d;
    velto::llm::testing::write_model(d.path(), spec);
    std::size_t biases = 0;
    {
        const auto file = velto::tensor::SafetensorsFile::open(d.path() / "model.safetensors");
        biases = file->tensors().at("model.embed_tokens.biases").numel();
    }
    poke(d.path(), "model.embed_tokens.biases", 3.3895314e38f, 0, biases);  // BF16's largest finite value
    auto c = std::make_shared<vl::ModelContainer>(
        vl::Model::load(d.path()), std::make_shared<vl::testing::NullTokenizer>(), std::vector<vl::TokenId>{}, 2);
    for (const float temperature : {0.0f, 0.7f}) {
        SCOPED_TRACE(temperature);
        try {
            const auto out =
                c->generate(std::vector<vl::TokenId>{5, 9, 3}, {.max_tokens = 4, .temperature = temperature});
            ADD_FAILURE() << "generated " << out.tokens.size() << " tokens";
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.error().code, std::int64_t(vl::RuntimeCode::NotFinite)) << e.what();
            EXPECT_EQ(e.error().description, "The model computed logits that are all equal");
        }
    }
    // One logit apart is a choice.
    std::vector<float> logits(1000, 2.0f);
    logits[997] = 2.5f;
    vl::SeededRandom random(1);
    EXPECT_EQ(vl::sample_token(logits, 0.0f, random), 997);
    logits[997] = 2.0f;
    EXPECT_THROW(vl::sample_token(logits, 0.0f, random), PlatformException);
}

// Huge finite weights on every kernel set this CPU has, the portable one
// included: attention scores and gates that overflow (softmax and SiLU meet
// infinities and NaN on the way) and the all-equal folder above; each
// generation ends as the error.
TEST_F(TinyModel, HugeWeightsEndTheGenerationOnEveryKernelSet) {
    const auto spec = vl::tests::tied_spec();
    TempDir overflowing, saturated;
    velto::llm::testing::write_model(overflowing.path(), spec);
    poke(overflowing.path(), "model.layers.0.self_attn.q_norm.weight", 3e38f, 0, 4);
    poke(overflowing.path(), "model.layers.0.mlp.gate_proj.scales", 3e38f, 0, 8);
    poke(overflowing.path(), "model.norm.weight", 3e38f, 0, spec.hidden);
    velto::llm::testing::write_model(saturated.path(), spec);
    std::size_t biases = 0;
    {
        const auto file = velto::tensor::SafetensorsFile::open(saturated.path() / "model.safetensors");
        biases = file->tensors().at("model.embed_tokens.biases").numel();
    }
    poke(saturated.path(), "model.embed_tokens.biases", 3.3895314e38f, 0, biases);
    const vd::KernelTable* sets[4];
    const std::size_t n_sets = vd::available_kernels(sets, 4);
    for (std::size_t s = 0; s < n_sets; ++s) {
        vd::set_kernels(sets[s]);
        SCOPED_TRACE(vt::kernel_name());
        for (const fs::path& folder : {overflowing.path(), saturated.path()}) {
            auto c = std::make_shared<vl::ModelContainer>(
                vl::Model::load(folder), std::make_shared<vl::testing::NullTokenizer>(), std::vector<vl::TokenId>{}, 2);
            for (const float temperature : {0.0f, 0.7f}) {
                SCOPED_TRACE(temperature);
                try {
                    c->generate(std::vector<vl::TokenId>{5, 9, 3}, {.max_tokens = 4, .temperature = temperature});
                    ADD_FAILURE() << "generated";
                } catch (const PlatformException& e) {
                    EXPECT_EQ(e.error().code, std::int64_t(vl::RuntimeCode::NotFinite)) << e.what();
                }
            }
        }
    }
    vd::set_kernels(nullptr);
}

namespace {

// The golden prompt with a run of its tokens repeated, so the answer's tokens
// often occur earlier in the context and get drafted.
std::vector<vl::TokenId> repeating_prompt(const Golden& g) {
    std::vector<vl::TokenId> p = g.prompt;
    for (int i = 0; i < 3; ++i) p.insert(p.end(), g.prompt.begin(), g.prompt.begin() + 12);
    return p;
}

bool same_bits(const float* a, const float* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

}  // namespace

TEST(Drafting, ProposesWhatFollowedTheLatestEarlierOccurrence) {
    using T = std::vector<vl::TokenId>;
    const struct {
        T context;
        std::size_t max;
        T want;
    } cases[] = {
        {{5, 6, 7, 8, 9, 5, 6}, 8, {7, 8, 9, 5, 6}},  // two-token tail, everything after it
        {{5, 6, 7, 8, 9, 5, 6}, 2, {7, 8}},  // at most max
        {{1, 2, 8, 1, 2, 9, 1, 2}, 8, {9, 1, 2}},  // the latest of two occurrences
        {{1, 2, 3, 9, 2, 3, 4, 1, 2, 3}, 3, {9, 2, 3}},  // the longest tail first
        {{7, 1, 2, 3, 8, 2, 3}, 8, {8, 2, 3}},  // "1 2 3" is not a tail; "2 3" at 2 is the latest
        {{4, 3, 9, 3}, 8, {9, 3}},  // one token
        {{1, 2, 3}, 8, {}},  // nothing repeats
        {{1}, 8, {}},
        {{5, 6, 5}, 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(vl::draft_tokens(c.context, c.max), c.want);
}

TEST_F(TinyModel, VerifyingGivesDecodingsRowsAndRollbackACold) {
    // Past 256 positions a lone token's attention splits the cache between threads.
    velto::tensor::ThreadPool pool(3);
    auto model = vl::Model::load(folder("untied"));
    const std::size_t V = model->config().vocab_size;
    std::vector<vl::TokenId> prompt(300);
    for (std::size_t i = 0; i < prompt.size(); ++i) prompt[i] = vl::TokenId((i * 53 + 7) % V);
    std::vector<float> unused(V);
    const std::vector<vl::TokenId> checked{17, 91, 3, 250};

    // Cold: one token at a time.
    auto cold = model->make_cache();
    model->prefill(prompt, cold, unused.data(), pool);
    std::vector<float> stepwise(checked.size() * V);
    for (std::size_t i = 0; i < checked.size(); ++i) model->decode(checked[i], cold, stepwise.data() + i * V, pool);

    auto cache = model->make_cache();
    model->prefill(prompt, cache, unused.data(), pool);
    std::vector<float> rows(checked.size() * V);
    model->verify(checked, cache, rows.data(), pool);
    EXPECT_TRUE(same_bits(rows.data(), stepwise.data(), rows.size()));

    // Keep two of the four, then go on with other tokens: the cache must be a
    // cold run's of the kept tokens (its later positions were the rejected ones').
    cache.truncate(prompt.size() + 2);
    auto fresh = model->make_cache();
    model->prefill(prompt, fresh, unused.data(), pool);
    for (std::size_t i = 0; i < 2; ++i) model->decode(checked[i], fresh, unused.data(), pool);
    std::vector<float> after(2 * V), want(2 * V);
    const std::vector<vl::TokenId> other{44, 45};
    model->verify(other, cache, after.data(), pool);
    for (std::size_t i = 0; i < other.size(); ++i) model->decode(other[i], fresh, want.data() + i * V, pool);
    EXPECT_EQ(cache.tokens(), fresh.tokens());
    EXPECT_TRUE(same_bits(after.data(), want.data(), after.size()));
}

TEST_F(TinyModel, DraftingKeepsTheGreedyTokensAndTheLimits) {
    for (const std::string name : {"tied", "untied"}) {
        SCOPED_TRACE(name);
        const Golden g = golden(name);
        const auto prompt = repeating_prompt(g);
        auto c = container(name);
        const auto plain = c->generate(prompt, {.max_tokens = 96, .temperature = 0.0f, .draft_tokens = 0});
        EXPECT_EQ(plain.drafted_tokens, 0u);
        const auto drafted = c->generate(prompt, {.max_tokens = 96, .temperature = 0.0f, .draft_tokens = 6});
        EXPECT_EQ(drafted.tokens, plain.tokens);
        EXPECT_GT(drafted.drafted_tokens, 0u);
        EXPECT_GT(drafted.accepted_tokens, 0u);
        EXPECT_LT(drafted.accepted_tokens, drafted.drafted_tokens);  // some rejected and rolled back

        // The stop set and the cap end a drafted answer where they end a plain one.
        for (std::size_t cap : {std::size_t(1), std::size_t(2), std::size_t(37)}) {
            const auto capped = c->generate(prompt, {.max_tokens = cap, .temperature = 0.0f, .draft_tokens = 6});
            EXPECT_EQ(capped.tokens, std::vector<vl::TokenId>(plain.tokens.begin(), plain.tokens.begin() + long(cap)));
        }
        const vl::TokenId stop = plain.tokens[40];
        const auto first_stop = std::find(plain.tokens.begin(), plain.tokens.end(), stop);
        auto stopping = container(name, {stop});
        const auto stopped = stopping->generate(prompt, {.max_tokens = 96, .temperature = 0.0f, .draft_tokens = 6});
        EXPECT_EQ(stopped.tokens, std::vector<vl::TokenId>(plain.tokens.begin(), first_stop));
        EXPECT_TRUE(stopped.stopped);
    }
}

TEST_F(TinyModel, DraftingOnAndOffGiveTheSameGreedyTokensOnEveryKernelSet) {
    const vd::KernelTable* sets[4];
    const std::size_t n_sets = vd::available_kernels(sets, 4);
    for (std::size_t s = 0; s < n_sets; ++s) {
        vd::set_kernels(sets[s]);
        SCOPED_TRACE(vt::kernel_name());
        std::size_t kept_samples = 0;  // drafts kept while sampling: the random models keep few
        for (const std::string name : {"tied", "untied"}) {
            SCOPED_TRACE(name);
            const Golden g = golden(name);
            const auto prompt = repeating_prompt(g);
            auto c = container(name);
            const auto plain = c->generate(prompt, {.max_tokens = 64, .temperature = 0.0f, .draft_tokens = 0});
            vl::SeededRandom seed(9);
            const auto sampled = c->generate(prompt, {.max_tokens = 64, .temperature = 0.5f, .draft_tokens = 0}, &seed);
            for (const std::size_t drafts : {std::size_t(1), std::size_t(2), vl::kMostDrafts}) {
                SCOPED_TRACE(drafts);
                const auto drafted =
                    c->generate(prompt, {.max_tokens = 64, .temperature = 0.0f, .draft_tokens = drafts});
                EXPECT_EQ(drafted.tokens, plain.tokens);
                EXPECT_GT(drafted.accepted_tokens, 0u);
                // Sampling too: the same seed, the same answer, drafts or not.
                vl::SeededRandom same(9);
                const auto drafted_sample =
                    c->generate(prompt, {.max_tokens = 64, .temperature = 0.5f, .draft_tokens = drafts}, &same);
                EXPECT_EQ(drafted_sample.tokens, sampled.tokens);
                EXPECT_GT(drafted_sample.drafted_tokens, 0u);
                kept_samples += drafted_sample.accepted_tokens;
            }
            // What the container picks from its own measurements drafts at
            // most that many a pass, and changes no token either.
            const std::size_t chosen = c->default_drafts();
            EXPECT_LE(chosen, vl::kMostDrafts);
            const auto by_default = c->generate(prompt, {.max_tokens = 64, .temperature = 0.0f});
            EXPECT_EQ(by_default.tokens, plain.tokens);
            const std::size_t passes = by_default.tokens.size() - by_default.accepted_tokens;
            EXPECT_LE(by_default.drafted_tokens, chosen * passes);
        }
        EXPECT_GT(kept_samples, 0u);
    }
    vd::set_kernels(nullptr);
}

TEST(Drafting, DraftsWhatYieldsTheMostTokensForTheMeasuredCosts) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> seconds;  // a pass checking 0, 1, 2 … drafts
        double acceptance;
        std::size_t drafts;
    };
    // With acceptance 0.65 a pass yields 1, 1.65, 2.0725, 2.347, 2.526 tokens for 0 … 4 drafts.
    const Case cases[] = {
        {{}, 0.65, 0},
        {{1.0}, 0.65, 0},
        {{1.0, 1.1, 1.2, 1.3, 1.4}, 0.65, 3},  // 1.805 tokens a second against 1.804 for four
        {{1.0, 1.1, 1.2, 1.3, 1.2}, 0.65, 4},
        {{1.0, 2.0, 3.0, 4.0, 5.0}, 0.65, 0},  // each token costs a whole pass: drafts only slow it down
        {{1.0, 1.5, 2.2}, 0.65, 1},  // 1.1 for one draft, 0.94 for two
        {{1.0, 1.01}, 0.0, 0},  // nothing is ever kept
        {{1.0, 1.9, 2.9, 4.1}, 1.0, 1},  // everything kept: 1.053, 1.034, 0.976
        {{1.0, 2.0}, 1.0, 0},  // a tie: the fewest
        {{2.0, 3.0, 3.5}, 0.65, 2},  // only the ratios count
        {{1.0, nan, 0.5}, 0.65, 0},  // from a cost that is no number on, none is considered
        {{1.0, 1.05, -1.0, 0.1}, 0.65, 1},
        {{1.0, 1.05, inf, 1.1}, 0.65, 1},
        {{0.0, 1.0}, 0.65, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.seconds) + " at " + std::to_string(c.acceptance));
        EXPECT_EQ(vl::drafts_that_pay(c.seconds, c.acceptance), c.drafts);
    }
}

TEST_F(TinyModel, DraftingCancelsBetweenPasses) {
    const Golden g = golden("tied");
    auto c = container("tied");
    vl::Cancellation cancel;
    std::size_t seen = 0;
    EXPECT_THROW(
        c->generate(repeating_prompt(g), {.max_tokens = 96, .temperature = 0.0f, .draft_tokens = 8}, nullptr, &cancel,
                    [&](vl::TokenId) {
                        if (++seen == 3) cancel.cancel();
                    }),
        PlatformException);
    EXPECT_LE(seen, 3u + 8u);  // at most the pass that was running
}

TEST_F(TinyModel, DraftedSamplingHasPlainSamplingsDistribution) {
    // The first two tokens at temperature 0.3 over many seeded runs, against
    // the exact probabilities p(t1) p(t2 | t1) of plain sampling (chi-square).
    constexpr float temperature = 0.3f;
    constexpr std::size_t runs = 4000;
    const Golden g = golden("untied");
    // Led by the prompt's last two tokens and the model's likely answer, so
    // the second token's draft is often the likely one: [a, b, t1, t2] + body
    // with a, b the body's end and t1, t2 the greedy answer (a fixed point).
    const std::vector<vl::TokenId> body = repeating_prompt(g);
    std::vector<vl::TokenId> prompt;
    std::vector<vl::TokenId> lead{body.end()[-2], body.end()[-1], 0, 0};
    for (int round = 0; round < 6; ++round) {
        prompt = lead;
        prompt.insert(prompt.end(), body.begin(), body.end());
        const auto greedy = container("untied")->generate(prompt, {.max_tokens = 2, .temperature = 0.0f}).tokens;
        const std::vector<vl::TokenId> next{body.end()[-2], body.end()[-1], greedy[0], greedy[1]};
        if (next == lead) break;
        lead = next;
    }
    velto::tensor::ThreadPool pool(3);
    auto model = vl::Model::load(folder("untied"));
    const std::size_t V = model->config().vocab_size;
    const auto softmax = [&](const std::vector<float>& logits) {
        std::vector<double> p(V);
        const float mx = *std::max_element(logits.begin(), logits.end());
        double sum = 0.0;
        for (std::size_t i = 0; i < V; ++i) sum += p[i] = std::exp((double(logits[i]) - mx) / temperature);
        for (double& v : p) v /= sum;
        return p;
    };
    std::vector<float> logits(V);
    auto cache = model->make_cache();
    model->prefill(prompt, cache, logits.data(), pool);
    const std::vector<double> first = softmax(logits);
    std::map<std::pair<int, int>, double> expected;
    for (std::size_t t1 = 0; t1 < V; ++t1) {
        if (first[t1] * runs < 0.5) continue;
        cache.truncate(prompt.size());
        model->decode(vl::TokenId(t1), cache, logits.data(), pool);
        const std::vector<double> second = softmax(logits);
        for (std::size_t t2 = 0; t2 < V; ++t2) expected[{int(t1), int(t2)}] = first[t1] * second[t2] * runs;
    }

    auto c = container("untied");
    vl::SeededRandom random(2024);
    std::map<std::pair<int, int>, double> seen;
    std::size_t drafted = 0, accepted = 0;
    for (std::size_t i = 0; i < runs; ++i) {
        const auto r = c->generate(prompt, {.max_tokens = 3, .temperature = temperature, .draft_tokens = 4}, &random);
        ASSERT_GE(r.tokens.size(), 2u);
        ++seen[{r.tokens[0], r.tokens[1]}];
        drafted += r.drafted_tokens;
        accepted += r.accepted_tokens;
    }
    EXPECT_GT(accepted, runs / 20);
    EXPECT_LT(accepted, drafted);

    // Bins of at least 5 expected runs; the rest together in one.
    double chi2 = 0.0, rest_expected = runs, rest_seen = runs;
    std::size_t bins = 0;
    for (const auto& [pair, e] : expected) {
        if (e < 5.0) continue;
        const double o = seen.count(pair) ? seen[pair] : 0.0;
        chi2 += (o - e) * (o - e) / e;
        rest_expected -= e;
        rest_seen -= o;
        ++bins;
    }
    if (rest_expected >= 5.0) {
        chi2 += (rest_seen - rest_expected) * (rest_seen - rest_expected) / rest_expected;
        ++bins;
    }
    ASSERT_GE(bins, 5u);
    // The 0.1 % critical value (Wilson–Hilferty).
    const double k = double(bins - 1), z = 3.09;
    const double critical = k * std::pow(1.0 - 2.0 / (9.0 * k) + z * std::sqrt(2.0 / (9.0 * k)), 3.0);
    EXPECT_LT(chi2, critical) << bins << " bins, " << accepted << " of " << drafted << " drafts kept";
}

TEST_F(TinyModel, AWarmedPrefixServesTheFirstGeneration) {
    const Golden g = golden("tied");
    const std::span<const vl::TokenId> prompt(g.prompt);
    const vl::GenerateParameters p{.max_tokens = 12, .temperature = 0.0f};
    const auto cold = container("tied")->generate(prompt, p);

    auto c = container("tied");
    // A system prompt shared with the first prompt, then a different ending.
    std::vector<vl::TokenId> system(prompt.begin(), prompt.begin() + 10);
    system.push_back(3);
    EXPECT_EQ(c->warm(system), system.size());
    EXPECT_EQ(c->warm(system), system.size());  // already there
    const auto first = c->generate(prompt, p);
    EXPECT_EQ(first.reused_prompt_tokens, 10u);
    EXPECT_EQ(first.tokens, cold.tokens);

    // Another system prompt replaces the kept one from where they differ.
    std::vector<vl::TokenId> other(prompt.begin(), prompt.begin() + 4);
    other.insert(other.end(), {9, 9, 9});
    EXPECT_EQ(c->warm(other), other.size());
    EXPECT_EQ(c->generate(prompt, p).reused_prompt_tokens, 4u);

    vl::Cancellation cancel;
    cancel.cancel();
    EXPECT_THROW(c->warm(system, &cancel), PlatformException);
}

// Relative RMS of the last prompt row's logits against the float prefill,
// pooled over the golden prompt and a few random ones, with the byte
// rounding `how` (the default when it is unset).
double byte_prefill_error(const vl::Model& model, std::optional<vt::ByteRounding> how, velto::tensor::ThreadPool& pool,
                          std::span<const vl::TokenId> golden_prompt) {
    const std::size_t V = model.config().vocab_size;
    std::mt19937 rng(5);
    double diff = 0, ref = 0;
    for (int p = 0; p < 8; ++p) {
        std::vector<vl::TokenId> prompt(golden_prompt.begin(), golden_prompt.end());
        if (p > 0) {
            prompt.resize(20 + rng() % 60);
            for (auto& t : prompt) t = vl::TokenId(rng() % V);
        }
        std::vector<float> logits[2];
        for (int a = 0; a < 2; ++a) {
            auto cache = model.make_cache();
            logits[a].resize(V);
            if (a == 1 && how) vt::set_byte_rounding(*how);
            model.prefill(prompt, cache, logits[a].data(), pool, a ? vt::Activations::bytes : vt::Activations::exact);
            vt::set_byte_rounding();
        }
        for (std::size_t i = 0; i < V; ++i) {
            diff += double(logits[1][i] - logits[0][i]) * (logits[1][i] - logits[0][i]);
            ref += double(logits[0][i]) * logits[0][i];
        }
    }
    return std::sqrt(diff / ref);
}

TEST_F(TinyModel, BytePrefillStaysCloseToTheFloatPrefill) {
    // Prefill rounds each activation to 8 bits with one scale per 32 columns
    // and meets the biases with the sums of the rounded values, as the common
    // int8 scheme (the yardstick) does: on these random models its logits are
    // about 1.9 % off the float prefill's (RMS; bound 2.5 %), where one scale
    // per 64 columns against the exact sums, the former default, was 4.3 %
    // off. The logits stay within 4 % of the largest and the greedy answer is
    // the same. Every kernel set with byte products runs (elsewhere both runs
    // are the same products).
    velto::tensor::ThreadPool pool(3);
    const vd::KernelTable* sets[8];
    const std::size_t n_sets = vd::available_kernels(sets, 8);
    std::size_t checked = 0;
    for (std::size_t s = 0; s < n_sets; ++s) {
        vd::set_kernels(sets[s]);
        if (!vt::byte_products_name()) continue;
        SCOPED_TRACE(vt::kernel_name());
        ++checked;
        for (const std::string name : {"tied", "untied"}) {
            SCOPED_TRACE(name);
            const Golden g = golden(name);
            auto model = vl::Model::load(folder(name));
            const std::size_t V = model->config().vocab_size;
            const double now = byte_prefill_error(*model, std::nullopt, pool, g.prompt);
            const double yardstick = byte_prefill_error(*model, vt::ByteRounding{32, true}, pool, g.prompt);
            const double former = byte_prefill_error(*model, vt::ByteRounding{64, false}, pool, g.prompt);
            EXPECT_LT(now, 2.5e-2);
            EXPECT_LE(now, yardstick);
            EXPECT_LT(yardstick, 2.5e-2);
            EXPECT_GT(former, 2.5e-2);
            std::vector<vl::TokenId> answers[2];
            std::vector<float> first[2];
            for (const auto activations : {vt::Activations::exact, vt::Activations::bytes}) {
                const int a = activations == vt::Activations::bytes;
                auto cache = model->make_cache();
                std::vector<float> logits(V);
                model->prefill(g.prompt, cache, logits.data(), pool, activations);
                first[a] = logits;
                for (int step = 0; step < 24; ++step) {
                    answers[a].push_back(vl::TokenId(std::max_element(logits.begin(), logits.end()) - logits.begin()));
                    model->decode(answers[a].back(), cache, logits.data(), pool);
                }
            }
            expect_close(first[1], first[0], 4e-2f);
            EXPECT_EQ(answers[1], answers[0]);
        }
    }
    vd::set_kernels(nullptr);
    if (checked == 0) GTEST_SKIP() << "no kernel set here multiplies bytes";
}
