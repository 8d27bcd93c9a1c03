// The language-model runtime: loading a model container through a
// downloader and a tokenizer loader, generation parameters, and chat
// sessions that answer one user message with the whole response.
#pragma once

#include "velto/llm/model.h"
#include "velto/platform/error.h"
#include "velto/tensor/thread_pool.h"
#include "velto/tokenizer/value.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velto::llm {

using tokenizer::Value;

// ---------------------------------------------------------------------------
// What the runtime needs from the outside

// Byte counts of a download (total and completed units).
struct Progress {
    std::int64_t total = 0;
    std::int64_t completed = 0;
};
using ProgressCallback = std::function<void(const Progress&)>;

// A flag the caller sets from any thread; copies share it.
class Cancellation {
public:
    Cancellation() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true); }
    bool cancelled() const { return flag_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Fetches the files of a model repository and returns the local folder.
class Downloader {
public:
    virtual ~Downloader() = default;
    virtual std::filesystem::path download(const std::string& id, const std::optional<std::string>& revision,
                                           const std::vector<std::string>& patterns, bool use_latest,
                                           const ProgressCallback& progress) = 0;
};

// The tokenizer operations the runtime relies on.
class Tokenizer {
public:
    virtual ~Tokenizer() = default;
    virtual std::vector<TokenId> encode(std::string_view text, bool add_special_tokens) const = 0;
    virtual std::string decode(std::span<const TokenId> ids, bool skip_special_tokens) const = 0;
    virtual std::optional<TokenId> convert_token_to_id(std::string_view token) const = 0;
    virtual std::optional<std::string> convert_id_to_token(TokenId id) const = 0;
    virtual std::optional<std::string> bos_token() const = 0;
    virtual std::optional<std::string> eos_token() const = 0;
    virtual std::optional<std::string> unknown_token() const = 0;
    // Renders the chat template and encodes the result. Fails with
    // missing_chat_template_error() when the tokenizer has none.
    virtual std::vector<TokenId> apply_chat_template(const std::vector<Value>& messages,
                                                     const std::optional<std::vector<Value>>& tools,
                                                     const Value::Object& additional_context) const = 0;
};

class TokenizerLoader {
public:
    virtual ~TokenizerLoader() = default;
    virtual std::shared_ptr<const Tokenizer> load(const std::filesystem::path& folder) = 0;
};

// The runtime's own errors that adapters report.
velto::platform::Error missing_chat_template_error();
velto::platform::Error invalid_repository_id_error(std::string_view id);  // "Invalid Hugging Face repository ID: ..."

// ---------------------------------------------------------------------------
// Configuration and parameters

struct ModelConfiguration {
    std::string id;  // hub repository, owner/name
    std::string revision = "main";
    // Extra stop tokens besides the model's and the tokenizer's end tokens.
    std::vector<std::string> extra_eos_tokens;
    std::size_t threads = 0;  // compute threads; 0 = every hardware thread
};

struct GenerateParameters {
    std::optional<std::size_t> max_tokens;  // none: until a stop token or the context is full
    float temperature = 0.6f;  // 0 = always the most likely token
    // Tokens drafted from the prompt and checked in one pass per step; 0: one
    // token per pass. The answer's distribution is the same either way. None:
    // as many as pay on this machine, from what passes over the weights with
    // several tokens were measured to cost here (drafts_that_pay).
    std::optional<std::size_t> draft_tokens = std::nullopt;
};

// Uniform numbers in [0, 1) for sampling; inject a seeded one for reproducible output.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual double next_uniform() = 0;
};

class SeededRandom : public RandomSource {
public:
    explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
    double next_uniform() override { return double(engine_() >> 11) * 0x1.0p-53; }

private:
    std::mt19937_64 engine_;
};

// Picks the next token from logits: argmax at temperature 0, otherwise a draw
// from softmax(logits / temperature) over the whole vocabulary, its weights
// computed on `pool` when one is given (as generation does; the same draw).
// Logits that are not all finite, or all equal, throw RuntimeCode::NotFinite.
TokenId sample_token(std::span<const float> logits, float temperature, RandomSource& random,
                     tensor::ThreadPool* pool = nullptr);

// Prompt-lookup drafting: the tokens that followed the latest earlier
// occurrence of the context's last n tokens (n = 3, else 2, else 1), at most
// `max` of them; empty when the context's tail occurs nowhere before.
std::vector<TokenId> draft_tokens(std::span<const TokenId> context, std::size_t max);

// How many tokens to draft a pass: the d that gives the most tokens a
// second, where seconds[d] is a pass checking d drafts (d + 1 tokens) and
// each draft is kept with probability `acceptance` once those before it
// were, so a pass yields 1 + a + … + a^d tokens on average. The fewest on a
// tie; 0 when no draft pays. Costs from the first one that is not a positive
// finite number on are not considered.
std::size_t drafts_that_pay(std::span<const double> seconds, double acceptance);

// The share of prompt-lookup drafts that ModelContainer assumes are kept: a
// clean-up's answer mostly repeats the dictation it follows (about two thirds
// of the drafts match the clean answers of bench/llm's dictations).
inline constexpr double kDraftAcceptance = 0.65;
// Most drafts a pass where drafting pays.
inline constexpr std::size_t kMostDrafts = 4;

// ---------------------------------------------------------------------------
// The loaded model

struct GenerationResult {
    std::vector<TokenId> tokens;  // without the stop token
    std::size_t prompt_tokens = 0;
    std::size_t reused_prompt_tokens = 0;  // taken from the previous prompt's cache
    bool stopped = false;  // ended on a stop token (not the cap)
    std::size_t drafted_tokens = 0;  // proposed by drafting
    std::size_t accepted_tokens = 0;  // of those, kept in the answer
};

class ModelContainer {
public:
    ModelContainer(std::shared_ptr<const Model> model, std::shared_ptr<const Tokenizer> tokenizer,
                   std::vector<TokenId> stop_tokens, std::size_t threads = 0);

    const Model& model() const { return *model_; }
    const Tokenizer& tokenizer() const { return *tokenizer_; }
    const std::vector<TokenId>& stop_tokens() const { return stop_tokens_; }

    // Generates after the prompt. One generation runs at a time; a second
    // caller waits. The keys and values of the previous prompt are kept, and
    // only the tokens after the common prefix are computed again (the result
    // is the same as from an empty cache). `on_token` is called for each new
    // token; cancellation is checked between tokens. A drafted token is kept
    // when it is the token drawn for its position, each drawn as with one
    // token a pass (at temperature 0: the most likely one), so the answer is
    // the same with drafts or without, draw for draw from `random`; the cache
    // keeps only the kept positions.
    GenerationResult generate(std::span<const TokenId> prompt, const GenerateParameters& parameters,
                              RandomSource* random = nullptr, const Cancellation* cancellation = nullptr,
                              const std::function<void(TokenId)>& on_token = {});

    // Computes the keys and values of `prefix` (a system prompt) ahead of
    // the generations that start with it, in pieces that give way to a
    // waiting generate(): what is done by then stays and is reused. Returns
    // how many of its tokens are cached. Cancellation is checked between pieces.
    // Measures default_drafts() first, if no call has yet.
    std::size_t warm(std::span<const TokenId> prefix, const Cancellation* cancellation = nullptr);

    // Drops the kept prompt cache.
    void clear_cache();

    // The drafts a pass when generate() is not told (drafts_that_pay over the
    // model's step_seconds up to kMostDrafts, measured on the first call and
    // kept).
    std::size_t default_drafts();

private:
    std::shared_ptr<const Model> model_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::vector<TokenId> stop_tokens_;
    std::mutex mutex_;
    std::atomic<int> waiting_{0};  // generate() calls waiting for the mutex
    tensor::ThreadPool pool_;
    KvCache cache_;
    std::vector<float> logits_;
    SeededRandom default_random_;
    std::optional<std::size_t> default_drafts_;  // under mutex_
    std::size_t default_drafts_locked();
};

// The shared factory.
class LlmModelFactory {
public:
    static LlmModelFactory& shared();

    // Downloads the model's files ("*.safetensors", "*.json", plus tokenizer
    // files), loads the tokenizer and the model, and returns the container.
    std::shared_ptr<ModelContainer> load(Downloader& downloader, TokenizerLoader& tokenizer_loader,
                                         const ModelConfiguration& configuration, bool use_latest,
                                         const ProgressCallback& progress, const Cancellation* cancellation = nullptr);

    // The same from a folder already on disk.
    std::shared_ptr<ModelContainer> load_folder(const std::filesystem::path& folder, TokenizerLoader& tokenizer_loader,
                                                const ModelConfiguration& configuration,
                                                const Cancellation* cancellation = nullptr);
};

// A conversation over a container: instructions become the system message.
class ChatSession {
public:
    ChatSession(std::shared_ptr<ModelContainer> container, std::optional<std::string> instructions,
                GenerateParameters parameters, Value::Object additional_context = {});

    void set_random_source(std::shared_ptr<RandomSource> random) { random_ = std::move(random); }

    // Answers one user message with the complete response text.
    std::string respond(const std::string& message, const Cancellation* cancellation = nullptr);
    // Caches the prompt's start that every first message shares (the
    // instructions), so the first answer starts as fast as later ones.
    void warm(const Cancellation* cancellation = nullptr);

private:
    std::vector<TokenId> prompt(const std::vector<Value>& messages) const;

    std::shared_ptr<ModelContainer> container_;
    std::optional<std::string> instructions_;
    GenerateParameters parameters_;
    Value::Object context_;
    std::shared_ptr<RandomSource> random_;
    std::vector<Value> history_;
};

}  // namespace velto::llm
