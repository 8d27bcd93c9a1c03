#include "velto/llm/runtime.h"

#include "velto/platform/error.h"
#include "velto/tensor/linalg.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace velto::llm {

namespace pe = velto::platform;
namespace fs = std::filesystem;

namespace {

void check(const Cancellation* c) {
    if (c && c->cancelled()) pe::raise(pe::cancellation_error());
}

// eos_token_id of generation_config.json, when the file has one.
std::optional<std::vector<TokenId>> generation_config_eos(const fs::path& folder) {
    std::ifstream in(folder / "generation_config.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    const auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto e = j.find("eos_token_id");
    if (e == j.end()) return std::nullopt;
    std::vector<TokenId> ids;
    for (const auto& v : e->is_array() ? *e : nlohmann::json::array({*e})) {
        if (v.is_number_integer()) ids.push_back(v.get<TokenId>());
    }
    return ids;
}

}  // namespace

pe::Error missing_chat_template_error() {
    return pe::make_error(pe::domain::runtime, std::int64_t(RuntimeCode::MissingChatTemplate),
                          "This tokenizer does not have a chat template.");
}

pe::Error invalid_repository_id_error(std::string_view id) {
    return pe::make_error(
        pe::domain::runtime, std::int64_t(RuntimeCode::InvalidRepositoryId),
        "Invalid Hugging Face repository ID: '" + std::string(id) + "'. Expected format 'namespace/name'.");
}

namespace {

// The vocabulary in chunks, each of them one task's: its largest logit, its
// weights and their sum are its own, so a pool or none gives the same draws.
constexpr std::size_t kChunk = 8192;

std::size_t chunk_count(std::size_t n) { return (n + kChunk - 1) / kChunk; }
std::size_t chunk_end(std::size_t c, std::size_t n) { return std::min(n, (c + 1) * kChunk); }

template <class F>
void each_chunk(std::size_t n, tensor::ThreadPool* pool, F&& fn) {
    if (pool) {
        pool->run(chunk_count(n), [&](std::size_t c, std::size_t) { fn(c, c * kChunk, chunk_end(c, n)); });
    } else {
        for (std::size_t c = 0; c < chunk_count(n); ++c) fn(c, c * kChunk, chunk_end(c, n));
    }
}

// The index of the largest logit, the first of equals. Logits that are not
// all finite, or all equal (huge weights whose products saturate), end the
// generation (weights or a computation gone wrong): no token drawn from them
// means anything.
std::size_t largest(std::span<const float> logits, tensor::ThreadPool* pool) {
    thread_local std::vector<std::size_t> buffer;
    thread_local std::vector<char> finite, varied;
    buffer.resize(chunk_count(logits.size()));
    finite.resize(buffer.size());
    varied.resize(buffer.size());
    std::size_t* bests = buffer.data();  // the caller's, also for the pool's threads
    char* fine = finite.data();
    char* differs = varied.data();
    each_chunk(logits.size(), pool, [&](std::size_t c, std::size_t b, std::size_t e) {
        bests[c] = std::size_t(std::max_element(logits.begin() + long(b), logits.begin() + long(e)) - logits.begin());
        fine[c] = tensor::all_finite(tensor::DType::F32, logits.data() + b, e - b);
        // Stops at the first logit unlike the first one: at once, for any working model.
        differs[c] = std::any_of(logits.begin() + long(b), logits.begin() + long(e),
                                 [first = logits[0]](float v) { return v != first; });
    });
    if (std::find(finite.begin(), finite.end(), 0) != finite.end())
        pe::raise(pe::make_error(pe::domain::runtime, std::int64_t(RuntimeCode::NotFinite),
                                 "The model computed logits that are not finite"));
    if (logits.size() > 1 && std::find(varied.begin(), varied.end(), 1) == varied.end())
        pe::raise(pe::make_error(pe::domain::runtime, std::int64_t(RuntimeCode::NotFinite),
                                 "The model computed logits that are all equal"));
    std::size_t best = bests[0];
    for (std::size_t c = 1; c < buffer.size(); ++c)
        if (logits[best] < logits[bests[c]]) best = bests[c];
    return best;
}

struct Weights {
    double* w;  // exp((logit - max) / temperature) of every token
    std::span<const double> sums;  // each chunk's, added in vocabulary order
    double total;  // the chunks' sums added in order
    std::size_t best;  // the largest logit's index
};

// The weights of softmax(logits / temperature), `excluded` weighing nothing,
// in buffers of the calling thread's (the pool's threads fill them too).
Weights weigh(std::span<const float> logits, float temperature, std::optional<TokenId> excluded,
              tensor::ThreadPool* pool) {
    thread_local std::vector<double> weights, chunk_sums;
    weights.resize(logits.size());
    chunk_sums.resize(chunk_count(logits.size()));
    double *w = weights.data(), *sums = chunk_sums.data();  // the caller's, also for the pool's threads
    const std::size_t best = largest(logits, pool);
    const double mx = logits[best], inv = 1.0 / double(temperature);
    const std::size_t skip = excluded ? std::size_t(*excluded) : logits.size();
    each_chunk(logits.size(), pool, [&](std::size_t c, std::size_t b, std::size_t e) {
        double sum = 0.0;
        for (std::size_t i = b; i < e; ++i) sum += w[i] = i == skip ? 0.0 : std::exp((double(logits[i]) - mx) * inv);
        sums[c] = sum;
    });
    double total = 0.0;
    for (const double s : chunk_sums) total += s;
    return {w, chunk_sums, total, best};
}

// The draw of sample_token, never giving `excluded` (the rest renormalised).
TokenId sample(std::span<const float> logits, float temperature, RandomSource& random, tensor::ThreadPool* pool,
               std::optional<TokenId> excluded = std::nullopt) {
    if (logits.empty()) return 0;
    if (!(temperature > 0.0f)) return TokenId(largest(logits, pool));
    const Weights k = weigh(logits, temperature, excluded, pool);
    // The draw is the first token whose running sum, in vocabulary order,
    // passes the target: found by chunk, then within the chunk.
    const double target = random.next_uniform() * k.total;
    double acc = 0.0;
    for (std::size_t c = 0; c < k.sums.size(); ++c) {
        if (!(acc + k.sums[c] > target)) {
            acc += k.sums[c];
            continue;
        }
        for (std::size_t i = c * kChunk; i < chunk_end(c, logits.size()); ++i)
            if ((acc += k.w[i]) > target) return TokenId(i);
    }
    // Rounding left the target just past the sum: the last token with any weight.
    for (std::size_t i = logits.size(); i-- > 0;)
        if (k.w[i] > 0.0) return TokenId(i);
    return TokenId(k.best);
}

}  // namespace

TokenId sample_token(std::span<const float> logits, float temperature, RandomSource& random, tensor::ThreadPool* pool) {
    return sample(logits, temperature, random, pool);
}

std::vector<TokenId> draft_tokens(std::span<const TokenId> context, std::size_t max) {
    constexpr std::size_t kLongest = 3;
    const std::size_t n_ctx = context.size();
    if (max == 0) return {};
    for (std::size_t n = std::min(kLongest, n_ctx > 0 ? n_ctx - 1 : 0); n >= 1; --n) {
        const auto tail = context.subspan(n_ctx - n);
        // Latest first: the dictation sits at the prompt's end, after any
        // examples of the instructions.
        for (std::size_t at = n_ctx - n; at-- > 0;) {
            if (!std::equal(tail.begin(), tail.end(), context.begin() + long(at))) continue;
            const std::size_t from = at + n, count = std::min(max, n_ctx - from);
            return {context.begin() + long(from), context.begin() + long(from + count)};
        }
    }
    return {};
}

std::size_t drafts_that_pay(std::span<const double> seconds, double acceptance) {
    std::size_t best = 0;
    double best_rate = 0.0, tokens = 0.0, kept = 1.0;  // kept: the chance that the next token is yielded
    for (std::size_t d = 0; d < seconds.size(); ++d) {
        if (!(seconds[d] > 0.0) || !std::isfinite(seconds[d])) break;
        tokens += kept;
        kept *= acceptance;
        const double rate = tokens / seconds[d];
        if (rate > best_rate) {
            best = d;
            best_rate = rate;
        }
    }
    return best;
}

ModelContainer::ModelContainer(std::shared_ptr<const Model> model, std::shared_ptr<const Tokenizer> tokenizer,
                               std::vector<TokenId> stop_tokens, std::size_t threads)
    : model_(std::move(model)),
      tokenizer_(std::move(tokenizer)),
      stop_tokens_(std::move(stop_tokens)),
      pool_(threads),
      cache_(model_->make_cache()),
      logits_(model_->config().vocab_size),
      default_random_(std::random_device{}()) {}

std::size_t ModelContainer::default_drafts() {
    std::lock_guard lock(mutex_);
    return default_drafts_locked();
}

std::size_t ModelContainer::default_drafts_locked() {
    if (!default_drafts_)
        default_drafts_ = drafts_that_pay(model_->step_seconds(kMostDrafts + 1, pool_), kDraftAcceptance);
    return *default_drafts_;
}

void ModelContainer::clear_cache() {
    std::lock_guard lock(mutex_);
    cache_.truncate(0);
}

std::size_t ModelContainer::warm(std::span<const TokenId> prefix, const Cancellation* cancellation) {
    // Small pieces, so a dictation waits at most one of them.
    constexpr std::size_t piece = 32;
    const std::size_t n = std::min(prefix.size(), model_->config().max_position_embeddings - 1);
    {
        // Measured here rather than at the first generation, which would wait for it.
        std::lock_guard lock(mutex_);
        default_drafts_locked();
    }
    while (true) {
        check(cancellation);
        if (waiting_.load() > 0) std::this_thread::yield();
        std::lock_guard lock(mutex_);
        const auto& cached = cache_.tokens();
        std::size_t common = 0;
        while (common < cached.size() && common < n && cached[common] == prefix[common]) ++common;
        if (common == n || waiting_.load() > 0) return common;
        cache_.truncate(common);
        model_->prefill(prefix.subspan(common, std::min(piece, n - common)), cache_, nullptr, pool_);
    }
}

GenerationResult ModelContainer::generate(std::span<const TokenId> prompt, const GenerateParameters& parameters,
                                          RandomSource* random, const Cancellation* cancellation,
                                          const std::function<void(TokenId)>& on_token) {
    ++waiting_;
    std::unique_lock lock(mutex_);
    --waiting_;
    if (prompt.empty()) {
        pe::raise(pe::make_error(pe::domain::runtime, std::int64_t(RuntimeCode::InvalidConfig), "The prompt is empty"));
    }
    const std::size_t context = model_->config().max_position_embeddings;
    if (prompt.size() >= context) {
        pe::raise(pe::make_error(pe::domain::runtime, std::int64_t(RuntimeCode::ContextFull),
                                 "The prompt of " + std::to_string(prompt.size()) +
                                     " tokens does not fit the model's context of " + std::to_string(context)));
    }
    RandomSource& rng = random ? *random : default_random_;
    GenerationResult result;
    result.prompt_tokens = prompt.size();

    // Reuse the kept prompt's keys and values up to the first differing
    // token; the last prompt token is always run again for its logits.
    const auto& cached = cache_.tokens();
    std::size_t common = 0;
    while (common < cached.size() && common < prompt.size() && cached[common] == prompt[common]) ++common;
    common = std::min(common, prompt.size() - 1);
    cache_.truncate(common);
    result.reused_prompt_tokens = common;

    const std::size_t room = context - prompt.size();
    const std::size_t max_new = std::min(parameters.max_tokens.value_or(room), room);
    // Room for the whole answer up front, so the cache never grows by copying
    // (an open-ended answer starts with room for 256 tokens).
    cache_.reserve(prompt.size() + (parameters.max_tokens ? max_new : std::min<std::size_t>(max_new, 256)));

    // Generated positions are never reused: only the prompt stays cached.
    struct Trim {
        KvCache& c;
        std::size_t n;
        ~Trim() { c.truncate(n); }
    } trim{cache_, prompt.size()};

    check(cancellation);
    model_->prefill(prompt.subspan(common), cache_, logits_.data(), pool_);
    const std::size_t vocab = model_->config().vocab_size;
    const auto row = [&](std::size_t i) { return std::span<const float>(logits_.data() + i * vocab, vocab); };
    const auto is_stop = [&](TokenId t) {
        return std::find(stop_tokens_.begin(), stop_tokens_.end(), t) != stop_tokens_.end();
    };
    // The context drafts are looked up in: the prompt and the answer so far.
    std::vector<TokenId> seen(prompt.begin(), prompt.end());
    const std::size_t drafts = parameters.draft_tokens ? *parameters.draft_tokens : default_drafts_locked();
    if (max_new == 0) return result;
    // The answer's next token, not yet in the cache.
    TokenId next = sample(row(0), parameters.temperature, rng, &pool_);
    while (true) {
        if (is_stop(next)) {
            result.stopped = true;
            break;
        }
        result.tokens.push_back(next);
        seen.push_back(next);
        if (on_token) on_token(next);
        const std::size_t left = max_new - result.tokens.size();
        if (left == 0) break;
        check(cancellation);
        // One pass over `next` and the drafts after it: row i - 1 of the
        // logits judges the draft at position i, the last row the token after.
        std::vector<TokenId> step = draft_tokens(seen, std::min(drafts, left - 1));
        result.drafted_tokens += step.size();
        step.insert(step.begin(), next);
        if (logits_.size() < step.size() * vocab) logits_.resize(step.size() * vocab);
        const std::size_t base = cache_.length();
        model_->verify(step, cache_, logits_.data(), pool_);
        // Each position's token is drawn as without drafting (one draw from
        // `random` a token, in order), and a draft is kept when it is the token
        // drawn for its position: it is kept with the probability the model
        // gives it, and the answer is the one of one token a pass, draw for draw.
        std::size_t i = 1;
        TokenId drawn = 0;
        for (; i < step.size(); ++i) {
            const TokenId d = step[i];
            drawn = sample(row(i - 1), parameters.temperature, rng, &pool_);
            if (drawn != d) break;
            ++result.accepted_tokens;
            if (is_stop(d)) {
                result.stopped = true;
                return result;
            }
            result.tokens.push_back(d);
            seen.push_back(d);
            if (on_token) on_token(d);
        }
        cache_.truncate(base + i);
        next = i < step.size() ? drawn : sample(row(i - 1), parameters.temperature, rng, &pool_);
    }
    return result;
}

LlmModelFactory& LlmModelFactory::shared() {
    static LlmModelFactory factory;
    return factory;
}

std::shared_ptr<ModelContainer> LlmModelFactory::load(Downloader& downloader, TokenizerLoader& tokenizer_loader,
                                                      const ModelConfiguration& configuration, bool use_latest,
                                                      const ProgressCallback& progress,
                                                      const Cancellation* cancellation) {
    check(cancellation);
    const fs::path folder = downloader.download(configuration.id, configuration.revision,
                                                {"*.safetensors", "*.json", "*.jinja"}, use_latest, progress);
    return load_folder(folder, tokenizer_loader, configuration, cancellation);
}

std::shared_ptr<ModelContainer> LlmModelFactory::load_folder(const fs::path& folder, TokenizerLoader& tokenizer_loader,
                                                             const ModelConfiguration& configuration,
                                                             const Cancellation* cancellation) {
    check(cancellation);
    std::shared_ptr<const Tokenizer> tokenizer = tokenizer_loader.load(folder);
    check(cancellation);
    std::shared_ptr<const Model> model = Model::load(folder);
    check(cancellation);

    std::vector<TokenId> stops = generation_config_eos(folder).value_or(model->config().eos_token_ids);
    auto add = [&](const std::optional<std::string>& token) {
        if (!token) return;
        if (auto id = tokenizer->convert_token_to_id(*token)) {
            if (std::find(stops.begin(), stops.end(), *id) == stops.end()) stops.push_back(*id);
        }
    };
    add(tokenizer->eos_token());
    for (const auto& t : configuration.extra_eos_tokens) add(t);
    return std::make_shared<ModelContainer>(std::move(model), std::move(tokenizer), std::move(stops),
                                            configuration.threads);
}

ChatSession::ChatSession(std::shared_ptr<ModelContainer> container, std::optional<std::string> instructions,
                         GenerateParameters parameters, Value::Object additional_context)
    : container_(std::move(container)),
      instructions_(std::move(instructions)),
      parameters_(parameters),
      context_(std::move(additional_context)) {}

std::vector<TokenId> ChatSession::prompt(const std::vector<Value>& tail) const {
    std::vector<Value> messages;
    if (instructions_) messages.push_back(Value::object({{"role", "system"}, {"content", *instructions_}}));
    messages.insert(messages.end(), tail.begin(), tail.end());
    return container_->tokenizer().apply_chat_template(messages, std::nullopt, context_);
}

void ChatSession::warm(const Cancellation* cancellation) {
    // An empty first message: the tokens up to where the message would start are
    // the ones every first message shares; the rest is simply not reused.
    container_->warm(prompt({Value::object({{"role", "user"}, {"content", ""}})}), cancellation);
}

std::string ChatSession::respond(const std::string& message, const Cancellation* cancellation) {
    std::vector<Value> messages = history_;
    messages.push_back(Value::object({{"role", "user"}, {"content", message}}));
    const Tokenizer& tok = container_->tokenizer();
    const GenerationResult r = container_->generate(prompt(messages), parameters_, random_.get(), cancellation);
    std::string text = tok.decode(r.tokens, false);
    history_.push_back(messages.back());
    history_.push_back(Value::object({{"role", "assistant"}, {"content", text}}));
    return text;
}

}  // namespace velto::llm
