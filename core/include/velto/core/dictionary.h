// Personal dictionary: fuzzy per-word correction of names and jargon, the
// sounds-like suggestions for a new entry, and the word tokenizer the text
// passes share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velto/core/types.h"

namespace velto::core::dictionary {

// Similarity thresholds in hundredths (0.82 and 0.5), compared exactly: a
// word matches when edits x 100 <= 18 x its longer length.
inline constexpr unsigned THRESHOLD = 82;
inline constexpr unsigned SUGGEST_THRESHOLD = 50;

// One word as three consecutive views into the text: core (up to and
// including the last alphanumeric character, leading punctuation included),
// tail (the rest of the word) and space (the White_Space run after it).
struct Token {
    std::string_view core;
    std::string_view tail;
    std::string_view space;
};

// Concatenating core, tail and space of every token gives `text` back.
// Leading white space becomes a first token with empty core and tail.
std::vector<Token> tokenize(std::string_view text);

class Dictionary {
public:
    // Dictionary::new
    explicit Dictionary(std::vector<DictionaryEntry> entries);

    std::string apply(std::string_view transcript) const;
    std::vector<std::string> terms() const;

private:
    struct Candidate {
        std::size_t entry;
        std::u32string lowered;
    };
    std::vector<DictionaryEntry> entries_;
    std::vector<Candidate> candidates_;  // terms then variants, lower-cased, in match order
    unsigned threshold_ = THRESHOLD;
};

std::vector<std::string> suggest_sounds_like(std::string_view term, std::string_view transcript);

}  // namespace velto::core::dictionary
