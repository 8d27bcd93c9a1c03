// Loading the Qwen3 tokenizer, encoding 1 MB of mixed English text and
// rendering the chat template of one dictation.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "velto/tokenizer/tokenizer.h"

namespace {

using velto::tokenizer::ChatMessage;
using velto::tokenizer::Tokenizer;

const Tokenizer& qwen3() {
    static const Tokenizer tok = Tokenizer::from_folder(VELTO_QWEN3_DIR);
    return tok;
}

// Seeded prose: common words, capitals, punctuation, numbers, contractions,
// line breaks and a little non-ASCII.
std::string mixed_english(std::size_t bytes) {
    static const char* words[] = {"the",
                                  "of",
                                  "and",
                                  "to",
                                  "in",
                                  "a",
                                  "is",
                                  "that",
                                  "for",
                                  "it",
                                  "as",
                                  "was",
                                  "with",
                                  "be",
                                  "by",
                                  "on",
                                  "not",
                                  "he",
                                  "this",
                                  "are",
                                  "or",
                                  "his",
                                  "from",
                                  "at",
                                  "which",
                                  "but",
                                  "have",
                                  "an",
                                  "had",
                                  "they",
                                  "you",
                                  "were",
                                  "their",
                                  "one",
                                  "all",
                                  "we",
                                  "can",
                                  "her",
                                  "has",
                                  "there",
                                  "been",
                                  "if",
                                  "more",
                                  "when",
                                  "will",
                                  "would",
                                  "who",
                                  "so",
                                  "no",
                                  "meeting",
                                  "schedule",
                                  "tomorrow",
                                  "project",
                                  "deadline",
                                  "Kubernetes",
                                  "deployment",
                                  "customer",
                                  "feedback",
                                  "dictation",
                                  "microphone",
                                  "transcript",
                                  "actually",
                                  "basically",
                                  "um",
                                  "uh",
                                  "like",
                                  "really",
                                  "important",
                                  "quarterly",
                                  "revenue",
                                  "engineering",
                                  "infrastructure",
                                  "café",
                                  "naïve",
                                  "résumé",
                                  "don't",
                                  "we'll",
                                  "it's",
                                  "they're",
                                  "I'd",
                                  "you've",
                                  "co-operate",
                                  "e-mail",
                                  "twenty-one",
                                  "U.S.",
                                  "Dr.",
                                  "approximately",
                                  "configuration",
                                  "internationalization"};
    static const char* seps[] = {" ",  " ",   " ",  " ",    " ",  ", ", ". ",  "! ",  "? ", "; ",
                                 ": ", " — ", "\n", "\n\n", " (", ") ", " \"", "\" ", "  ", "\t"};
    std::mt19937 rng(2026);
    std::string s;
    s.reserve(bytes + 64);
    bool capital = true;
    while (s.size() < bytes) {
        if (rng() % 23 == 0) {
            s += std::to_string(rng() % 100000);
        } else {
            std::string w = words[rng() % std::size(words)];
            if (capital && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
            s += w;
        }
        const std::string sep = seps[rng() % std::size(seps)];
        capital = sep.find_first_of(".!?\n") != std::string::npos;
        s += sep;
        if (rng() % 400 == 0) s += "🎉 ";
    }
    s.resize(bytes);
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
    return s;
}

void BM_LoadQwen3(benchmark::State& state) {
    for (auto _ : state) {
        Tokenizer tok = Tokenizer::from_folder(VELTO_QWEN3_DIR);
        benchmark::DoNotOptimize(tok);
    }
}
BENCHMARK(BM_LoadQwen3)->Unit(benchmark::kMillisecond);

void BM_Encode1MB(benchmark::State& state) {
    const Tokenizer& tok = qwen3();
    const std::string text = mixed_english(1 << 20);
    std::size_t tokens = 0;
    for (auto _ : state) {
        auto ids = tok.encode(text);
        tokens = ids.size();
        benchmark::DoNotOptimize(ids);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_Encode1MB)->Unit(benchmark::kMillisecond);

void BM_Decode1MB(benchmark::State& state) {
    const Tokenizer& tok = qwen3();
    const std::string text = mixed_english(1 << 20);
    const auto ids = tok.encode(text);
    for (auto _ : state) benchmark::DoNotOptimize(tok.decode(ids));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Decode1MB)->Unit(benchmark::kMillisecond);

void BM_RenderChatTemplate(benchmark::State& state) {
    const Tokenizer& tok = qwen3();
    const std::vector<ChatMessage> messages = {
        {"system",
         "You are a dictation cleanup engine. Remove filler words, fix punctuation and casing, keep the "
         "speaker's meaning and wording, and answer with the cleaned text only. " +
             mixed_english(800)},
        {"user", mixed_english(400)},
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(tok.apply_chat_template(messages, std::nullopt, {{"enable_thinking", false}}));
}
BENCHMARK(BM_RenderChatTemplate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
