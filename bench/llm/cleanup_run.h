// One clean-up of a dictation as the app runs it, on a model that need not
// write the answer: the prompt after a warm system prefix, then a forced
// answer decoded token by token and again with drafting. Every pass is the
// one a model that answers exactly the forced text would run, so the times
// are real on random weights. Each draw is made on the pool, as generation
// makes it. Single-threaded apart from the pool; failures throw.
#pragma once

#include "velto/core/prompt.h"
#include "velto/llm/runtime.h"
#include "velto/tokenizer/tokenizer.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto::bench {

struct Dictation {
    std::string transcript, clean;
};

// The dictations of a JSON list of {"transcript", "clean"} objects.
inline std::vector<Dictation> read_dictations(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<Dictation> out;
    for (const auto& d : nlohmann::json::parse(in))
        out.push_back({d["transcript"].get<std::string>(), d["clean"].get<std::string>()});
    return out;
}

// The clean-up instructions of a user with a few dictionary words and snippets.
inline std::string cleanup_instructions() {
    velto::core::PromptContext context;
    context.language = "English";
    context.backtrack = true;
    context.dictionary_terms = {"Velto", "Kubernetes", "PostgreSQL", "Jenny", "Thompson", "Wi-Fi", "OKR", "Figma"};
    context.snippet_triggers = {"my address", "my email", "sign off"};
    context.commands_applied = true;
    return velto::core::prompt::build_cleanup_prompt("", context).system;
}

// The clean-up prompt through the Qwen3 tokenizer's chat template (thinking
// off): the instructions as the system message, a transcript as the user's.
class CleanupPrompt {
public:
    explicit CleanupPrompt(const std::filesystem::path& tokenizer_folder)
        : tok_(tokenizer::Tokenizer::from_folder(tokenizer_folder)),
          system_(cleanup_instructions()),
          stop_(*tok_.token_to_id("<|im_end|>")) {}

    std::vector<llm::TokenId> render(const std::string& user) const {
        const std::vector<tokenizer::Value> messages{
            tokenizer::Value::object({{"role", "system"}, {"content", system_}}),
            tokenizer::Value::object({{"role", "user"}, {"content", user}})};
        const tokenizer::Value::Object thinking_off{{"enable_thinking", false}};
        return tok_.encode(tok_.apply_chat_template(messages, std::nullopt, thinking_off), false);
    }
    // An answer's tokens followed by the stop token.
    std::vector<llm::TokenId> answer(const std::string& text) const {
        auto a = tok_.encode(text, false);
        a.push_back(stop_);
        return a;
    }

private:
    tokenizer::Tokenizer tok_;
    std::string system_;
    llm::TokenId stop_;
};

struct DictationRun {
    double first_token = 0, plain = 0, drafted = 0;  // seconds
    std::size_t answer_tokens = 0, drafted_tokens = 0, accepted_tokens = 0;

    DictationRun& operator+=(const DictationRun& r) {
        first_token += r.first_token;
        plain += r.plain;
        drafted += r.drafted;
        answer_tokens += r.answer_tokens;
        drafted_tokens += r.drafted_tokens;
        accepted_tokens += r.accepted_tokens;
        return *this;
    }
};

// One dictation after a warm system prefix (the first `warm` tokens the cache
// holds): first token, then the forced answer (plus its stop token) decoded
// token by token and with up to `draft` drafts a pass. A draft counts as kept
// whenever it is the next forced token, while the runtime keeps one with the
// model's own probability (at temperature 0.3): a model certain of the answer.
inline DictationRun run_dictation(const llm::Model& model, llm::KvCache& cache, std::size_t warm,
                                  std::span<const llm::TokenId> prompt, std::span<const llm::TokenId> answer,
                                  std::size_t draft, tensor::ThreadPool& pool) {
    using Clock = std::chrono::steady_clock;
    const auto seconds_since = [](Clock::time_point t) {
        return std::chrono::duration<double>(Clock::now() - t).count();
    };
    const std::size_t V = model.config().vocab_size;
    std::vector<float> logits(V * (draft + 1));
    llm::SeededRandom rng(1);
    DictationRun r;
    r.answer_tokens = answer.size() - 1;
    std::size_t common = 0;
    while (common < warm && prompt[common] == cache.tokens()[common]) ++common;
    cache.truncate(common);
    auto t0 = Clock::now();
    model.prefill(prompt.subspan(common), cache, logits.data(), pool);
    llm::sample_token(std::span<const float>(logits.data(), V), 0.3f, rng, &pool);
    r.first_token = seconds_since(t0);

    const std::size_t base = cache.length();
    t0 = Clock::now();
    for (std::size_t i = 0; i + 1 < answer.size(); ++i) {
        model.decode(answer[i], cache, logits.data(), pool);
        llm::sample_token(std::span<const float>(logits.data(), V), 0.3f, rng, &pool);
    }
    r.plain = seconds_since(t0);

    cache.truncate(base);
    std::vector<llm::TokenId> context(prompt.begin(), prompt.end());
    t0 = Clock::now();
    for (std::size_t at = 0; at + 1 < answer.size();) {
        context.push_back(answer[at]);
        std::vector<llm::TokenId> step = llm::draft_tokens(context, draft);
        r.drafted_tokens += step.size();
        std::size_t kept = 0;
        while (kept < step.size() && at + 1 + kept < answer.size() && step[kept] == answer[at + 1 + kept]) ++kept;
        step.insert(step.begin(), answer[at]);
        const std::size_t before = cache.length();
        model.verify(step, cache, logits.data(), pool);
        // The rule's work: a probability per checked draft, then one draw.
        for (std::size_t i = 0; i <= kept && i < step.size(); ++i)
            llm::sample_token(std::span<const float>(logits.data() + i * V, V), 0.3f, rng, &pool);
        cache.truncate(before + 1 + kept);
        r.accepted_tokens += kept;
        context.insert(context.end(), answer.begin() + long(at) + 1, answer.begin() + long(at + 1 + kept));
        at += 1 + kept;
    }
    r.drafted = seconds_since(t0);
    return r;
}

}  // namespace velto::bench
