// Snippets: spoken triggers, matched fuzzily word by word, expand to stored text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velto/core/dictionary.h"
#include "velto/core/types.h"

namespace velto::core::snippets {

// In hundredths (0.85), compared exactly as the dictionary's is.
inline constexpr unsigned THRESHOLD = 85;

// The matching form of one entry: its trigger's words joined by single
// spaces and lower-cased, their number, and the expansion.
struct CompiledTrigger {
    std::u32string text;
    std::size_t word_count = 0;
    std::string expansion;
};

// Entries with a blank trigger are dropped; longest triggers first, ties in
// entry order.
std::vector<CompiledTrigger> compile(const std::vector<SnippetEntry>& entries);

// Appends the token's core, tail and space unchanged.
void push_token(std::string& out, const dictionary::Token& token);

class Snippets {
public:
    // Snippets::new
    explicit Snippets(std::vector<SnippetEntry> entries);

    std::string apply(std::string_view text) const;
    // Every non-blank trigger, trimmed of surrounding white space, in entry order.
    std::vector<std::string> triggers() const;

private:
    std::vector<SnippetEntry> entries_;
    unsigned threshold_ = THRESHOLD;
};

}  // namespace velto::core::snippets
