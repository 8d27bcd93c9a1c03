// Splitting normalised text into pieces with a pre-tokenizer regex.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velto::tokenizer::detail {

// Splits valid UTF-8 with a regex in Oniguruma's semantics, "Isolated"
// behaviour: every match is a piece and so is every gap between matches.
// Pieces are appended as byte ranges [begin, end) of the text.
class Splitter {
public:
    virtual ~Splitter() = default;
    virtual void split(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>& out) const = 0;

    // A hand-written scanner for the Qwen2/Qwen3 pattern when `pattern` is
    // that pattern, else an ICU regex (with \s and \S rewritten to the
    // White_Space property Oniguruma uses). Throws std::invalid_argument for
    // a pattern ICU cannot compile.
    static std::unique_ptr<Splitter> make(std::string_view pattern);
    // Always the ICU regex, for cross-checking the scanner in tests.
    static std::unique_ptr<Splitter> make_regex(std::string_view pattern);
};

// The pre-tokenizer regex of Qwen2 and Qwen3 tokenizer files.
inline constexpr std::string_view qwen_pattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// GPT-2's pattern, what ByteLevel with use_regex splits with.
inline constexpr std::string_view gpt2_pattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

}  // namespace velto::tokenizer::detail
