#include "velto/core/snippets.h"

#include <algorithm>

#include "velto/core/unicode.h"

namespace velto::core::snippets {

namespace {

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    for (const auto& token : dictionary::tokenize(text)) {
        const std::size_t size = token.core.size() + token.tail.size();
        if (size > 0) words.push_back(std::string_view(token.core.data(), size));
    }
    return words;
}

}  // namespace

std::vector<CompiledTrigger> compile(const std::vector<SnippetEntry>& entries) {
    std::vector<CompiledTrigger> out;
    for (const auto& entry : entries) {
        const auto words = split_words(entry.trigger);
        if (words.empty()) continue;
        std::string joined(words.front());
        for (std::size_t i = 1; i < words.size(); ++i) {
            joined += ' ';
            joined += words[i];
        }
        out.push_back({unicode::to_scalars(unicode::to_lower(joined)), words.size(), entry.expansion});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const CompiledTrigger& a, const CompiledTrigger& b) { return a.word_count > b.word_count; });
    return out;
}

void push_token(std::string& out, const dictionary::Token& token) {
    out += token.core;
    out += token.tail;
    out += token.space;
}

Snippets::Snippets(std::vector<SnippetEntry> entries) : entries_(std::move(entries)) {}

std::string Snippets::apply(std::string_view text) const {
    const auto compiled = compile(entries_);
    if (compiled.empty()) return std::string(text);
    std::vector<unicode::EditDistance> distances;
    distances.reserve(compiled.size());
    for (const auto& trigger : compiled) distances.emplace_back(trigger.text);
    const auto tokens = dictionary::tokenize(text);

    // Lower-cased cores as scalar values, computed once per token.
    std::vector<std::u32string> lowered(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (!tokens[i].core.empty()) lowered[i] = unicode::to_scalars(unicode::to_lower(tokens[i].core));

    std::string out;
    out.reserve(text.size());
    std::u32string window;
    std::size_t i = 0;
    while (i < tokens.size()) {
        const CompiledTrigger* match = nullptr;
        if (!tokens[i].core.empty()) {
            for (std::size_t t = 0; t < compiled.size(); ++t) {
                const auto& trigger = compiled[t];
                const std::size_t k = trigger.word_count;
                if (i + k > tokens.size()) continue;
                bool all_words = true;
                std::size_t window_size = k - 1;
                for (std::size_t j = i; j < i + k && all_words; ++j) {
                    all_words = !tokens[j].core.empty();
                    window_size += lowered[j].size();
                }
                if (!all_words || !unicode::similarity_bound(window_size, trigger.text.size()).reaches(threshold_))
                    continue;
                window.clear();
                for (std::size_t j = i; j < i + k; ++j) {
                    if (j > i) window += U' ';
                    window += lowered[j];
                }
                if (distances[t].similarity(window).reaches(threshold_)) {
                    match = &trigger;
                    break;
                }
            }
        }
        if (match == nullptr) {
            push_token(out, tokens[i]);
            ++i;
            continue;
        }
        const auto& last = tokens[i + match->word_count - 1];
        out += match->expansion;
        out += last.tail;
        out += last.space;
        i += match->word_count;
    }
    return out;
}

std::vector<std::string> Snippets::triggers() const {
    std::vector<std::string> out;
    for (const auto& entry : entries_) {
        const auto trimmed = unicode::trim(entry.trigger);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    return out;
}

}  // namespace velto::core::snippets
