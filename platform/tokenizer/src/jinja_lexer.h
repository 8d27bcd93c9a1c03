// Tokens of a Jinja template (internal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velto/tokenizer/jinja.h"

namespace velto::tokenizer::jinja::detail {

enum class Tok : std::uint8_t { Text, VarBegin, VarEnd, BlockBegin, BlockEnd, Name, String, Int, Float, Op, End };

struct Token {
    Tok type;
    std::string text;  // text, name, string value or operator
    std::int64_t ival = 0;
    double fval = 0;
    int line = 1;
};

// Throws SyntaxError.
std::vector<Token> lex(std::string_view source, const Options& options);

struct SyntaxError {
    std::string message;
    int line;
};

}  // namespace velto::tokenizer::jinja::detail
