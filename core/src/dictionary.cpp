#include "velto/core/dictionary.h"

#include <algorithm>
#include <span>

#include "velto/core/unicode.h"

namespace velto::core::dictionary {

namespace {

// End of the White_Space run starting at `pos`.
std::size_t skip_space(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!unicode::is_white_space(unicode::decode_next(text, next))) break;
        pos = next;
    }
    return pos;
}

std::string capitalised_like(std::string_view term, std::string_view core) {
    std::size_t core_pos = 0, term_pos = 0;
    if (core.empty() || term.empty()) return std::string(term);
    const char32_t first = unicode::decode_next(core, core_pos);
    const char32_t term_first = unicode::decode_next(term, term_pos);
    if (!unicode::is_uppercase(first) || unicode::is_uppercase(term_first)) return std::string(term);
    std::string out = unicode::to_upper(term.substr(0, term_pos));
    out += term.substr(term_pos);
    return out;
}

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t pos = skip_space(text, 0);
    if (pos > 0) tokens.push_back({text.substr(0, 0), text.substr(0, 0), text.substr(0, pos)});
    while (pos < text.size()) {
        const std::size_t start = pos;
        std::size_t core_end = start;
        while (pos < text.size()) {
            std::size_t next = pos;
            const char32_t cp = unicode::decode_next(text, next);
            if (unicode::is_white_space(cp)) break;
            if (unicode::is_alphanumeric(cp)) core_end = next;
            pos = next;
        }
        const std::size_t space_end = skip_space(text, pos);
        tokens.push_back({text.substr(start, core_end - start), text.substr(core_end, pos - core_end),
                          text.substr(pos, space_end - pos)});
        pos = space_end;
    }
    return tokens;
}

Dictionary::Dictionary(std::vector<DictionaryEntry> entries) : entries_(std::move(entries)) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        candidates_.push_back({i, unicode::to_scalars(unicode::to_lower(entries_[i].term))});
        for (const auto& variant : entries_[i].sounds_like)
            candidates_.push_back({i, unicode::to_scalars(unicode::to_lower(variant))});
    }
}

std::string Dictionary::apply(std::string_view transcript) const {
    if (entries_.empty()) return std::string(transcript);
    std::string out;
    out.reserve(transcript.size() + transcript.size() / 4);
    for (const Token& token : tokenize(transcript)) {
        if (token.core.empty()) {
            out += token.tail;
            out += token.space;
            continue;
        }
        const std::u32string word = unicode::to_scalars(unicode::to_lower(token.core));
        const unicode::EditDistance distance(word);
        const Candidate* best = nullptr;
        unicode::Similarity best_score;
        for (const Candidate& candidate : candidates_) {
            // Skipping on the bound changes nothing: such a candidate can
            // neither reach the threshold nor beat the best score.
            const unicode::Similarity bound = unicode::similarity_bound(word.size(), candidate.lowered.size());
            if (!bound.reaches(threshold_) || (best != nullptr && !(bound > best_score))) continue;
            const unicode::Similarity score = distance.similarity(candidate.lowered);
            if (score.reaches(threshold_) && (best == nullptr || score > best_score)) {
                best = &candidate;
                best_score = score;
            }
        }
        if (best != nullptr) {
            out += capitalised_like(entries_[best->entry].term, token.core);
        } else {
            out += token.core;
        }
        out += token.tail;
        out += token.space;
    }
    return out;
}

std::vector<std::string> Dictionary::terms() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.term);
    return out;
}

std::vector<std::string> suggest_sounds_like(std::string_view term, std::string_view transcript) {
    if (term.empty() || transcript.empty()) return {};
    const std::string lowered_term = unicode::to_lower(term);
    const std::u32string term_scalars = unicode::to_scalars(lowered_term);
    const unicode::EditDistance term_distance(term_scalars);

    std::vector<std::string_view> words;
    std::vector<std::string> lowered_words;
    for (const Token& token : tokenize(transcript)) {
        if (token.core.empty()) continue;
        words.push_back(token.core);
        lowered_words.push_back(unicode::to_lower(token.core));
    }

    struct Candidate {
        std::string text;
        std::string lowered;
        unicode::Similarity score;
    };
    std::vector<Candidate> found;
    for (std::size_t size = 1; size <= 3 && size <= words.size(); ++size) {
        for (std::size_t start = 0; start + size <= words.size(); ++start) {
            const auto window_words = std::span(lowered_words).subspan(start, size);
            if (std::find(window_words.begin(), window_words.end(), lowered_term) != window_words.end()) continue;
            std::string text(words[start]);
            for (std::size_t i = start + 1; i < start + size; ++i) {
                text += ' ';
                text += words[i];
            }
            std::string lowered = unicode::to_lower(text);
            if (lowered == lowered_term) continue;
            const unicode::Similarity score = term_distance.similarity(unicode::to_scalars(lowered));
            if (!score.reaches(SUGGEST_THRESHOLD)) continue;
            const bool seen =
                std::any_of(found.begin(), found.end(), [&](const Candidate& c) { return c.lowered == lowered; });
            if (!seen) found.push_back({std::move(text), std::move(lowered), score});
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < found.size() && i < 2; ++i) out.push_back(std::move(found[i].text));
    return out;
}

}  // namespace velto::core::dictionary
