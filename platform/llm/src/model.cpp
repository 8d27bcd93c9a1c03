#include "velto/llm/model.h"

#include "velto/platform/error.h"
#include "velto/tensor/ops.h"
#include "velto/tensor/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include <sys/mman.h>
#include <unistd.h>

namespace velto::llm {

namespace pe = velto::platform;
namespace vt = velto::tensor;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(RuntimeCode code, const std::string& what) {
    pe::raise(pe::make_error(pe::domain::runtime, std::int64_t(code), what));
}

std::size_t positive(const nlohmann::json& j, const char* key, bool required = true, std::size_t fallback = 0) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        if (required) fail(RuntimeCode::InvalidConfig, std::string("config.json has no ") + key);
        return fallback;
    }
    if (!it->is_number_integer() || it->get<std::int64_t>() <= 0 || it->get<std::int64_t>() > (std::int64_t(1) << 32)) {
        fail(RuntimeCode::InvalidConfig, std::string("config.json: ") + key + " is not a positive integer");
    }
    return it->get<std::size_t>();
}

// Sizes no machine holds: a product past this would wrap in the arithmetic
// that later uses it (activations, weights, the cache).
constexpr std::size_t max_bytes = std::size_t(1) << 48;

// factors multiplied with every step checked; a config error naming `what`
// when the product passes max_bytes.
std::size_t checked_product(std::initializer_list<std::size_t> factors, const std::string& what) {
    std::size_t p = 1;
    for (const std::size_t f : factors) {
        if (__builtin_mul_overflow(p, f, &p) || p > max_bytes)
            fail(RuntimeCode::InvalidConfig, "config.json: the " + what + " is too large");
    }
    return p;
}

// A finite number in [low, high] (JSON numbers past double's range read as infinite).
double number_in(const nlohmann::json& v, double low, double high, const char* key) {
    if (!v.is_number() || !(v.get<double>() >= low && v.get<double>() <= high))
        fail(RuntimeCode::InvalidConfig, std::string("config.json: bad ") + key);
    return v.get<double>();
}

std::optional<Quantization> parse_quant(const nlohmann::json& q, const std::string& where) {
    if (q.is_boolean() && !q.get<bool>()) return std::nullopt;
    if (!q.is_object()) fail(RuntimeCode::InvalidConfig, "config.json: " + where + " is not an object");
    Quantization out;
    out.group_size = positive(q, "group_size", false, 64);
    out.bits = positive(q, "bits", false, 4);
    if (auto m = q.find("mode"); m != q.end() && !(m->is_string() && m->get<std::string>() == "affine")) {
        fail(RuntimeCode::UnsupportedModel, "config.json: quantisation mode other than affine is not supported");
    }
    return out;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        const int err = errno;
        pe::raise(pe::posix_error(err ? err : ENOENT, "Cannot read '" + p.string() + "'"));
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// NaN or infinity in a weight spreads to every logit, which then all tie.
[[noreturn]] void fail_not_finite(const vt::TensorView& t) {
    fail(RuntimeCode::NotFinite, "Tensor '" + t.name + "': weights are not finite");
}

std::vector<float> to_f32(const vt::TensorView& t, std::size_t n) {
    if (t.dtype == vt::DType::U32 || t.rank() != 1 || std::size_t(t.dim(0)) != n) {
        fail(RuntimeCode::UnsupportedModel, "Tensor '" + t.name + "' should be a float vector of " + std::to_string(n));
    }
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = vt::load_float(t.dtype, t.data, i);
    if (!std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); })) fail_not_finite(t);
    return out;
}

}  // namespace

ModelConfig ModelConfig::parse(const std::string& text) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) fail(RuntimeCode::InvalidConfig, "config.json is not valid JSON");
    if (!j.is_object()) fail(RuntimeCode::InvalidConfig, "config.json is not a JSON object");
    ModelConfig c;
    if (auto t = j.find("model_type"); t != j.end() && t->is_string()) c.model_type = t->get<std::string>();
    if (c.model_type != "qwen3")
        fail(RuntimeCode::UnsupportedModel, "Model type '" + c.model_type + "' is not supported");
    c.hidden_size = positive(j, "hidden_size");
    c.num_layers = positive(j, "num_hidden_layers");
    c.intermediate_size = positive(j, "intermediate_size");
    c.num_heads = positive(j, "num_attention_heads");
    c.num_kv_heads = positive(j, "num_key_value_heads", false, c.num_heads);
    c.head_dim = positive(j, "head_dim", false, c.hidden_size / c.num_heads);
    c.vocab_size = positive(j, "vocab_size");
    c.max_position_embeddings = positive(j, "max_position_embeddings", false, 40960);
    // Both become floats: outside float's range the conversion is undefined.
    if (auto t = j.find("rope_theta"); t != j.end() && !t->is_null()) {
        c.rope_theta = float(number_in(*t, std::nextafter(1.0, 2.0), std::numeric_limits<float>::max(), "rope_theta"));
    }
    if (auto t = j.find("rms_norm_eps"); t != j.end() && !t->is_null()) {
        c.rms_norm_eps = float(number_in(*t, std::numeric_limits<float>::min(), 1.0, "rms_norm_eps"));
    }
    if (auto t = j.find("rope_scaling"); t != j.end() && !t->is_null()) {
        fail(RuntimeCode::UnsupportedModel, "config.json: rope_scaling is not supported");
    }
    if (auto t = j.find("tie_word_embeddings"); t != j.end() && t->is_boolean()) c.tie_word_embeddings = t->get<bool>();
    if (c.num_heads % c.num_kv_heads != 0 || c.head_dim == 0 || c.head_dim % 2 != 0) {
        fail(RuntimeCode::InvalidConfig, "config.json: head counts or head_dim are inconsistent");
    }
    // Every product the runtime forms from the dimensions, in bytes of floats.
    // (A batch's activations, 512 rows of at most 2^32, stay far below the limit.)
    constexpr std::size_t f32 = sizeof(float), growth = 2;
    const std::size_t query = checked_product({c.num_heads, c.head_dim}, "query width");
    checked_product({query, c.hidden_size, f32}, "attention projection");
    checked_product({c.vocab_size, c.hidden_size, f32}, "embedding");
    checked_product({c.intermediate_size, c.hidden_size, f32}, "feed-forward projection");
    checked_product({c.num_layers, 2, c.num_kv_heads, c.head_dim, c.max_position_embeddings, f32, growth},
                    "key/value cache");
    if (auto e = j.find("eos_token_id"); e != j.end()) {
        for (const auto& v : e->is_array() ? *e : nlohmann::json::array({*e})) {
            if (!v.is_number_integer()) continue;
            constexpr auto top = std::numeric_limits<TokenId>::max();
            const bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= std::uint64_t(top)
                                                     : v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= top;
            if (!fits) fail(RuntimeCode::InvalidConfig, "config.json: eos_token_id is not a token id");
            c.eos_token_ids.push_back(v.get<TokenId>());
        }
    }
    if (auto q = j.find("quantization"); q != j.end() && !q->is_null()) {
        c.quantization = parse_quant(*q, "quantization");
        if (!c.quantization) fail(RuntimeCode::InvalidConfig, "config.json: quantization is false");
        for (auto it = q->begin(); it != q->end(); ++it) {
            if (it.value().is_object() || it.value().is_boolean()) {
                c.quantization_overrides.emplace_back(it.key(), parse_quant(it.value(), "quantization." + it.key()));
            }
        }
    }
    return c;
}

void KvCache::truncate(std::size_t length) {
    if (length < tokens_.size()) tokens_.resize(length);
}

void KvCache::reserve(std::size_t positions) {
    if (positions > capacity_) grow(positions);
}

std::size_t KvCache::bytes_per_position() const {
    return (k_.size() + v_.size()) * heads_ * (head_dim_ * sizeof(std::int16_t) + sizeof(float));
}

void KvCache::grow(std::size_t positions) {
    // Every buffer first, so a failed allocation leaves the cache as it was.
    // They stay uninitialised: pages are mapped only as positions are reached.
    std::vector<Side> fresh(k_.size() + v_.size());
    for (auto& b : fresh) {
        b.codes.reset(new std::int16_t[heads_ * positions * head_dim_]);
        b.scales.reset(new float[heads_ * positions]);
    }
    const std::size_t keep = tokens_.size(), old = capacity_;
    auto next = fresh.begin();
    for (auto* side : {&k_, &v_}) {
        for (auto& l : *side) std::swap(l, *next++);
    }
    // fresh holds the old buffers now, keys then values.
    capacity_ = positions;
    mapped_ = 0;
    map_positions(0, keep);
    next = fresh.begin();
    for (auto* side : {&k_, &v_}) {
        for (auto& l : *side) {
            const Side& from = *next++;
            for (std::size_t j = 0; from.codes && j < heads_; ++j) {
                std::copy_n(from.codes.get() + j * old * head_dim_, keep * head_dim_,
                            l.codes.get() + j * positions * head_dim_);
                std::copy_n(from.scales.get() + j * old, keep, l.scales.get() + j * positions);
            }
        }
    }
}

void KvCache::prepare(std::size_t end) {
    constexpr std::size_t ahead = 64;  // positions mapped in one go: a few hundred kB of pages per layer
    if (end > mapped_) map_positions(mapped_, std::min(capacity_, std::max(end, mapped_ + ahead)));
}

namespace {

// Maps the pages holding n values at `at`, each of them partly the buffer's own.
template <class T>
void map_pages(const T* at, std::size_t n) {
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t first = from & ~(page - 1), end = (from + n * sizeof(T) + page - 1) & ~(page - 1);
    // Best effort: without it (before Linux 5.14) the pages fault in as they are written.
    (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

}  // namespace

void KvCache::map_positions(std::size_t from, std::size_t to) {
    if (to <= from) return;
    for (auto* side : {&k_, &v_}) {
        for (auto& l : *side) {
            for (std::size_t j = 0; j < heads_; ++j) {
                map_pages(l.codes.get() + (j * capacity_ + from) * head_dim_, (to - from) * head_dim_);
                map_pages(l.scales.get() + j * capacity_ + from, to - from);
            }
        }
    }
    mapped_ = std::max(mapped_, to);
}

KvCache Model::make_cache() const {
    KvCache c;
    c.heads_ = config_.num_kv_heads;
    c.head_dim_ = config_.head_dim;
    c.k_.resize(config_.num_layers);
    c.v_.resize(config_.num_layers);
    return c;
}

std::shared_ptr<Model> Model::load(const fs::path& folder) {
    std::shared_ptr<Model> m(new Model());
    m->config_ = ModelConfig::parse(read_text(folder / "config.json"));
    const ModelConfig& c = m->config_;

    std::vector<fs::path> paths;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("model", 0) == 0 && e.path().extension() == ".safetensors") paths.push_back(e.path());
    }
    if (paths.empty()) fail(RuntimeCode::MissingWeights, "No model*.safetensors file in '" + folder.string() + "'");
    std::sort(paths.begin(), paths.end());
    std::map<std::string, const vt::TensorView*, std::less<>> tensors;
    for (const auto& p : paths) {
        m->files_.push_back(vt::SafetensorsFile::open(p, vt::SafetensorsFile::Residency::huge_pages));
        for (const auto& [name, view] : m->files_.back()->tensors()) {
            if (!tensors.emplace(name, &view).second) {
                fail(RuntimeCode::UnsupportedModel, "Tensor '" + name + "' appears in more than one weights file");
            }
        }
    }
    auto get = [&](const std::string& name) -> const vt::TensorView& {
        auto it = tensors.find(name);
        if (it == tensors.end()) fail(RuntimeCode::MissingWeights, "Tensor '" + name + "' is missing from the model");
        return *it->second;
    };
    std::vector<const vt::TensorView*> floats;  // checked for finite values at the end
    auto finite = [&](const vt::TensorView& t) -> const vt::TensorView& {
        floats.push_back(&t);
        return t;
    };
    auto linear = [&](const std::string& path, std::size_t rows, std::size_t cols) {
        std::optional<Quantization> q = c.quantization;
        bool quantized = tensors.count(path + ".scales") != 0;
        for (const auto& [key, ov] : c.quantization_overrides) {
            if (key == path) {
                q = ov;
                quantized = ov.has_value();
            }
        }
        Linear l;
        const std::string where = "Tensor '" + path + ".weight'";
        if (quantized) {
            if (!q) fail(RuntimeCode::InvalidConfig, where + " is quantised but config.json has no quantization");
            l.quantized = true;
            l.q = vt::QuantizedMatrix::from(get(path + ".weight"), finite(get(path + ".scales")),
                                            finite(get(path + ".biases")), q->group_size, q->bits);
        } else {
            l.d = vt::DenseMatrix::from(finite(get(path + ".weight")));
        }
        if (l.rows() != rows || l.cols() != cols) {
            fail(RuntimeCode::UnsupportedModel, where + " has shape [" + std::to_string(l.rows()) + ", " +
                                                    std::to_string(l.cols()) + "], expected [" + std::to_string(rows) +
                                                    ", " + std::to_string(cols) + "]");
        }
        return l;
    };

    const std::size_t H = c.hidden_size, D = c.head_dim;
    m->embed_ = linear("model.embed_tokens", c.vocab_size, H);
    m->lm_head_ = c.tie_word_embeddings ? m->embed_ : linear("lm_head", c.vocab_size, H);
    for (std::size_t i = 0; i < c.num_layers; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        Layer l;
        l.input_norm = to_f32(get(p + "input_layernorm.weight"), H);
        l.post_norm = to_f32(get(p + "post_attention_layernorm.weight"), H);
        l.q_norm = to_f32(get(p + "self_attn.q_norm.weight"), D);
        l.k_norm = to_f32(get(p + "self_attn.k_norm.weight"), D);
        l.q = linear(p + "self_attn.q_proj", c.num_heads * D, H);
        l.k = linear(p + "self_attn.k_proj", c.num_kv_heads * D, H);
        l.v = linear(p + "self_attn.v_proj", c.num_kv_heads * D, H);
        l.o = linear(p + "self_attn.o_proj", H, c.num_heads * D);
        l.gate = linear(p + "mlp.gate_proj", c.intermediate_size, H);
        l.up = linear(p + "mlp.up_proj", c.intermediate_size, H);
        l.down = linear(p + "mlp.down_proj", H, c.intermediate_size);
        m->layers_.push_back(std::move(l));
    }
    m->final_norm_ = to_f32(get("model.norm.weight"), H);
    // In parallel: for the 1.7B model's 108 MB of scales and biases a few milliseconds, not tens.
    vt::ThreadPool pool(std::min<std::size_t>(8, vt::usable_cpus()));
    if (const vt::TensorView* bad = vt::first_not_finite(floats, pool)) fail_not_finite(*bad);
    return m;
}

void Model::embed(TokenId token, float* out) const {
    if (token < 0 || std::size_t(token) >= config_.vocab_size) {
        fail(RuntimeCode::UnsupportedModel, "Token id " + std::to_string(token) + " is outside the vocabulary");
    }
    const std::size_t r = std::size_t(token);
    if (embed_.quantized) {
        embed_.q.dequantize_row(r, out);
    } else {
        for (std::size_t i = 0; i < embed_.d.cols; ++i)
            out[i] = vt::load_float(embed_.d.dtype, embed_.d.data, r * embed_.d.stride + i);
    }
}

namespace {

// How a pass multiplies: a prompt batch's matrix products reading the batch
// as `activations` says, or the one-token products row by row.
struct Products {
    bool batched;
    vt::Activations activations;
};

// y[t] = x[t] · Wᵀ for `rows` rows (rows of y w.rows() apart).
void apply(const Model::Linear& w, const float* x, std::size_t rows, float* y, Products how, vt::ThreadPool& pool) {
    if (how.batched) {
        if (w.quantized) vt::matmul(w.q, x, rows, w.cols(), y, w.rows(), pool, how.activations);
        else vt::matmul(w.d, x, rows, w.cols(), y, w.rows(), pool);
    } else if (w.quantized) {
        const vt::QuantizedMatrix* ws[1] = {&w.q};
        float* ys[1] = {y};
        vt::matvec_rows(ws, x, rows, w.cols(), ys, pool);
    } else {
        for (std::size_t t = 0; t < rows; ++t) vt::matvec(w.d, x + t * w.cols(), y + t * w.rows(), pool);
    }
}

// Several matrices over one input (one parallel pass when they allow it).
void apply_many(std::initializer_list<std::pair<const Model::Linear*, float*>> jobs, const float* x, std::size_t rows,
                Products how, vt::ThreadPool& pool) {
    bool fuse = true;
    for (const auto& [w, y] : jobs) fuse = fuse && w->quantized && w->q.group_size == jobs.begin()->first->q.group_size;
    if (fuse) {
        const vt::QuantizedMatrix* ws[4];
        float* ys[4];
        std::size_t n = 0;
        for (const auto& [w, y] : jobs) {
            ws[n] = &w->q;
            ys[n++] = y;
        }
        const std::span<const vt::QuantizedMatrix* const> wspan(ws, n);
        const std::span<float* const> yspan(ys, n);
        if (how.batched) vt::matmul(wspan, x, rows, jobs.begin()->first->cols(), yspan, pool, how.activations);
        else vt::matvec_rows(wspan, x, rows, jobs.begin()->first->cols(), yspan, pool);
        return;
    }
    for (const auto& [w, y] : jobs) apply(*w, x, rows, y, how, pool);
}

}  // namespace

void Model::prefill(std::span<const TokenId> tokens, KvCache& cache, float* logits, vt::ThreadPool& pool,
                    vt::Activations activations) const {
    // Batches bound the activation memory; rows are independent of the batch.
    constexpr std::size_t batch = 512;
    for (std::size_t i = 0; i < tokens.size(); i += batch) {
        const auto part = tokens.subspan(i, std::min(batch, tokens.size() - i));
        forward(part, cache, i + part.size() == tokens.size() ? logits : nullptr, Pass::prompt, activations, pool);
    }
}

void Model::decode(TokenId token, KvCache& cache, float* logits, vt::ThreadPool& pool) const {
    forward(std::span<const TokenId>(&token, 1), cache, logits, Pass::steps, vt::Activations::exact, pool);
}

void Model::verify(std::span<const TokenId> tokens, KvCache& cache, float* logits, vt::ThreadPool& pool) const {
    forward(tokens, cache, logits, Pass::steps, vt::Activations::exact, pool);
}

std::vector<double> Model::step_seconds(std::size_t max_tokens, vt::ThreadPool& pool) const {
    // Several times the last-level cache of a laptop or a desktop, so the
    // passes read the weights from memory as a whole step does.
    constexpr std::size_t kBytes = std::size_t(64) << 20;
    std::vector<const vt::QuantizedMatrix*> ws;
    std::size_t bytes = 0;
    for (const Layer& l : layers_) {
        for (const Linear* w : {&l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down}) {
            if (!w->quantized) continue;
            ws.push_back(&w->q);
            bytes += w->q.rows * w->q.cols / 2;
        }
        if (bytes >= kBytes) break;
    }
    return vt::weight_pass_seconds(ws, max_tokens, pool);
}

void Model::forward(std::span<const TokenId> tokens, KvCache& cache, float* logits, Pass pass,
                    vt::Activations activations, vt::ThreadPool& pool) const {
    const bool batched = pass == Pass::prompt;
    const Products how{batched, activations};
    const ModelConfig& c = config_;
    const std::size_t L = tokens.size();
    if (L == 0) return;
    const std::size_t p0 = cache.length();
    if (p0 + L > c.max_position_embeddings) {
        fail(RuntimeCode::ContextFull, "The prompt and answer exceed the model's context of " +
                                           std::to_string(c.max_position_embeddings) + " tokens");
    }
    const std::size_t H = c.hidden_size, D = c.head_dim, NQ = c.num_heads, NKV = c.num_kv_heads;
    const std::size_t QW = NQ * D, KW = NKV * D, I = c.intermediate_size, half = D / 2;

    // Steps reuse their thread's buffers: no allocation and no fresh pages a token.
    thread_local std::vector<float> step_buffer;
    std::vector<float> prompt_buffer;
    std::vector<float>& buffer = batched ? prompt_buffer : step_buffer;
    const std::size_t widths[] = {H, H, QW, KW, KW, QW, I, I, half, half};
    std::size_t total = 0;
    for (const std::size_t w : widths) total += L * w;
    if (buffer.size() < total) buffer.resize(total);
    float* parts[std::size(widths)];
    for (std::size_t i = 0, at = 0; i < std::size(widths); at += L * widths[i++]) parts[i] = buffer.data() + at;
    float *h = parts[0], *x = parts[1], *q = parts[2], *k = parts[3], *v = parts[4], *att = parts[5], *g = parts[6],
          *u = parts[7], *cs = parts[8], *sn = parts[9];
    for (std::size_t t = 0; t < L; ++t) {
        embed(tokens[t], h + t * H);
        vt::rope_angles(p0 + t, D, c.rope_theta, cs + t * half, sn + t * half);
    }
    if (p0 + L > cache.capacity_) cache.grow(std::max(p0 + L, cache.capacity_ + cache.capacity_ / 2));
    cache.prepare(p0 + L);
    const std::size_t C = cache.capacity_;
    const vt::AttentionShape shape{NQ, NKV, D, C * D, D};
    // Row-wise steps run in parallel for batches; one token's in chunks of
    // `grain` rows (n: too small to share out).
    auto rows = [&](std::size_t n, std::size_t grain, auto&& fn) {
        pool.parallel_for(n, batched ? 1 : grain, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) fn(i);
        });
    };

    for (std::size_t li = 0; li < c.num_layers; ++li) {
        const Layer& ly = layers_[li];
        rows(L, L, [&](std::size_t t) { vt::rms_norm(x + t * H, h + t * H, ly.input_norm.data(), H, c.rms_norm_eps); });
        apply_many({{&ly.q, q}, {&ly.k, k}, {&ly.v, v}}, x, L, how, pool);
        const vt::KvCodes keys{cache.k_[li].codes.get(), cache.k_[li].scales.get()};
        const vt::KvCodes values{cache.v_[li].codes.get(), cache.v_[li].scales.get()};
        if (batched) {
            // A token's per-head norms and rotations are worth sharing out.
            rows(L * (NQ + NKV), 4, [&](std::size_t i) {
                const std::size_t t = i / (NQ + NKV), hd = i % (NQ + NKV);
                const float* cst = cs + t * half;
                const float* snt = sn + t * half;
                if (hd < NQ) {
                    float* qh = q + t * QW + hd * D;
                    vt::rms_norm(qh, qh, ly.q_norm.data(), D, c.rms_norm_eps);
                    vt::apply_rope(qh, D, cst, snt);
                } else {
                    // Into the cache's codes as the steps write theirs.
                    const std::size_t j = hd - NQ, at = j * C + p0 + t;
                    float* kh = k + t * KW + j * D;
                    vt::rms_norm(kh, kh, ly.k_norm.data(), D, c.rms_norm_eps);
                    vt::apply_rope(kh, D, cst, snt);
                    keys.scales[at] = vt::quantize_kv(kh, D, keys.codes + at * D);
                    values.scales[at] = vt::quantize_kv(v + t * KW + j * D, D, values.codes + at * D);
                }
            });
            vt::attention(q, L, p0, keys, values, shape, att, pool);
        } else {
            const vt::HeadNorms norms{ly.q_norm.data(), ly.k_norm.data(), c.rms_norm_eps, cs, sn};
            vt::attention_step(q, k, v, L, p0, keys, values, shape, norms, att, pool);
        }
        apply(ly.o, att, L, x, how, pool);
        rows(L, L, [&](std::size_t t) {
            for (std::size_t i = 0; i < H; ++i) h[t * H + i] += x[t * H + i];
            vt::rms_norm(x + t * H, h + t * H, ly.post_norm.data(), H, c.rms_norm_eps);
        });
        if (!batched && ly.gate.quantized && ly.up.quantized && ly.gate.q.group_size == ly.up.q.group_size) {
            // One-token products gate the rows they computed: no pass of its own.
            vt::matvec_gated(ly.gate.q, ly.up.q, x, L, H, g, u, pool);
        } else {
            apply_many({{&ly.gate, g}, {&ly.up, u}}, x, L, how, pool);
            // The exponentials of one token's activation are worth sharing out too.
            pool.parallel_for(L * I, batched ? 4096 : 1024,
                              [&](std::size_t b, std::size_t e) { vt::silu_mul(g + b, u + b, e - b); });
        }
        apply(ly.down, g, L, x, how, pool);
        rows(L, L, [&](std::size_t t) {
            for (std::size_t i = 0; i < H; ++i) h[t * H + i] += x[t * H + i];
        });
    }
    cache.tokens_.insert(cache.tokens_.end(), tokens.begin(), tokens.end());
    if (!logits) return;
    const std::size_t first = batched ? L - 1 : 0;
    for (std::size_t t = first; t < L; ++t)
        vt::rms_norm(x + (t - first) * H, h + t * H, final_norm_.data(), H, c.rms_norm_eps);
    apply(lm_head_, x, L - first, logits, {false, activations}, pool);
}

}  // namespace velto::llm
