// The four text passes on a 300-word transcript with 100 dictionary entries
// (two sounds-like variants each) and 30 snippets.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "velto/core/commands.h"
#include "velto/core/dictionary.h"
#include "velto/core/lists.h"
#include "velto/core/snippets.h"

namespace {

using namespace velto::core;

std::string random_word(std::mt19937& rng, int min_len, int max_len) {
    std::uniform_int_distribution<int> len(min_len, max_len), letter(0, 25);
    std::string w;
    for (int n = len(rng); n > 0; --n) w += static_cast<char>('a' + letter(rng));
    return w;
}

struct Fixture {
    std::vector<DictionaryEntry> dictionary;
    std::vector<SnippetEntry> snippets;
    std::string transcript;

    Fixture() {
        std::mt19937 rng(1);
        for (int i = 0; i < 100; ++i) {
            std::string term = random_word(rng, 5, 12);
            term[0] = static_cast<char>(term[0] - 32);
            dictionary.push_back(
                {term, {random_word(rng, 5, 12), random_word(rng, 4, 9) + " " + random_word(rng, 3, 6)}});
        }
        for (int i = 0; i < 30; ++i)
            snippets.push_back({random_word(rng, 3, 6) + (i % 2 ? " " + random_word(rng, 3, 7) : ""),
                                "expansion number " + std::to_string(i) + "\nsecond line"});
        const char* filler[] = {"the",   "a",    "we",   "should", "deploy", "tomorrow", "and",
                                "check", "that", "it",   "works",  "comma",  "period",   "new",
                                "line",  "über", "café", "naïve",  "1.",     "2."};
        std::uniform_int_distribution<int> kind(0, 9), pick(0, std::size(filler) - 1), entry(0, 99), snip(0, 29);
        for (int w = 0; w < 300; ++w) {
            const int k = kind(rng);
            if (k == 0) {
                transcript += dictionary[entry(rng)].sounds_like[0];
            } else if (k == 1 && w % 7 == 0) {
                transcript += snippets[snip(rng)].trigger;
            } else {
                transcript += filler[pick(rng)];
            }
            transcript += w % 13 == 12 ? ", " : " ";
        }
    }
};

void BM_PassChain(benchmark::State& state) {
    const Fixture f;
    for (auto _ : state) {
        const dictionary::Dictionary dict(f.dictionary);
        std::string text = dict.apply(f.transcript);
        text = lists::format_numbered_list(text);
        text = commands::apply_voice_commands(text, true);
        const snippets::Snippets snips(f.snippets);
        text = snips.apply(text);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_PassChain)->Unit(benchmark::kMicrosecond);

void BM_Dictionary(benchmark::State& state) {
    const Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(dictionary::Dictionary(f.dictionary).apply(f.transcript));
}
BENCHMARK(BM_Dictionary)->Unit(benchmark::kMicrosecond);

void BM_Snippets(benchmark::State& state) {
    const Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(snippets::Snippets(f.snippets).apply(f.transcript));
}
BENCHMARK(BM_Snippets)->Unit(benchmark::kMicrosecond);

void BM_Lists(benchmark::State& state) {
    const Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(lists::format_numbered_list(f.transcript));
}
BENCHMARK(BM_Lists)->Unit(benchmark::kMicrosecond);

void BM_Commands(benchmark::State& state) {
    const Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(commands::apply_voice_commands(f.transcript, true));
}
BENCHMARK(BM_Commands)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
